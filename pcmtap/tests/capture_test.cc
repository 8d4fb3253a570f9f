// Capture control and streaming through the JNI entry points (a JNIEnv of the
// tests' own), against the simulated capture device and real loopback
// sockets. send, socket, speex_resampler_init and speex_resampler_destroy are
// interposed by this executable so that a test can cut writes short or hold
// them, see every write's length, make the socket or the resampler fail to
// start, and count the resamplers that were not destroyed.
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alsa_sim.h"
#include "handset/handset.h"
#include "mmosal_sim.h"
#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using pcmtap_test::FakeJni;
using pcmtap_test::Listener;

namespace {

const char kTag[] = "MirrorLinkNativeAudioCapture";

std::atomic<int> g_send_limit{0};  // > 0: no write carries more bytes than this
std::atomic<bool> g_record_sends{false};
std::atomic<bool> g_fail_resampler_init{false};
std::atomic<bool> g_fail_socket{false};  // the capture thread's socket() fails
// The next socket() comes back as descriptor 0 (a process whose standard
// input was closed).
std::atomic<bool> g_socket_at_zero{false};
std::mutex g_sends_lock;
std::vector<size_t> g_sends;  // lengths asked of send, in order

// The outcome scripted for one write: it fails with err without sending
// anything, or (err 0) goes through, cut to limit bytes when limit > 0. stop
// clears captureState first, as a stopCapture issued while that write was
// blocked would.
struct SendOutcome {
    int err;
    int limit;
    bool stop;
};
std::deque<SendOutcome> g_send_script;  // the next writes' outcomes (g_sends_lock)
// Writes that came back interrupted by a signal, or at the send time-out.
std::atomic<long> g_interrupted_sends{0};
// What the last write returned: the bytes it sent, or -1.
std::atomic<long> g_last_sent{0};
std::atomic<long> g_timed_out_sends{0};
// While set, every write waits (before it is made) until it is cleared: a
// write blocked for as long as a test wants. g_held_sends counts the waiting.
std::mutex g_hold_lock;
std::condition_variable g_hold_changed;
bool g_hold_sends = false;
int g_held_sends = 0;
// Resamplers created and not yet destroyed.
std::atomic<long> g_live_resamplers{0};

void hold_sends(bool on) {
    std::lock_guard<std::mutex> g(g_hold_lock);
    g_hold_sends = on;
    g_hold_changed.notify_all();
}

int held_sends() {
    std::lock_guard<std::mutex> g(g_hold_lock);
    return g_held_sends;
}

}  // namespace

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
    using send_fn = ssize_t (*)(int, const void *, size_t, int);
    static send_fn real = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    SendOutcome outcome = {0, 0, false};
    {
        std::lock_guard<std::mutex> g(g_sends_lock);
        if (g_record_sends) g_sends.push_back(len);
        if (!g_send_script.empty()) {
            outcome = g_send_script.front();
            g_send_script.pop_front();
        }
    }
    if ((flags & MSG_NOSIGNAL) == 0) abort();  // every write of the library avoids SIGPIPE
    {
        std::unique_lock<std::mutex> hold(g_hold_lock);
        if (g_hold_sends) {
            g_held_sends++;
            g_hold_changed.notify_all();
            g_hold_changed.wait(hold, [] { return !g_hold_sends; });
            g_held_sends--;
        }
    }
    if (outcome.stop) captureState = 0;
    if (outcome.err != 0) {
        g_last_sent = -1;
        errno = outcome.err;
        return -1;
    }
    int limit = outcome.limit > 0 ? outcome.limit : g_send_limit.load();
    if (limit > 0 && len > static_cast<size_t>(limit)) len = static_cast<size_t>(limit);
    ssize_t sent = real(fd, buf, len, flags);
    int err = errno;
    if (sent < 0 && err == EINTR) g_interrupted_sends++;
    if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK)) g_timed_out_sends++;
    g_last_sent = sent;
    errno = err;
    return sent;
}

extern "C" int socket(int domain, int type, int protocol) {
    using socket_fn = int (*)(int, int, int);
    static socket_fn real = reinterpret_cast<socket_fn>(dlsym(RTLD_NEXT, "socket"));
    if (g_fail_socket) {
        errno = EMFILE;
        return -1;
    }
    int fd = real(domain, type, protocol);
    if (fd > 0 && g_socket_at_zero.exchange(false)) {
        dup2(fd, 0);
        close(fd);
        fd = 0;
    }
    return fd;
}

extern "C" SpeexResamplerState *speex_resampler_init(spx_uint32_t channels, spx_uint32_t in_rate,
                                                     spx_uint32_t out_rate, int quality, int *err) {
    using init_fn = SpeexResamplerState *(*)(spx_uint32_t, spx_uint32_t, spx_uint32_t, int, int *);
    static init_fn real = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "speex_resampler_init"));
    if (g_fail_resampler_init) {
        *err = RESAMPLER_ERR_ALLOC_FAILED;
        return nullptr;
    }
    SpeexResamplerState *st = real(channels, in_rate, out_rate, quality, err);
    if (st != nullptr) g_live_resamplers++;
    return st;
}

extern "C" void speex_resampler_destroy(SpeexResamplerState *st) {
    using destroy_fn = void (*)(SpeexResamplerState *);
    static destroy_fn real =
        reinterpret_cast<destroy_fn>(dlsym(RTLD_NEXT, "speex_resampler_destroy"));
    if (st != nullptr) g_live_resamplers--;
    real(st);
}

