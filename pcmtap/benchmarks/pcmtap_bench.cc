// Benchmarks of libpcmtap (Google Benchmark):
//  - the 16-bit conversion of one 1920-byte period, and a bare
//    speex_resampler_process_int call on the same 960 values;
//  - the 16-bit self-test on 60 s of audio;
//  - unpaced streaming in both payload types, as seconds of audio per CPU
//    second of the whole process (simulated device, library, and a listener
//    that drains the stream), with the heap allocations per period of the
//    capture loop once it runs (malloc is counted by this executable; what
//    the simulated device allocates inside pcm_read is not the loop's).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alsa_sim.h"
#include "handset/handset.h"
#include "pcmtap_internal.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

extern "C" void *malloc(size_t n) {
    if (alsa_sim_busy == 0) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    if (alsa_sim_busy == 0) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    if (alsa_sim_busy == 0) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

const int kPeriodValues = 960;
const double kPeriodSeconds = 0.01;

std::vector<int16_t> tone(size_t values) {
    std::vector<int16_t> v(values);
    for (size_t i = 0; i < values; i++) {
        v[i] = static_cast<int16_t>(lrint(8000.0 * sin(2.0 * M_PI * 1000.0 * (i / 2) / 48000.0)));
    }
    return v;
}

void BM_Convert16OnePeriod(benchmark::State &state) {
    std::vector<int16_t> in = tone(kPeriodValues);
    std::vector<int16_t> work(kPeriodValues);
    std::vector<uint8_t> out(2 * kPeriodValues);
    SpeexResamplerState *st = create_resampler();
    for (auto _ : state) {
        uint32_t count = kPeriodValues;
        int32_t len = 0;
        convertPcm16bit48KhStereoTo16bit8KhMono(st, in.data(), kPeriodValues, work.data(), &count,
                                                out.data(), &len);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(st);
}
BENCHMARK(BM_Convert16OnePeriod);

void BM_SpeexBareOnePeriod(benchmark::State &state) {
    std::vector<int16_t> in = tone(kPeriodValues);
    std::vector<int16_t> work(kPeriodValues);
    SpeexResamplerState *st = create_resampler();
    for (auto _ : state) {
        spx_uint32_t in_len = kPeriodValues, out_len = kPeriodValues;
        speex_resampler_process_int(st, 0, in.data(), &in_len, work.data(), &out_len);
        benchmark::DoNotOptimize(work.data());
    }
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexBareOnePeriod);

void BM_SelfTest16Sixty(benchmark::State &state) {
    char tmpl[] = "/tmp/pcmtap-bench-XXXXXX";
    std::string dir = std::string(mkdtemp(tmpl)) + "/";
    std::vector<int16_t> in = tone(60 * 48000 * 2);
    FILE *f = fopen((dir + "test_pcm_data_01_org").c_str(), "wb");
    fwrite(in.data(), sizeof in[0], in.size(), f);
    fclose(f);
    for (auto _ : state) run_resample_test(dir.c_str(), 16);
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_SelfTest16Sixty)->Unit(benchmark::kMillisecond)->UseRealTime();

// A listener that drains the stream into one buffer (no allocation).
struct Drain {
    int server = -1;
    int port = 0;
    std::atomic<long long> bytes{0};
    std::thread thread;
    Drain() {
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(server, 4);
        socklen_t len = sizeof a;
        getsockname(server, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            static char buf[1 << 16];
            for (;;) {
                int c = accept(server, nullptr, nullptr);
                if (c < 0) return;
                ssize_t n = 0;
                while ((n = recv(c, buf, sizeof buf, 0)) > 0) bytes += n;
                close(c);
            }
        });
    }
    ~Drain() {
        shutdown(server, SHUT_RDWR);
        close(server);
        thread.join();
    }
};

long device_reads() {
    alsa_sim_counts c;
    alsa_sim_get_counts(&c);
    return c.reads;
}

void wait_reads(long n) {
    while (device_reads() < n) usleep(200);
}

// Each iteration streams 5 s of audio (500 periods) from an unpaced device.
void BM_StreamUnpaced(benchmark::State &state) {
    const int type = static_cast<int>(state.range(0));
    const long periods = 500;
    handset_ctl_set("alsa", "paced", "0");
    handset_ctl_set("alsa", "signal", "tone");
    Drain drain;
    double allocs_per_period = 0;
    long measured = 0;
    for (auto _ : state) {
        Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_setPayloadType(nullptr, nullptr,
                                                                                   type);
        long base = device_reads();
        Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_startCapture(nullptr, nullptr,
                                                                                 drain.port);
        // Steady state: count the allocations over the middle of the run.
        wait_reads(base + 50);
        long a0 = g_allocs.load(), r0 = device_reads();
        wait_reads(base + periods);
        long a1 = g_allocs.load(), r1 = device_reads();
        Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_stopCapture(nullptr, nullptr);
        pcmtap_join_capture_thread();
        allocs_per_period += static_cast<double>(a1 - a0);
        measured += r1 - r0;
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        periods * kPeriodSeconds * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["allocs_per_period"] = measured > 0 ? allocs_per_period / measured : -1;
}
BENCHMARK(BM_StreamUnpaced)
    ->Arg(99)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
