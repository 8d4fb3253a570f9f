// signal-storm PID: a signal storm on one thread of another process, as a
// runtime, a profiler or a debugger makes one. Reads thread ids of process
// PID from stdin, one a line (0: none for now), and sends the current one
// SIGPIPE every 0.1 to 2 ms. The JVM handles SIGPIPE with a handler installed
// with SA_RESTART, so a blocked system call of that thread is interrupted
// (and, for a send with a time-out, not restarted). At the end of stdin it
// prints "signals N", the number delivered, and exits 0; bad usage exits 2.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kStormSignal = SIGPIPE;
const long kMinGapNs = 100000;
const long kGapSpreadNs = 1900000;

// Takes every complete line waiting on stdin; false at its end.
bool take_targets(char *line, size_t cap, size_t *len, long *target) {
    struct pollfd p = {0, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        char c = 0;
        ssize_t n = read(0, &c, 1);
        if (n == 0) return false;
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (c != '\n') {
            if (*len + 1 < cap) line[(*len)++] = c;
            continue;
        }
        line[*len] = '\0';
        *target = strtol(line, NULL, 10);
        *len = 0;
    }
    return !(p.revents & (POLLHUP | POLLERR)) || (p.revents & POLLIN);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || atol(argv[1]) <= 0) {
        fprintf(stderr, "usage: signal-storm PID  (thread ids on stdin)\n");
        return 2;
    }
    long pid = atol(argv[1]);
    long target = 0;
    long sent = 0;
    char line[32];
    size_t len = 0;
    unsigned seed = static_cast<unsigned>(getpid());
    while (take_targets(line, sizeof line, &len, &target)) {
        if (target > 0) {
            if (syscall(SYS_tgkill, pid, target, kStormSignal) == 0) {
                sent++;
            } else if (errno == ESRCH) {
                target = 0;  // the thread has ended
            }
        }
        struct timespec gap = {0, kMinGapNs + static_cast<long>(rand_r(&seed) % kGapSpreadNs)};
        nanosleep(&gap, NULL);
    }
    printf("signals %ld\n", sent);
    return 0;
}