namespace {

jint start(FakeJni &jni, int port) {
    return Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_startCapture(jni.e(),
                                                                                    nullptr, port);
}
jint stop(FakeJni &jni) {
    return Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_stopCapture(jni.e(),
                                                                                   nullptr);
}
jint status(FakeJni &jni) {
    return Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_getStatus(jni.e(), nullptr);
}
void set_type(FakeJni &jni, int type) {
    Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_setPayloadType(jni.e(), nullptr,
                                                                               type);
}

// Polls cond until it holds, up to a generous bound; whether it held.
template <typename Cond>
bool wait_until(Cond cond) {
    for (int i = 0; i < 6000; i++) {
        if (cond()) return true;
        usleep(5000);
    }
    return cond();
}

bool has_line(const LogCapture &log, const char *text) {
    for (const LogLine &l : log.lines_with_tag(kTag)) {
        if (l.text == text) return true;
    }
    return false;
}

// A signal (SIGUSR1, its handler installed with SA_RESTART, as a runtime or a
// profiler would) sent to one thread every millisecond until end(); none when
// the thread is not given. The handler stays until restore(), which only a
// caller whose target has ended may call: a signal already sent may reach the
// target after end() (ThreadSanitizer holds back one that comes during a call
// it intercepts), and under the default action it would end the process.
std::atomic<long> g_signals_handled{0};
void count_signal(int) { g_signals_handled++; }
class SignalStorm {
  public:
    explicit SignalStorm(pthread_t target) {
        if (target == pthread_t()) return;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = count_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &saved_);
        installed_ = true;
        running_ = true;
        thread_ = std::thread([this, target] {
            while (running_) {
                pthread_kill(target, SIGUSR1);
                usleep(1000);
            }
        });
    }
    ~SignalStorm() { end(); }
    // Stops sending. The target must not have been reclaimed yet.
    void end() {
        if (!thread_.joinable()) return;
        running_ = false;
        thread_.join();
    }
    // Puts the previous action back; the target has ended.
    void restore() {
        end();
        if (installed_) sigaction(SIGUSR1, &saved_, nullptr);
        installed_ = false;
    }

  private:
    bool installed_ = false;
    std::atomic<bool> running_{false};
    std::thread thread_;
    struct sigaction saved_;
};

// Checks that send_packet's lines read as if every write had blocked until it
// was done: each "retrySize" is answered by one "sent retry packet size" with
// what that retry sent, the next remainder follows from it, and a failed send
// appears only where a stop gave a blocked write up ("sent retry packet size"
// -1 when that write was a retry). Whether such a given-up write was seen.
bool ExpectWritesReadAsBlocking(const std::vector<LogLine> &lines) {
    int pending = 0;  // the remainder of the retry under way
    int next = 0;     // the remainder the next retry must offer, 0 when any
    bool stopped = false;
    bool given_up = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &t = lines[i].text;
        int v = 0;
        SCOPED_TRACE(::testing::Message() << "line " << i << ": " << lines[i]);
        if (t == "stopCapture \n") {
            stopped = true;
        } else if (sscanf(t.c_str(), "retrySize : %d ", &v) == 1) {
            EXPECT_EQ(lines[i].prio, ANDROID_LOG_WARN);
            EXPECT_EQ(pending, 0) << "a retry without its result";
            if (next > 0) {
                EXPECT_EQ(v, next);
            }
            pending = v;
        } else if (sscanf(t.c_str(), "sent retry packet size : %d ", &v) == 1) {
            EXPECT_EQ(lines[i].prio, ANDROID_LOG_WARN);
            EXPECT_GT(pending, 0) << "a result without its retry";
            if (v <= 0) {
                EXPECT_EQ(v, -1);
                EXPECT_TRUE(stopped) << "a retry failed while capturing";
            } else {
                EXPECT_LE(v, pending);
            }
            next = v > 0 ? pending - v : 0;
            pending = 0;
        } else if (t.rfind("fail of send socket.", 0) == 0) {
            EXPECT_EQ(lines[i], (LogLine{ANDROID_LOG_WARN, kTag,
                                         "fail of send socket. captureState : 0 \n"}));
            EXPECT_TRUE(stopped);
            given_up = true;
            pending = next = 0;
        }
    }
    return given_up;
}

std::vector<size_t> sends() {
    std::lock_guard<std::mutex> g(g_sends_lock);
    return g_sends;
}

