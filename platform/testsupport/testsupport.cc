/*
 * Provides the test helpers: log capture through one process-wide logger, temporary folders and
 * HANDSET_ROOT roots that restore the environment and delete themselves, whole-file reads and
 * writes, the build and source tree paths, and a process runner that returns exit status, stdout
 * and stderr. LogCapture installs capture_logger into liblog, which appends to a single global
 * vector guarded by g_log_lock, so only the newest capture collects lines. run_process carries
 * most of the work: remove_tree and TempRoot::write call it, and its log_file argument preloads a
 * library that writes a file which read_log_file parses back into LogLine values.
 */
#include "testsupport.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "handset/handset.h"
#include "logcapture_format.h"

// Copied entry by entry in run_process, so the child inherits this process's environment before
// any extra entries.
extern char **environ;

namespace handset_test {

namespace {

std::mutex g_log_lock;
// Null whenever no LogCapture is live; capture_logger then drops the line.
std::vector<LogLine> *g_log_lines = nullptr;

// A null tag or message is stored as an empty string, so every LogLine holds valid strings.
void capture_logger(const struct __android_logger_data *data, const char *msg) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (g_log_lines != nullptr) {
        g_log_lines->push_back({data->priority, data->tag ? data->tag : "", msg ? msg : ""});
    }
}

std::string make_temp_dir() {
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one and falls back to /tmp.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/handset-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700, hence the
    // writable char buffer; a failure throws instead of returning an empty path.
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void remove_tree(const std::string &path) {
    // An empty path returns at once, so chmod and rm never receive an empty argument.
    if (path.empty()) return;
    // Permission bits may have been taken away by a test; give them back first.
    run_process({"/bin/chmod", "-R", "u+rwx", path});
    run_process({"/bin/rm", "-rf", path});
}

// Runs of spaces and tabs give no empty words, and an empty string adds nothing.
void split_words(const std::string &s, std::vector<std::string> *out) {
    std::istringstream in(s);
    std::string w;
    while (in >> w) out->push_back(w);
}

}  // namespace

// gtest uses this to print LogLine values in failed expectations; the text goes through
// logcapture_escape.
std::ostream &operator<<(std::ostream &os, const LogLine &l) {
    return os << "{" << l.prio << ", \"" << l.tag << "\", \"" << logcapture_escape(l.text) << "\"}";
}

// liblog holds its own lock while it calls the logger, and the logger takes
// g_log_lock: never call into liblog while holding g_log_lock.
LogCapture::LogCapture() {
    {
        // The vector is replaced under the lock before the logger is installed, so lines from an
        // earlier capture are dropped.
        std::lock_guard<std::mutex> guard(g_log_lock);
        delete g_log_lines;
        g_log_lines = new std::vector<LogLine>();
    }
    // VERBOSE lets debug lines reach the logger; the old minimum is kept for the destructor.
    saved_priority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(capture_logger);
}

LogCapture::~LogCapture() {
    // The logger is switched back before the vector is freed; lines logged afterwards go to stderr
    // and are not stored.
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(saved_priority_);
    std::lock_guard<std::mutex> guard(g_log_lock);
    delete g_log_lines;
    g_log_lines = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(g_log_lock);
    // Returns a copy, so the caller can iterate while other threads keep logging.
    return g_log_lines ? *g_log_lines : std::vector<LogLine>();
}

std::vector<LogLine> LogCapture::lines_with_tag(const std::string &tag) const {
    std::vector<LogLine> out;
    for (const LogLine &l : lines()) {
        if (l.tag == tag) out.push_back(l);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (g_log_lines) g_log_lines->clear();
}

// path_ is created before HANDSET_ROOT is set, so the variable always names an existing folder.
TempRoot::TempRoot() : path_(make_temp_dir()) {
    const char *old = getenv("HANDSET_ROOT");
    if (old != nullptr) {
        saved_ = old;
        had_saved_ = true;
    }
    setenv("HANDSET_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (had_saved_) {
        setenv("HANDSET_ROOT", saved_.c_str(), 1);
    } else {
        unsetenv("HANDSET_ROOT");
    }
    // The environment is restored before the folder is removed.
    remove_tree(path_);
}

void TempRoot::write(const std::string &rel, const std::string &content) const {
    std::string full = path_ + "/" + rel;
    // For "a/b/c" this runs mkdir -p on path_/a/b; a name without a slash cuts at the slash after
    // path_, giving path_ itself, which already exists.
    run_process({"/bin/mkdir", "-p", full.substr(0, full.rfind('/'))});
    write_file(full, content);
}

// A missing file reads as an empty string, as read_file gives.
std::string TempRoot::read(const std::string &rel) const { return read_file(path_ + "/" + rel); }

void StandInTest::SetUp() {
    // The same resets run in SetUp and TearDown, so each test starts and ends from the same
    // control state.
    handset_ctl_reset(NULL);
    handset_ctl_reset_counts(NULL);
}

void StandInTest::TearDown() {
    handset_ctl_reset(NULL);
    handset_ctl_reset_counts(NULL);
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() { remove_tree(path_); }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // For a file that cannot be opened nothing is copied, so the result is an empty string, not an
    // exception.
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    // trunc drops any old content; binary keeps bytes unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string binary_dir() {
    const char *d = getenv("HANDSET_BINARY_DIR");
    // The environment variable overrides the compiled-in default.
    return d ? d : HANDSET_BINARY_DIR_DEFAULT;
}

std::string source_dir() {
    const char *d = getenv("HANDSET_SOURCE_DIR");
    return d ? d : HANDSET_SOURCE_DIR_DEFAULT;
}

std::vector<std::string> emulator_prefix() {
    std::vector<std::string> out;
    // An empty HANDSET_EMULATOR_STR gives an empty prefix, meaning programs run natively.
    split_words(HANDSET_EMULATOR_STR, &out);
    return out;
}

// With uid1000 true this gives sandbox-run, --bind, the binary dir, --ro-bind, the source dir,
// --uid1000, "--"; callers append the command after "--".
std::vector<std::string> sandbox_prefix(bool uid1000) {
    std::vector<std::string> out = {source_dir() + "/scripts/sandbox-run", "--bind", binary_dir(),
                                    "--ro-bind", source_dir()};
    if (uid1000) out.push_back("--uid1000");
    out.push_back("--");
    return out;
}

ProcessResult run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          const std::string &log_file) {
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) envs.push_back(*e);
    for (const std::string &e : env) envs.push_back(e);
    // With a log file, the preload goes to the program itself: directly in LD_PRELOAD natively, or
    // through QEMU_SET_ENV so the emulator passes it to the guest program instead of loading it
    // itself.
    if (!log_file.empty()) {
        std::string preload = binary_dir() + "/lib/liblogcapture.so";
        envs.push_back("HANDSET_LOG_CAPTURE=" + log_file);
        if (emulator_prefix().empty()) {
            envs.push_back("LD_PRELOAD=" + preload);
        } else {
            envs.push_back("QEMU_SET_ENV=LD_PRELOAD=" + preload);
        }
    }
    std::vector<char *> cargv, cenv;
    // These pointers borrow the strings in argv and envs, which stay alive until after exec or the
    // end of the call.
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC closes the original pipe ends in the child at exec, while the dup2 copies on 1 and
    // 2 stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // stdin is /dev/null, so a child that reads input gets end-of-file instead of waiting.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvpe(cargv[0], cargv.data(), cenv.data());  // the emulator is found on PATH
        dprintf(2, "exec %s: %s\n", cargv[0], strerror(errno));
        // Exit code 127 after a failed exec, with the reason written to the captured stderr.
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult r;
    // Reading both pipes through poll keeps a child that fills one pipe from blocking while the
    // other is being read.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        // A timeout of -1 waits with no limit; EINTR retries, and any other error stops reading.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, n);
            } else {
                // End of file or a read error closes that pipe; the loop ends once both are
                // closed.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death is reported as 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Each line is priority, tab, tag, tab, text; "3\ttagA\tx" gives {3, "tagA", "x"}. Lines with
// fewer than two tabs are skipped, tabs after the second stay in the text, and a non-numeric
// priority becomes 0 through atoi.
std::vector<LogLine> read_log_file(const std::string &path) {
    std::vector<LogLine> out;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        out.push_back({atoi(line.substr(0, t1).c_str()), line.substr(t1 + 1, t2 - t1 - 1),
                       logcapture_unescape(line.substr(t2 + 1))});
    }
    return out;
}

}  // namespace handset_test
