// Test equipment of libpcmtap's tests: a minimal JNIEnv of the tests' own, a
// loopback listener that collects the stream, and counts of what a capture
// may leak (descriptors, threads, MM blocks, open PCM handles).
#ifndef PCMTAP_TEST_UTIL_H
#define PCMTAP_TEST_UTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "pcmtap_internal.h"
#include "testsupport.h"

namespace pcmtap_test {

// The JNI function table with only NewStringUTF (entry 167), which records
// the text and hands out a fixed token.
struct FakeJni {
    // The table's type as JNIEnv names it: JNINativeInterface_ in the JDK's
    // jni.h, JNINativeInterface in the platform's.
    using FunctionTable = std::remove_const_t<std::remove_pointer_t<decltype(JNIEnv::functions)>>;
    FunctionTable table;
    JNIEnv env;
    std::string last_text;
    int strings = 0;

    FakeJni() {
        memset(&table, 0, sizeof table);
        table.NewStringUTF = &FakeJni::new_string_utf;
        env.functions = &table;
        self() = this;
    }
    ~FakeJni() { self() = nullptr; }
    JNIEnv *e() { return &env; }
    static FakeJni *&self() {
        static FakeJni *s = nullptr;
        return s;
    }
    static jstring new_string_utf(JNIEnv *, const char *text) {
        self()->last_text = text;
        self()->strings++;
        return reinterpret_cast<jstring>(&self()->last_text);
    }
};

inline int count_dir(const char *path) {
    return static_cast<int>(handset_test::list_dir(path).size());
}
// Less the descriptor of the directory stream that counts them.
inline int open_fds() { return count_dir("/proc/self/fd") - 1; }
inline int live_threads() { return count_dir("/proc/self/task"); }
// Under an emulator a joined thread may linger briefly in the count: the
// number of threads once it has settled (three equal looks in a row), and
// the count once it has come down to at most n (or after a generous bound).
inline int settled_threads() {
    int last = live_threads(), same = 0;
    for (int i = 0; i < 300 && same < 3; i++) {
        usleep(10000);
        int now = live_threads();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}
inline int threads_down_to(int n) {
    int now = live_threads();
    for (int i = 0; i < 500 && now > n; i++) {
        usleep(10000);
        now = live_threads();
    }
    return now;
}

// A TCP listener on 127.0.0.1 that accepts connections one after another and
// keeps every byte received, per connection.
class Listener {
  public:
    explicit Listener(uint16_t port = 0) {
        fd_ = handset_test::listen_loopback(port, 8, &port_);
        ok_ = fd_ >= 0;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        paused_ = false;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
        for (int c : stalled_) close(c);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // Close every accepted connection at once (a peer that goes away).
    void set_close_on_accept(bool v) { close_on_accept_ = v; }
    // Keep accepted connections open but never read them (a stalled peer).
    void set_stall(bool v) { stall_ = v; }
    // Stop reading the current connection for a while, keeping it open (a
    // reader held up by a pause of its own), and go on again.
    void set_paused(bool v) { paused_ = v; }

    // Waits (up to a generous bound) until the current connection has n bytes.
    bool wait_bytes(size_t n, int conn = -1) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            if (conns_.empty()) return false;
            size_t i = conn < 0 ? conns_.size() - 1 : static_cast<size_t>(conn);
            return i < conns_.size() && conns_[i].size() >= n;
        });
    }
    bool wait_connections(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return accepted_ >= n; });
    }
    // Waits (up to a generous bound) until n connections have been read to
    // their end, so that their bytes are all in connections().
    bool wait_closed(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return closed_ >= n; });
    }
    std::vector<std::string> connections() {
        std::lock_guard<std::mutex> g(m_);
        return conns_;
    }
    size_t accepted() {
        std::lock_guard<std::mutex> g(m_);
        return accepted_;
    }

  private:
    void run() {
        for (;;) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            {
                std::lock_guard<std::mutex> g(m_);
                conns_.emplace_back();
                accepted_++;
            }
            cv_.notify_all();
            if (close_on_accept_) {
                close(c);
                continue;
            }
            if (stall_) {
                stalled_.push_back(c);
                continue;
            }
            char buf[65536];
            ssize_t n = 0;
            for (;;) {
                while (paused_) usleep(1000);
                if ((n = recv(c, buf, sizeof buf, 0)) <= 0) break;
                {
                    std::lock_guard<std::mutex> g(m_);
                    conns_.back().append(buf, static_cast<size_t>(n));
                }
                cv_.notify_all();
            }
            close(c);
            {
                std::lock_guard<std::mutex> g(m_);
                closed_++;
            }
            cv_.notify_all();
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> close_on_accept_{false};
    std::atomic<bool> stall_{false};
    std::atomic<bool> paused_{false};
    std::vector<int> stalled_;  // the listener thread's own until it ends
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> conns_;
    size_t accepted_ = 0;
    size_t closed_ = 0;
};