class PcmCapture : public handset_test::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        alsa_sim_reset_counts();
        handset_ctl_set("alsa", "paced", "0");
        g_send_limit = 0;
        g_fail_resampler_init = false;
        g_record_sends = false;
        {
            std::lock_guard<std::mutex> g(g_sends_lock);
            g_sends.clear();
            g_send_script.clear();
        }
        g_interrupted_sends = 0;
        g_last_sent = 0;
        g_timed_out_sends = 0;
        g_socket_at_zero = false;
        // A sanitizer runtime starts a helper thread with the first thread
        // created; let that happen before the count is taken.
        std::thread([] {}).join();
        fds_ = pcmtap_test::open_fds();
        threads_ = pcmtap_test::settled_threads();
        live_ = MM_live_count();
        resamplers_ = g_live_resamplers;
    }
    void TearDown() override {
        hold_sends(false);
        handset_ctl_set("alsa", "read_hold", nullptr);
        stop(jni_);
        pcmtap_join_capture_thread();
        g_send_limit = 0;
        g_record_sends = false;
        g_fail_resampler_init = false;
        StandInTest::TearDown();
        ExpectIdleAndClean();
    }
    // A capture that has ended leaves nothing behind.
    void ExpectIdleAndClean() {
        EXPECT_EQ(captureState.load(), 0);
        EXPECT_EQ(payloadType.load(), PAYLOAD_TYPE_RAW);
        EXPECT_EQ(MM_live_count(), live_);
        EXPECT_EQ(g_live_resamplers, resamplers_);  // a converted capture destroys its own
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        EXPECT_EQ(c.open_now, 0);
        EXPECT_LE(c.open_max, 1);  // never two captures on the device at once
    }
    // Stops and waits for the thread; the descriptors and threads are back.
    void StopAndJoin() {
        stop(jni_);
        pcmtap_join_capture_thread();
    }
    long reads() {
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        return c.reads;
    }
    long reads_held() {
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        return c.reads_held;
    }
    // Starts a capture toward the listener, holds the device's reads once one
    // is under way, and stops: the capture thread is left stuck in that read.
    void StopWithAReadHeld(Listener *listener) {
        ASSERT_EQ(start(jni_, listener->port()), 0);
        ASSERT_TRUE(listener->wait_bytes(5 * 1920));
        handset_ctl_set("alsa", "read_hold", "1");
        ASSERT_TRUE(wait_until([&] { return reads_held() == 1; }));
        stop(jni_);
    }
    long opened() {
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        return c.opened;
    }
    // Streams a looped pattern to a listener that pauses its reads twice and
    // is stopped during the second pause (see the two tests that use it).
    void StreamAcrossPauses(bool storm) {
        const std::string pcm = pcmtap_test::pattern_pcm(4800);  // 10 periods, looped
        UseFileSignal(pcm);
        Listener listener;
        LogCapture log;
        ASSERT_EQ(start(jni_, listener.port()), 0);
        ASSERT_TRUE(listener.wait_bytes(20 * 1920));
        SignalStorm signals(storm ? captureThread.load() : pthread_t());

        // A pause: the write blocks until the reader goes on.
        listener.set_paused(true);
        ASSERT_TRUE(wait_until([&] { return WriteHeldUp(storm, 2); }));
        long read_before = reads();
        listener.set_paused(false);
        ASSERT_TRUE(wait_until([&] { return reads() >= read_before + 20; }));

        // A stop during a pause ends the blocked write and the thread.
        listener.set_paused(true);
        ASSERT_TRUE(wait_until([&] { return WriteHeldUp(storm, 1); }));
        auto stopped_at = std::chrono::steady_clock::now();
        stop(jni_);
        ASSERT_TRUE(log.wait_for({ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}));
        auto latency = std::chrono::steady_clock::now() - stopped_at;
        EXPECT_LT(latency, std::chrono::milliseconds(2500));
        signals.end();
        listener.set_paused(false);
        pcmtap_join_capture_thread();
        signals.restore();

        ASSERT_TRUE(listener.wait_closed(1));
        const std::string got = listener.connections().at(0);
        EXPECT_GE(got.size(), 40u * 1920);
        size_t first_difference = 0;
        while (first_difference < got.size() &&
               got[first_difference] == pcm[first_difference % pcm.size()]) {
            first_difference++;
        }
        EXPECT_EQ(first_difference, got.size()) << "of " << got.size() << " bytes received";
        // The write under way at the stop was given up, with the failure
        // line; or, as the kernel's buffers still take bytes now and then
        // while the reader sleeps, it had sent some or all of its period
        // before it saw the stop: then the thread ends without another write
        // and the rest of that period is dropped without a line.
        const bool given_up = ExpectWritesReadAsBlocking(log.lines_with_tag(kTag));
        EXPECT_TRUE(given_up || g_last_sent > 0) << g_last_sent;
        if (given_up) {
            EXPECT_EQ(g_last_sent, -1);
        }
    }
    // Whether the capture thread's write has been held up by the paused
    // reader (n more time-outs, or interruptions by the storm) since the call
    // before.
    bool WriteHeldUp(bool storm, long n) {
        long now = storm ? g_interrupted_sends.load() : g_timed_out_sends.load();
        if (held_up_base_ < 0) held_up_base_ = now;
        if (now < held_up_base_ + (storm ? 20 * n : n)) return false;
        held_up_base_ = -1;
        return true;
    }
    void UseFileSignal(const std::string &pcm) {
        pcm_path_ = root_.path() + "/input.raw";
        handset_test::write_file(pcm_path_, pcm);
        handset_ctl_set("alsa", "signal", "file");
        handset_ctl_set("alsa", "file", pcm_path_.c_str());
    }

    FakeJni jni_;
    std::string pcm_path_;
    int fds_ = 0;
    int threads_ = 0;
    long live_ = 0;
    long resamplers_ = 0;
    long held_up_base_ = -1;
};

TEST_F(PcmCapture, StreamsTheDevicePeriodsUnchangedInModeNinetyNine) {
    const std::string pcm = pcmtap_test::pattern_pcm(48000);
    UseFileSignal(pcm);
    auto listener_owner = std::make_unique<Listener>();
    Listener &listener = *listener_owner;
    ASSERT_TRUE(listener.ok());
    g_record_sends = true;
    LogCapture log;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_bytes(100 * 1920));
    EXPECT_EQ(status(jni_), 1);
    StopAndJoin();
    std::vector<LogLine> lines = log.lines_with_tag(kTag);
    EXPECT_EQ(status(jni_), 0);

    std::vector<std::string> conns = listener.connections();
    ASSERT_EQ(conns.size(), 1u);
    std::string got = conns[0];
    ASSERT_TRUE(listener.wait_connections(1));
    // Exactly the device's bytes, back to back, one period per write.
    for (size_t off = 0; off < got.size(); off += pcm.size()) {
        size_t n = std::min(pcm.size(), got.size() - off);
        ASSERT_EQ(got.compare(off, n, pcm, 0, n), 0) << "at " << off;
    }
    for (size_t len : sends()) EXPECT_EQ(len, 1920u);
    EXPECT_EQ(lines,
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "start audio capture thread \n"},
                                    {ANDROID_LOG_INFO, kTag, "get status. captureStatus : 1 \n"},
                                    {ANDROID_LOG_INFO, kTag, "stopCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}}));
    listener_owner.reset();
    EXPECT_EQ(pcmtap_test::open_fds(), fds_);
    EXPECT_LE(pcmtap_test::threads_down_to(threads_), threads_);
}

