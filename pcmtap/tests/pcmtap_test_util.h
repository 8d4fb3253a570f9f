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

}  // namespace pcmtap_test

#endif