// Whether this build runs its tests under an emulator (qemu-arm): storms
// then run fewer cycles.
inline bool under_emulator() { return !handset_test::emulator_prefix().empty(); }

// A port on which nothing listens (bound, then released).
inline uint16_t unused_port() {
    uint16_t port = 0;
    int fd = handset_test::listen_loopback(0, 1, &port);
    if (fd >= 0) close(fd);
    return port;
}

// Raw interleaved stereo samples: distinct, easily recognised values.
inline std::string pattern_pcm(size_t frames) {
    std::string s;
    for (size_t i = 0; i < frames; i++) {
        int16_t l = static_cast<int16_t>((i * 37) % 20000 - 10000);
        int16_t r = static_cast<int16_t>(-(static_cast<int>(i * 53 % 16000)) + 8000);
        for (int16_t v : {l, r}) {
            s.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xFF));
            s.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
        }
    }
    return s;
}

// The converted stream as the tests compute it, apart from the library: the
// Speex resampler (1 channel, 48000 to 8000 Hz, quality 0) fed the periods in
// turn, and each pair of its values v = high << 16 | low scaled with one
// rounding to single precision from an exact double product: for v > 0
// trunc(fl(v) * 2^-31 * 32767), for v < 0 trunc(fl(v) / 65536).
inline int16_t reference_sample16(int16_t high, int16_t low) {
    const int32_t v = static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low));
    const double f = static_cast<float>(v);
    if (v == 0) return 0;
    const float y =
        v > 0 ? static_cast<float>(f * 0x1p-31 * 32767.0) : static_cast<float>(f / 65536.0);
    return static_cast<int16_t>(static_cast<int32_t>(y));
}

// The 16-bit little-endian samples that one resampler state makes of pcm's
// periods of period_values 16-bit values, taken in turn and looped, until at
// least min_bytes are made; *odd_periods (when given) counts the periods whose
// odd last resampler value was left unused.
inline std::string reference_stream16(const std::string &pcm, size_t period_values,
                                      size_t min_bytes, int *odd_periods = nullptr) {
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(1, 48000, 8000, 0, &err);
    std::string out;
    std::vector<int16_t> in(period_values), work(period_values);
    const size_t period_bytes = period_values * sizeof(int16_t);
    const size_t periods = pcm.size() / period_bytes;
    if (odd_periods != nullptr) *odd_periods = 0;
    for (size_t p = 0; st != nullptr && periods > 0 && out.size() < min_bytes;
         p = (p + 1) % periods) {
        memcpy(in.data(), pcm.data() + p * period_bytes, period_bytes);
        spx_uint32_t in_len = static_cast<spx_uint32_t>(period_values);
        spx_uint32_t n = static_cast<spx_uint32_t>(period_values);
        if (speex_resampler_process_int(st, 0, in.data(), &in_len, work.data(), &n) != 0) break;
        if (odd_periods != nullptr && n % 2 == 1) (*odd_periods)++;
        for (spx_uint32_t k = 0; k < n / 2; k++) {
            const uint16_t sample =
                static_cast<uint16_t>(reference_sample16(work[2 * k], work[2 * k + 1]));
            out.push_back(static_cast<char>(sample & 0xFF));
            out.push_back(static_cast<char>(sample >> 8));
        }
    }
    if (st != nullptr) speex_resampler_destroy(st);
    return out;
}

}  // namespace pcmtap_test

#endif