// The narrow-band stream for the period the device grants: the reference
// conversion of the device's periods in turn (no input lost), each send the
// bytes of that period's whole samples (an odd last resampler value is not
// sent, nor a stale byte in its place).
TEST_F(PcmCapture, ConvertedModeStreamsTheReferenceConversionOfEachGrantedPeriod) {
    struct Case {
        const char *granted;  // period_frames, or NULL: the 480 frames asked for
        size_t frames;
        size_t send_bytes;
        bool odd;  // whether some periods give an odd count of resampler values
    };
    // clang-format off
    const Case cases[] = {
        {nullptr, 480, 160, false},  // 960 values in, 160 out
        {"500",   500, 166, true},   // 1000 values in, 166 or 167 out
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        handset_ctl_set("alsa", "period_frames", c.granted);
        const std::string pcm = pcmtap_test::pattern_pcm(10 * c.frames);  // 10 periods, looped
        UseFileSignal(pcm);
        Listener listener;
        {
            std::lock_guard<std::mutex> g(g_sends_lock);
            g_sends.clear();
        }
        g_record_sends = true;
        set_type(jni_, 0);
        ASSERT_EQ(start(jni_, listener.port()), 0);
        ASSERT_TRUE(listener.wait_bytes(50 * c.send_bytes));
        StopAndJoin();
        g_record_sends = false;
        const std::string got = listener.connections().at(0);
        for (size_t len : sends()) EXPECT_EQ(len, c.send_bytes);

        int odd_periods = 0;
        const std::string want =
            pcmtap_test::reference_stream16(pcm, 2 * c.frames, got.size(), &odd_periods);
        EXPECT_EQ(odd_periods > 0, c.odd);
        ASSERT_LE(got.size(), want.size());
        size_t first_difference = 0;
        while (first_difference < got.size() && got[first_difference] == want[first_difference]) {
            first_difference++;
        }
        EXPECT_EQ(first_difference, got.size()) << "of " << got.size() << " bytes received";
        EXPECT_EQ(payloadType.load(), PAYLOAD_TYPE_RAW);  // back to the default
    }
}

TEST_F(PcmCapture, NoListenerEndsTheCaptureAndLeavesTheLibraryIdle) {
    LogCapture log;
    set_type(jni_, 0);
    log.clear();
    ASSERT_EQ(start(jni_, pcmtap_test::unused_port()), 0);
    pcmtap_join_capture_thread();
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "start audio capture thread \n"},
                                    {ANDROID_LOG_ERROR, kTag, "FAIL : socket connect"},
                                    {ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}}));
    EXPECT_EQ(status(jni_), 0);
    EXPECT_EQ(payloadType.load(), PAYLOAD_TYPE_RAW);
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(pcmtap_test::open_fds(), fds_);
}

TEST_F(PcmCapture, ConnectWaitsForAListenerWhoseAcceptQueueIsFull) {
    // A listener that takes no connection for longer than the send time-out:
    // its accept queue (backlog 0) is full, so the capture's connection
    // request goes unanswered until the kernel tries it again.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t alen = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &alen);
    std::vector<int> fillers;
    for (int i = 0; i < 2; i++) {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    LogCapture log;
    ASSERT_EQ(start(jni_, ntohs(a.sin_port)), 0);
    usleep(1500000);
    for (int c : fillers) close(c);
    // The fillers' connections come first (already closed), then the capture's.
    struct timeval wait = {6, 0};
    setsockopt(lfd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    for (int i = 0; i < 4 && got.empty(); i++) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[1920];
        ssize_t n = recv(c, buf, sizeof buf, MSG_WAITALL);
        if (n > 0) got.assign(buf, static_cast<size_t>(n));
        close(c);
    }
    EXPECT_EQ(got.size(), 1920u);
    StopAndJoin();
    close(lfd);
    EXPECT_FALSE(has_line(log, "FAIL : socket connect"));
}

TEST_F(PcmCapture, SocketOnDescriptorZeroStreamsAndIsClosed) {
    Listener listener;
    int saved_stdin = dup(0);
    LogCapture log;
    g_socket_at_zero = true;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    EXPECT_TRUE(listener.wait_bytes(5 * 1920));
    StopAndJoin();
    EXPECT_FALSE(g_socket_at_zero);  // the capture's socket was the one
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
    if (saved_stdin >= 0) {
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "start audio capture thread \n"},
                                    {ANDROID_LOG_INFO, kTag, "stopCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}}));
}

TEST_F(PcmCapture, SecondStartWhileCapturingKeepsTheFirstPort) {
    Listener listener;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_bytes(1920));
    LogCapture log;
    EXPECT_EQ(start(jni_, listener.port() + 1), 0);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "already pcm capture started \n"}}));
    EXPECT_EQ(capturePort.load(), listener.port());
    StopAndJoin();
    EXPECT_EQ(listener.accepted(), 1u);
}

TEST_F(PcmCapture, ControlCallsAndTheirLogLines) {
    LogCapture log;
    EXPECT_EQ(stop(jni_), 0);  // idle: nothing else changes
    EXPECT_EQ(status(jni_), 0);
    // clang-format off
    const struct { int arg, stored; } types[] = {
        {0, 0},
        {1, 99},
        {99, 99},
        {-1, 99},
        {0, 0},
    };
    // clang-format on
    for (const auto &t : types) {
        set_type(jni_, t.arg);
        EXPECT_EQ(payloadType.load(), t.stored) << t.arg;
    }
    payloadType = PAYLOAD_TYPE_RAW;
    EXPECT_EQ(
        log.lines_with_tag(kTag),
        (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "stopCapture \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. captureStatus : 0 \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. setPayloadType : 0 \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. setPayloadType : 1 \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. setPayloadType : 99 \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. setPayloadType : -1 \n"},
                              {ANDROID_LOG_INFO, kTag, "get status. setPayloadType : 0 \n"}}));
    EXPECT_EQ(Java_com_kestrovale_mirrorlink_MirrorLinkAudioCapture_inputInt(jni_.e(), nullptr, -7),
              -7);
    for (int i = 0; i < 2; i++) {
        jstring s =
            Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_read(jni_.e(), nullptr);
        EXPECT_EQ(s, reinterpret_cast<jstring>(&jni_.last_text));
        EXPECT_EQ(jni_.last_text, "Test102text");
    }
    EXPECT_EQ(jni_.strings, 2);
    EXPECT_EQ(log.lines_with_tag(kTag).size(), 7u);  // read and inputInt log nothing
}

TEST_F(PcmCapture, PortAboveSixteenBitsUsesItsLowSixteenBits) {
    Listener listener(4464);
    if (!listener.ok()) GTEST_SKIP() << "port 4464 is busy on this machine";
    ASSERT_EQ(start(jni_, 70000), 0);
    EXPECT_TRUE(listener.wait_bytes(1920));
    StopAndJoin();
}

TEST_F(PcmCapture, ReadFailureOnAHealthyDeviceReopensItAndKeepsStreaming) {
    Listener listener;
    handset_ctl_set("alsa", "read_fail_at", "5");
    LogCapture log;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_bytes(20 * 1920));
    StopAndJoin();
    EXPECT_EQ(opened(), 2);
    EXPECT_EQ(listener.accepted(), 1u);  // the same socket
    std::vector<LogLine> warn;
    for (const LogLine &l : log.lines_with_tag(kTag)) {
        if (l.prio == ANDROID_LOG_WARN) warn.push_back(l);
    }
    EXPECT_EQ(
        warn,
        (std::vector<LogLine>{{ANDROID_LOG_WARN, kTag, "pcm read failed. Retry start!! \n"}}));
    ASSERT_TRUE(listener.wait_closed(1));
    EXPECT_EQ(listener.connections()[0].size() % 1920, 0u);
}

TEST_F(PcmCapture, ReopenKeepsThePeriodOfTheFirstSetUp) {
    // The reopened device grants 512 frames; the capture still reads 1920 bytes.
    Listener listener;
    handset_ctl_set("alsa", "read_fail_at", "3");
    g_record_sends = true;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_bytes(1920));
    handset_ctl_set("alsa", "period_frames", "512");
    ASSERT_TRUE(listener.wait_bytes(20 * 1920));
    StopAndJoin();
    EXPECT_EQ(opened(), 2);
    for (size_t len : sends()) EXPECT_EQ(len, 1920u);
}

TEST_F(PcmCapture, ReadFailureWithoutADescriptorIsRetriedUntilStopped) {
    for (const char *fd : {"0", "-1"}) {
        SCOPED_TRACE(fd);
        handset_ctl_reset_counts(nullptr);
        alsa_sim_reset_counts();
        handset_ctl_set("alsa", "read_fail", "1");
        handset_ctl_set("alsa", "read_fail_fd", fd);
        Listener listener;
        LogCapture log;
        ASSERT_EQ(start(jni_, listener.port()), 0);
        log.wait_for_count(kTag, 12);
        EXPECT_EQ(status(jni_), 1);
        StopAndJoin();
        EXPECT_EQ(opened(), 1);
        EXPECT_EQ(reads(), 0);
        size_t warns = 0;
        for (const LogLine &l : log.lines_with_tag(kTag)) {
            if (l.prio == ANDROID_LOG_WARN) {
                EXPECT_EQ(l.text, "pcm read failed. Retry start!! \n");
                warns++;
            }
        }
        EXPECT_GE(warns, 8u);
        // The listener's thread may not have taken the connection in yet.
        ASSERT_TRUE(listener.wait_closed(1));
        EXPECT_EQ(listener.connections()[0], "");
    }
}

TEST_F(PcmCapture, FailuresEndTheCaptureWithTheirLines) {
    struct Case {
        const char *name;
        const char *settings;  // "component/key=value ..."
        bool no_socket;        // socket() fails
        bool converted;        // payload type 0, and the resampler cannot be created
        std::vector<std::pair<int, const char *>> lines;  // after "start audio capture thread \n"
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"set-up", "alsa/open_fail=1", false, false, {{ANDROID_LOG_ERROR, "FAIL : pcm_open"}, {ANDROID_LOG_ERROR, "FAIL : setup is fail "}}},
        {"capture buffer", "mmosal/malloc_fail_at=3", false, false, {{ANDROID_LOG_ERROR, "FAIL : m_pAudioDataBfr is null "}}},
        {"reopen", "alsa/read_fail_at=3 alsa/open_fail_at=2", false, false, {{ANDROID_LOG_WARN, "pcm read failed. Retry start!! \n"}, {ANDROID_LOG_ERROR, "FAIL : pcm_open"}, {ANDROID_LOG_ERROR, "FAILED. pcm setup \n"}}},
        {"socket", "", true, false, {{ANDROID_LOG_ERROR, "FAIL : socket open"}, {ANDROID_LOG_ERROR, "FAIL : socket connect"}}},
        {"resampler", "", false, true, {{ANDROID_LOG_ERROR, "FAIL : resampler_init res=1"}, {ANDROID_LOG_ERROR, "FAIL : pOutResampledDataBuf or pOut8bitDataBuf is NULL"}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset(nullptr);
        handset_ctl_reset_counts(nullptr);
        alsa_sim_reset_counts();
        handset_ctl_set("alsa", "paced", "0");
        std::istringstream settings(c.settings);
        std::string kv;
        while (settings >> kv) {
            size_t slash = kv.find('/'), eq = kv.find('=');
            handset_ctl_set(kv.substr(0, slash).c_str(),
                            kv.substr(slash + 1, eq - slash - 1).c_str(),
                            kv.substr(eq + 1).c_str());
        }
        Listener listener;
        g_fail_resampler_init = c.converted;
        g_fail_socket = c.no_socket;
        LogCapture log;
        if (c.converted) set_type(jni_, 0);
        log.clear();
        ASSERT_EQ(start(jni_, listener.port()), 0);
        pcmtap_join_capture_thread();
        std::vector<LogLine> want = {{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                     {ANDROID_LOG_INFO, kTag, "start audio capture thread \n"}};
        for (const auto &l : c.lines) want.push_back({l.first, kTag, l.second});
        want.push_back({ANDROID_LOG_INFO, kTag, "end audio capture thread \n"});
        EXPECT_EQ(log.lines_with_tag(kTag), want);
        if (c.converted) {
            EXPECT_EQ(reads(), 0);
        }
        EXPECT_EQ(status(jni_), 0);
        ExpectIdleAndClean();
        g_fail_resampler_init = false;
        g_fail_socket = false;
    }
}

TEST_F(PcmCapture, PayloadTypeChangedDuringACaptureIsSeenAtTheNextPeriod) {
    Listener listener;
    g_record_sends = true;
    LogCapture log;
    ASSERT_EQ(start(jni_, listener.port()), 0);  // raw: no conversion state
    ASSERT_TRUE(listener.wait_bytes(5 * 1920));
    set_type(jni_, 0);
    // Each period's conversion now fails its argument check: empty writes.
    EXPECT_TRUE(log.wait_for({ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 1 \n"}));
    set_type(jni_, 99);
    size_t before = listener.connections()[0].size();
    ASSERT_TRUE(listener.wait_bytes(before + 5 * 1920));
    StopAndJoin();
    for (size_t len : sends()) EXPECT_TRUE(len == 1920u || len == 0u) << len;
    ASSERT_TRUE(listener.wait_closed(1));
    EXPECT_EQ(listener.connections()[0].size() % 1920, 0u);
}

TEST_F(PcmCapture, ConvertedCaptureSwitchedToRawSendsRawPeriods) {
    Listener listener;
    g_record_sends = true;
    set_type(jni_, 0);
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_bytes(5 * 160));
    set_type(jni_, 99);
    size_t before = listener.connections()[0].size();
    ASSERT_TRUE(listener.wait_bytes(before + 5 * 1920));
    StopAndJoin();  // the conversion state is still released (ASan would see a leak)
    bool raw = false;
    for (size_t len : sends()) {
        EXPECT_TRUE(len == 160u || len == 1920u) << len;
        raw = raw || len == 1920u;
    }
    EXPECT_TRUE(raw);
}

TEST_F(PcmCapture, PeerThatGoesAwayDoesNotStopTheCaptureNorRaiseSigpipe) {
    Listener listener;
    listener.set_close_on_accept(true);
    LogCapture log;
    ASSERT_EQ(start(jni_, listener.port()), 0);
    EXPECT_TRUE(log.wait_for({ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 1 \n"}));
    EXPECT_EQ(status(jni_), 1);  // the capture goes on until stopped
    StopAndJoin();
}

TEST_F(PcmCapture, ListenerThatNeverReadsCannotHoldAStopForEver) {
    auto listener_owner = std::make_unique<Listener>();
    listener_owner->set_stall(true);
    LogCapture log;
    ASSERT_EQ(start(jni_, listener_owner->port()), 0);
    // The socket buffers fill and the write runs into its time-out again and
    // again: the capture waits for the reader, nothing is dropped.
    ASSERT_TRUE(wait_until([] { return g_timed_out_sends >= 2; }));
    EXPECT_EQ(status(jni_), 1);
    // A stop takes effect, and a new start does not wait for ever.
    stop(jni_);
    bool ended = log.wait_for({ANDROID_LOG_INFO, kTag, "end audio capture thread \n"});
    if (!ended) listener_owner.reset();  // lets the thread go: a failure, not a hang
    ASSERT_TRUE(ended);
    Listener next;
    ASSERT_EQ(start(jni_, next.port()), 0);
    EXPECT_TRUE(next.wait_bytes(1920));
    StopAndJoin();
    listener_owner.reset();
    EXPECT_TRUE(ExpectWritesReadAsBlocking(log.lines_with_tag(kTag)));
}

TEST_F(PcmCapture, StopReturnsAtOnceWhileAWriteIsBlocked) {
    Listener listener;
    LogCapture log;
    hold_sends(true);
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(wait_until([] { return held_sends() == 1; }));
    // Stopped from another thread: a stop that waited for the capture thread
    // would not return while the write is held, and the test fails, not hangs.
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        EXPECT_EQ(stop(jni_), 0);
        returned = true;
    });
    for (int i = 0; i < 500 && !returned; i++) usleep(10000);
    EXPECT_TRUE(returned) << "stopCapture waited for the capture thread";
    EXPECT_EQ(status(jni_), 0);
    EXPECT_EQ(held_sends(), 1);  // the thread is still inside its write
    EXPECT_FALSE(has_line(log, "end audio capture thread \n"));
    hold_sends(false);
    stopper.join();
    pcmtap_join_capture_thread();
    EXPECT_TRUE(has_line(log, "end audio capture thread \n"));
}

// A stream whose reader pauses for longer than the send time-out (storm:
// while a signal hits the capture thread every millisecond) reaches it whole,
// and a stop during a later pause ends the thread within about the time-out.
TEST_F(PcmCapture, ReaderPausedLongerThanTheSendTimeOutGetsEveryPeriod) {
    StreamAcrossPauses(false);
    EXPECT_GE(g_timed_out_sends.load(), 2);
}

TEST_F(PcmCapture, SignalsThatInterruptBlockedWritesLoseNothing) {
    StreamAcrossPauses(true);
    EXPECT_GT(g_interrupted_sends.load(), 0);
}

TEST_F(PcmCapture, RestartWhileTheLastCaptureStopsWaitsAndKeepsTheChosenMode) {
    handset_ctl_set("alsa", "paced", "1");  // the stopping thread is inside its read
    Listener listener;
    g_record_sends = true;
    for (int round = 0; round < 5; round++) {
        set_type(jni_, 99);
        ASSERT_EQ(start(jni_, listener.port()), 0);
        ASSERT_TRUE(listener.wait_connections(2 * round + 1));
        ASSERT_TRUE(listener.wait_bytes(1920, 2 * round));
        stop(jni_);
        set_type(jni_, 0);  // the stopping thread may see it too: it sends nothing then
        ASSERT_EQ(start(jni_, listener.port()), 0);  // waits for the stopping thread
        {
            std::lock_guard<std::mutex> g(g_sends_lock);
            g_sends.clear();
        }
        ASSERT_TRUE(listener.wait_connections(2 * round + 2));
        ASSERT_TRUE(listener.wait_bytes(3 * 160, 2 * round + 1));
        EXPECT_EQ(payloadType.load(), 0);
        stop(jni_);
        pcmtap_join_capture_thread();
        for (size_t len : sends()) EXPECT_EQ(len, 160u);
    }
    alsa_sim_counts c;
    alsa_sim_get_counts(&c);
    EXPECT_EQ(c.open_max, 1);
}

// A restart while the stopped capture's thread is stuck in a read of a device
// that no longer answers gives up after its bounded wait (the caller must not
// hang), starts nothing and leaves the library idle; once the read returns and
// the thread has ended, a restart works.
TEST_F(PcmCapture, RestartPastAReadThatNeverReturnsIsRefusedAndWorksOnceItEnds) {
    Listener listener;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StopWithAReadHeld(&listener));
    log.clear();

    // The start runs beside the test, so that one that never returns fails
    // the test instead of hanging it.
    std::promise<jint> result;
    std::thread starter([&] { result.set_value(start(jni_, listener.port())); });
    std::future<jint> restarted = result.get_future();
    bool returned = restarted.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    handset_ctl_set("alsa", "read_hold", returned ? "1" : "0");
    starter.join();
    ASSERT_TRUE(returned) << "startCapture waits for ever for a thread stuck in its read";
    EXPECT_EQ(restarted.get(), EBUSY);
    EXPECT_EQ(captureState.load(), 0);
    EXPECT_EQ(status(jni_), 0);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "get status. captureStatus : 0 \n"}}));
    EXPECT_EQ(listener.accepted(), 1u);  // no second capture was started
    EXPECT_EQ(reads_held(), 1);

    // The read returns, the old thread ends, and a restart captures again.
    handset_ctl_set("alsa", "read_hold", "0");
    ASSERT_TRUE(log.wait_for({ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}));
    set_type(jni_, 0);
    ASSERT_EQ(start(jni_, listener.port()), 0);
    ASSERT_TRUE(listener.wait_connections(2));
    ASSERT_TRUE(listener.wait_bytes(5 * 160, 1));
    EXPECT_EQ(status(jni_), 1);
    EXPECT_EQ(payloadType.load(), 0);
    StopAndJoin();
}

// A restart right after a stop while the capture thread sits in a write to a
// reader that stalled: that write ends only at the send time-out (1 s), so
// the restart waits that long for the thread and then starts the capture.
TEST_F(PcmCapture, RestartRightAfterAStopDuringAStalledWriteWaitsOutTheSendTimeOut) {
    auto stalled = std::make_unique<Listener>();
    stalled->set_stall(true);
    LogCapture log;
    ASSERT_EQ(start(jni_, stalled->port()), 0);
    // Just after a time-out the thread writes again, and waits a whole time-out.
    ASSERT_TRUE(wait_until([] { return g_timed_out_sends > 0; }));
    stop(jni_);
    Listener next;
    ASSERT_EQ(start(jni_, next.port()), 0);
    EXPECT_TRUE(has_line(log, "end audio capture thread \n"));  // the restart waited for it
    EXPECT_TRUE(next.wait_bytes(1920));
    EXPECT_EQ(status(jni_), 1);
    StopAndJoin();
    stalled.reset();
}

// A held read that returns within the restart's wait: the restart waits for
// the thread to end and then starts the capture as usual.
TEST_F(PcmCapture, RestartWaitsForAReadThatReturnsWithinItsWait) {
    Listener listener;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StopWithAReadHeld(&listener));
    std::thread releaser([] {
        usleep(200000);  // the restart is waiting by then, or soon will be
        handset_ctl_set("alsa", "read_hold", "0");
    });
    jint rc = start(jni_, listener.port());
    releaser.join();
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(listener.wait_connections(2));
    ASSERT_TRUE(listener.wait_bytes(5 * 1920, 1));
    EXPECT_EQ(status(jni_), 1);
    StopAndJoin();
}

TEST_F(PcmCapture, StartStopStormLeavesNoThreadDescriptorOrBlock) {
    const int cycles = pcmtap_test::under_emulator() ? 40 : 300;
    auto listener_owner = std::make_unique<Listener>();
    Listener &listener = *listener_owner;
    std::mt19937 rng(12345);
    LogCapture log;  // keeps the lines off stderr
    std::atomic<bool> polling{true};
    // Another Java thread polling the status meanwhile.
    std::thread poller([&] {
        while (polling) {
            Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_getStatus(jni_.e(),
                                                                                  nullptr);
            usleep(200);
        }
    });
    for (int i = 0; i < cycles; i++) {
        set_type(jni_, rng() % 2 ? 0 : 99);
        ASSERT_EQ(start(jni_, listener.port()), 0);
        usleep(rng() % 3000);
        stop(jni_);
        if (rng() % 4 == 0) usleep(rng() % 2000);
    }
    polling = false;
    poller.join();
    pcmtap_join_capture_thread();
    log.clear();
    EXPECT_EQ(status(jni_), 0);
    ExpectIdleAndClean();
    // Every capture connected; the listener's thread may still be accepting the last ones.
    EXPECT_TRUE(listener.wait_connections(cycles));
    EXPECT_EQ(listener.accepted(), static_cast<size_t>(cycles));
    listener_owner.reset();
    EXPECT_EQ(pcmtap_test::open_fds(), fds_);
    EXPECT_LE(pcmtap_test::threads_down_to(threads_), threads_);
}

TEST(PcmSendPacket, PartialWritesAreContinuedWhileCapturing) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string data(1920, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    g_send_limit = 700;
    captureState = 1;
    LogCapture log;
    send_packet(sv[0], data.data(), 1920);
    std::string got(1920, '\0');
    ASSERT_EQ(recv(sv[1], &got[0], got.size(), MSG_WAITALL), 1920);
    EXPECT_EQ(got, data);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_WARN, kTag, "retrySize : 1220 \n"},
                                    {ANDROID_LOG_WARN, kTag, "sent retry packet size : 700 \n"},
                                    {ANDROID_LOG_WARN, kTag, "retrySize : 520 \n"},
                                    {ANDROID_LOG_WARN, kTag, "sent retry packet size : 520 \n"}}));

    // After a stop the remainder is dropped without another write.
    captureState = 0;
    log.clear();
    send_packet(sv[0], data.data(), 1920);
    EXPECT_EQ(recv(sv[1], &got[0], got.size(), MSG_DONTWAIT), 700);
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    g_send_limit = 0;
    close(sv[0]);
    close(sv[1]);
}

TEST(PcmSendPacket, InterruptedOrTimedOutWritesAreOfferedAgainWhileCapturing) {
    struct Case {
        const char *name;
        std::vector<SendOutcome> script;  // then every write goes through
        size_t received;                  // of the 1920 bytes
        std::vector<std::string> lines;   // WARN
    };
    const SendOutcome intr = {EINTR, 0, false}, again = {EAGAIN, 0, false};
    const SendOutcome block = {EWOULDBLOCK, 0, false}, part = {0, 700, false};
    const std::string fail1 = "fail of send socket. captureState : 1 \n";
    const std::string fail0 = "fail of send socket. captureState : 0 \n";
    // clang-format off
    const std::vector<Case> cases = {
        {"interrupted", {intr, intr, intr}, 1920, {}},
        {"timed out", {again, block, again}, 1920, {}},
        {"partial, then repeats", {part, intr, again}, 1920, {"retrySize : 1220 \n", "sent retry packet size : 1220 \n"}},
        {"repeats, partial retry", {again, part, intr, {0, 500, false}}, 1920, {"retrySize : 1220 \n", "sent retry packet size : 500 \n", "retrySize : 720 \n", "sent retry packet size : 720 \n"}},
        {"stop ends a first write", {intr, {EAGAIN, 0, true}}, 0, {fail0}},
        {"stop ends a retry", {part, again, {EINTR, 0, true}}, 700, {"retrySize : 1220 \n", "sent retry packet size : -1 \n", fail0}},
        {"stop during a write that sends part", {intr, {0, 700, true}}, 700, {}},
        {"stop during a retry that sends part", {part, intr, {0, 500, true}}, 1200, {"retrySize : 1220 \n", "sent retry packet size : 500 \n"}},
        {"connection reset", {{ECONNRESET, 0, false}}, 0, {fail1}},
        {"retry on a broken pipe", {part, {EPIPE, 0, false}}, 700, {"retrySize : 1220 \n", "sent retry packet size : -1 \n", fail1}},
    };
    // clang-format on
    std::string data(1920, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        {
            std::lock_guard<std::mutex> g(g_sends_lock);
            g_send_script.assign(c.script.begin(), c.script.end());
        }
        captureState = 1;
        LogCapture log;
        send_packet(sv[0], data.data(), 1920);
        close(sv[0]);
        std::string got(1920, '\0');
        ssize_t n = recv(sv[1], &got[0], got.size(), MSG_WAITALL);
        EXPECT_EQ(n, static_cast<ssize_t>(c.received));
        EXPECT_EQ(got.substr(0, c.received), data.substr(0, c.received));
        std::vector<LogLine> want;
        for (const std::string &l : c.lines) want.push_back({ANDROID_LOG_WARN, kTag, l});
        EXPECT_EQ(log.lines_with_tag(kTag), want);
        {
            std::lock_guard<std::mutex> g(g_sends_lock);
            EXPECT_TRUE(g_send_script.empty()) << "writes scripted but not made";
            g_send_script.clear();
        }
        close(sv[1]);
    }
    captureState = 0;
}

TEST(PcmSendPacket, EmptyOrFailedWritesAreLoggedWithTheCaptureState) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    captureState = 1;
    LogCapture log;
    send_packet(sv[0], "", 0);
    send_packet(sv[0], "abc", -3);
    close(sv[1]);
    send_packet(sv[0], "abcd", 4);  // peer gone: no SIGPIPE, a failed write
    captureState = 0;
    send_packet(-1, "abcd", 4);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{
                  {ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 1 \n"},
                  {ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 1 \n"},
                  {ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 1 \n"},
                  {ANDROID_LOG_WARN, kTag, "fail of send socket. captureState : 0 \n"}}));
    close(sv[0]);
}

}  // namespace
