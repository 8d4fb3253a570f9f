// libalsa-intf stand-in: a simulated capture device behind the vendor PCM
// library's interface.
//
// Every device name opens the same kind of simulated capture device. It
// honours the hardware and software parameters it is given (rate, channels,
// signed 16-bit interleaved samples, the period size asked as a minimum and
// the period count) and produces a known signal, paced in real time (one
// period per period's duration) or as fast as it is read.
//
// Scripting (component "alsa", see handset/handset.h), read at pcm_open:
//   signal=tone|silence|file|counter  what the device captures (default tone);
//                              counter: frame n since pcm_prepare carries n, its
//                              low 16 bits in the first channel and its high 16
//                              bits in the second, so a reader can check that
//                              every frame arrived, in order and whole
//   tone_hz=N, tone_level=N    the tone's frequency and peak (default 1000, 8000)
//   file=PATH                  raw S16LE interleaved samples, played in a loop
//   paced=0|1                  real-time pacing (default 1)
//   period_frames=N            grant this period instead of the one asked for
// and at each call: open_fail, ready_fail, hw_params_fail, sw_params_fail,
// prepare_fail, read_fail (each also <op>_fail_at=N), read_fail_fd=N, the
// descriptor the handle shows after a failed read (default: left healthy), and
// read_hold=1: a read waits, before it delivers, for as long as the key stays
// set to non-zero (a device that stops answering); clearing it lets the held
// reads go on as usual.
//
// State: after pcm_prepare, $HANDSET_ROOT/alsa/<device>.params describes the
// installed set-up; pcm_close appends the reads and bytes of the handle.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "alsa_audio.h"
#include "alsa_sim.h"
#include "handset/handset.h"
#include "mmosal_malloc.h"

// The build stops unless struct pcm keeps exactly these byte offsets, so anything that reads the
// struct by offset sees the same fields; priv only has to lie past period_cnt.
static_assert(offsetof(struct pcm, fd) == 0, "pcm.fd");
static_assert(offsetof(struct pcm, rate) == 8, "pcm.rate");
static_assert(offsetof(struct pcm, channels) == 12, "pcm.channels");
static_assert(offsetof(struct pcm, flags) == 16, "pcm.flags");
static_assert(offsetof(struct pcm, buffer_size) == 32, "pcm.buffer_size");
static_assert(offsetof(struct pcm, period_size) == 36, "pcm.period_size");
static_assert(offsetof(struct pcm, period_cnt) == 40, "pcm.period_cnt");
static_assert(offsetof(struct pcm, priv) >= 44, "pcm.priv");
#if defined(__arm__)
// On 32-bit ARM the two parameter blocks must have exactly these sizes, because they are filled in
// place by param_init and write_back, and Sim::asked copies the hardware block whole by value.
static_assert(sizeof(struct snd_pcm_hw_params) == 604, "hw params on 32-bit ARM");
static_assert(sizeof(struct snd_pcm_sw_params) == 104, "sw params on 32-bit ARM");
#endif

namespace {

const char kComponent[] = "alsa";
const char kTag[] = "alsa-intf";
const unsigned kSampleBits = 16;
const unsigned kMinRate = 8000;
const unsigned kMaxRate = 48000;
const unsigned kMaxChannels = 2;
const unsigned kDefaultPeriodFrames = 1024;
const unsigned kDefaultPeriods = 4;
// Caps period_frames times periods at 1048576 frames; the default of 1024 frames times 4 periods
// gives 4096 frames and passes.
const unsigned kMaxBufferFrames = 1u << 20;
const long kDefaultToneHz = 1000;
const long kDefaultToneLevel = 8000;
const long kNsPerSec = 1000000000L;
// How often a held read looks at read_hold again.
const long kHoldPollNs = 10000000L;

enum Signal { SIGNAL_TONE, SIGNAL_SILENCE, SIGNAL_FILE, SIGNAL_COUNTER };

// Per-handle state, created in pcm_open and hung on pcm->priv, then deleted in pcm_close. new
// Sim() and Sim() value-initialize it, so any field not set explicitly starts at zero or false.
// rate, channels, period_frames and periods stay 0 until choose_setup accepts a block. frames_done
// counts frames produced since pcm_prepare; it drives the tone phase, the counter value and the
// pacing deadline.
struct Sim {
    std::string name;
    unsigned open_flags;  // as given to pcm_open
    int real_fd;
    // The hw and sw blocks are the caller's. The handle adopts them, and they are freed with
    // MM_free when replaced by a different block or at pcm_close.
    struct snd_pcm_hw_params *hw;
    struct snd_pcm_sw_params *sw;
    // The hardware block as the caller last handed it over, before the device
    // filled in its choice: what was asked, for tests to check.
    struct snd_pcm_hw_params asked;
    // Stays false from value-initialization until the first param_set_hw_params, so
    // alsa_sim_asked_hw_params returns NULL before that call.
    bool asked_set;
    // These flags form a chain: hw_set gates sw_params, hw_set plus sw_set gate prepare, and
    // prepared gates read. Every hw or sw call clears prepared.
    bool hw_set;
    bool sw_set;
    bool prepared;
    unsigned rate;
    unsigned channels;
    unsigned period_frames;
    unsigned periods;
    Signal signal;
    double tone_hz;
    double tone_level;
    std::vector<int16_t> file_samples;
    // Indexes file_samples and wraps modulo its size, so the file plays in a loop across reads.
    size_t file_pos;
    bool paced;
    // Taken from the period_frames key. Any value above 0 replaces the period the block asks for.
    long grant_period_frames;
    unsigned long long frames_done;
    struct timespec start;
    long reads;
    long long bytes;
};

// Process-wide counters reported by alsa_sim_get_counts. They are atomics, so updates from several
// threads need no lock. g_open_max is the most handles open at once; g_reads_held counts reads
// parked in hold_while_scripted.
std::atomic<long> g_opened{0};
std::atomic<long> g_open_now{0};
std::atomic<long> g_open_max{0};
std::atomic<long> g_reads{0};
std::atomic<long long> g_bytes{0};
std::atomic<long> g_dumps{0};
std::atomic<long> g_reads_held{0};

Sim *sim_of(const struct pcm *pcm) { return static_cast<Sim *>(pcm->priv); }

// Arrays are indexed by parameter number minus the first number of its kind. The public setters
// check the range with is_mask and is_interval first.
struct snd_mask *mask_of(struct snd_pcm_hw_params *p, int n) {
    return &p->masks[n - SNDRV_PCM_HW_PARAM_FIRST_MASK];
}
struct snd_interval *interval_of(struct snd_pcm_hw_params *p, int n) {
    return &p->intervals[n - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
}
bool is_mask(int n) {
    return n >= SNDRV_PCM_HW_PARAM_FIRST_MASK && n <= SNDRV_PCM_HW_PARAM_LAST_MASK;
}
bool is_interval(int n) {
    return n >= SNDRV_PCM_HW_PARAM_FIRST_INTERVAL && n <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL;
}
// Bit b lives in word b/32 at position b%32; for example, bit 35 is word 1, bit 3.
bool mask_has(struct snd_pcm_hw_params *p, int n, unsigned bit) {
    return (mask_of(p, n)->bits[bit / 32] >> (bit % 32)) & 1u;
}
// The memset clears the empty and open-end flags, so the interval becomes the single integer v.
void interval_exact(struct snd_pcm_hw_params *p, int n, unsigned v) {
    struct snd_interval *i = interval_of(p, n);
    memset(i, 0, sizeof *i);
    i->min = v;
    i->max = v;
    i->integer = 1;
}
// Only the empty flag and the min and max are consulted; open ends are ignored.
bool interval_allows(struct snd_pcm_hw_params *p, int n, unsigned v) {
    struct snd_interval *i = interval_of(p, n);
    return !i->empty && v >= i->min && v <= i->max;
}

std::string ctl_string(const char *key, const char *dflt) {
    char buf[512];
    if (handset_ctl_get(kComponent, key, buf, sizeof buf)) return buf;
    return dflt;
}

// ':' ',' and '/' become '_', so device "hw:0,0" gives hw_0_0.params. An empty result means
// handset_path failed, and callers then skip the file.
std::string state_file(const Sim *s) {
    std::string name = s->name;
    for (char &c : name) {
        if (c == ':' || c == ',' || c == '/') c = '_';
    }
    char path[512];
    if (handset_path(path, sizeof path, kComponent, (name + ".params").c_str()) != 0) return "";
    return path;
}

// Chooses the device's set-up within the block's limits; false when the
// block asks for something the device cannot do.
bool choose_setup(Sim *s, struct snd_pcm_hw_params *p, const char **why) {
    if (!mask_has(p, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_RW_INTERLEAVED) &&
        !mask_has(p, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_MMAP_INTERLEAVED)) {
        *why = "access";
        return false;
    }
    if (!mask_has(p, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE)) {
        *why = "format";
        return false;
    }
    if (!interval_allows(p, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, kSampleBits)) {
        *why = "sample bits";
        return false;
    }
    struct snd_interval *ch = interval_of(p, SNDRV_PCM_HW_PARAM_CHANNELS);
    // The minimum is taken as the request, with 0 meaning 1. After param_init (min 0) this gives
    // mono; a minimum of 3 is refused because at most 2 channels are allowed.
    unsigned channels = ch->min == 0 ? 1 : ch->min;
    if (ch->empty || channels > kMaxChannels || channels > ch->max) {
        *why = "channels";
        return false;
    }
    // Stereo needs the frame-bit interval to admit 32.
    if (!interval_allows(p, SNDRV_PCM_HW_PARAM_FRAME_BITS, kSampleBits * channels)) {
        *why = "frame bits";
        return false;
    }
    struct snd_interval *rt = interval_of(p, SNDRV_PCM_HW_PARAM_RATE);
    // The minimum is raised to 8000. An exact 44100 stays 44100, a minimum of 0 becomes 8000, and
    // a minimum of 96000 is refused.
    unsigned rate = rt->min < kMinRate ? kMinRate : rt->min;
    if (rt->empty || rate > kMaxRate || rate > rt->max) {
        *why = "rate";
        return false;
    }
    struct snd_interval *ps = interval_of(p, SNDRV_PCM_HW_PARAM_PERIOD_SIZE);
    // A minimum of 0 means 1024 frames. A granted period from the period_frames key replaces the
    // asked one without being checked against the interval's max.
    unsigned period = ps->min == 0 ? kDefaultPeriodFrames : ps->min;
    if (s->grant_period_frames > 0) period = static_cast<unsigned>(s->grant_period_frames);
    struct snd_interval *pc = interval_of(p, SNDRV_PCM_HW_PARAM_PERIODS);
    unsigned periods = pc->min == 0 ? kDefaultPeriods : pc->min;
    // The product is formed in 64 bits, so a huge period times periods cannot wrap past the cap.
    if (pc->empty || periods > pc->max || period == 0 ||
        static_cast<unsigned long long>(period) * periods > kMaxBufferFrames) {
        *why = "period";
        return false;
    }
    // The Sim is written only after every check has passed, so a refusal leaves its previous
    // set-up fields as they were.
    s->rate = rate;
    s->channels = channels;
    s->period_frames = period;
    s->periods = periods;
    return true;
}

// Pins each interval to the chosen value so readers such as pcm_buffer_size see one number; masks
// stay as asked. For stereo at 48000 Hz with 1024-frame periods and 4 periods: frame bytes 4,
// period bytes 4096, buffer 4096 frames or 16384 bytes.
void write_back(const Sim *s, struct snd_pcm_hw_params *p) {
    unsigned frame_bytes = s->channels * kSampleBits / 8;
    interval_exact(p, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, kSampleBits);
    interval_exact(p, SNDRV_PCM_HW_PARAM_FRAME_BITS, kSampleBits * s->channels);
    interval_exact(p, SNDRV_PCM_HW_PARAM_CHANNELS, s->channels);
    interval_exact(p, SNDRV_PCM_HW_PARAM_RATE, s->rate);
    interval_exact(p, SNDRV_PCM_HW_PARAM_PERIOD_SIZE, s->period_frames);
    interval_exact(p, SNDRV_PCM_HW_PARAM_PERIOD_BYTES, s->period_frames * frame_bytes);
    interval_exact(p, SNDRV_PCM_HW_PARAM_PERIODS, s->periods);
    interval_exact(p, SNDRV_PCM_HW_PARAM_BUFFER_SIZE, s->period_frames * s->periods);
    interval_exact(p, SNDRV_PCM_HW_PARAM_BUFFER_BYTES, s->period_frames * s->periods * frame_bytes);
}

// count is rounded down to whole frames; the memset leaves any trailing partial frame zero. A tone
// puts the same sample in every channel. The counter for frame 70000 (0x11170) gives channel 0 the
// value 0x1170 and every later channel 1. File samples run consecutively across channels, and an
// empty file yields silence. Each sample is written low byte first, whatever the host order.
void fill(Sim *s, uint8_t *out, unsigned count) {
    unsigned frame_bytes = s->channels * kSampleBits / 8;
    unsigned frames = count / frame_bytes;
    memset(out, 0, count);
    for (unsigned f = 0; f < frames; f++) {
        for (unsigned c = 0; c < s->channels; c++) {
            int16_t v = 0;
            if (s->signal == SIGNAL_TONE) {
                // Counting from frames_done keeps the tone's phase continuous from one read to the
                // next.
                double t = static_cast<double>(s->frames_done + f) / s->rate;
                v = static_cast<int16_t>(lrint(s->tone_level * sin(2.0 * M_PI * s->tone_hz * t)));
            } else if (s->signal == SIGNAL_COUNTER) {
                unsigned long long n = s->frames_done + f;
                v = static_cast<int16_t>(static_cast<uint16_t>(c == 0 ? n : n >> 16));
            } else if (s->signal == SIGNAL_FILE && !s->file_samples.empty()) {
                v = s->file_samples[s->file_pos];
                s->file_pos = (s->file_pos + 1) % s->file_samples.size();
            }
            uint8_t *o = out + f * frame_bytes + c * 2;
            o[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
            o[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    s->frames_done += frames;
}

// Sleeps until prepare time plus frames_done/rate seconds, an absolute deadline, so time the
// reader spends elsewhere is not added. At 48000 Hz, 4800 frames are due 100 ms after prepare; a
// late reader returns at once.
void pace(Sim *s) {
    if (!s->paced || s->rate == 0) return;
    unsigned long long ns = s->frames_done * static_cast<unsigned long long>(kNsPerSec) / s->rate;
    struct timespec due = s->start;
    due.tv_sec += static_cast<time_t>(ns / kNsPerSec);
    due.tv_nsec += static_cast<long>(ns % kNsPerSec);
    // The carry is needed because start's nanoseconds plus the remainder can approach two seconds.
    if (due.tv_nsec >= kNsPerSec) {
        due.tv_sec++;
        due.tv_nsec -= kNsPerSec;
    }
    // clock_nanosleep returns its error number directly, so an interrupted sleep is simply
    // restarted toward the same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
    }
}

// A read held by read_hold: waits until the key is cleared.
void hold_while_scripted() {
    // When the key is unset or 0 the read goes on at once, without touching g_reads_held.
    if (handset_ctl_int(kComponent, "read_hold", 0) == 0) return;
    const struct timespec poll = {0, kHoldPollNs};
    g_reads_held++;
    while (handset_ctl_int(kComponent, "read_hold", 0) != 0) nanosleep(&poll, NULL);
    g_reads_held--;
}

// Marks the simulated device's own work on this thread.
struct Busy {
    Busy() { alsa_sim_busy++; }
    ~Busy() { alsa_sim_busy--; }
};

}  // namespace

// __thread gives each thread its own count, and defining it outside the anonymous namespace gives
// it external linkage.
__thread int alsa_sim_busy = 0;

extern "C" struct pcm *pcm_open(unsigned flags, const char *device) {
    // The scripted failure is checked before the null-name test, so it logs "(null)" and returns
    // NULL either way.
    if (handset_ctl_fails(kComponent, kTag, "open")) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "pcm_open(%s): failing as scripted",
                            device ? device : "(null)");
        return NULL;
    }
    if (device == NULL) return NULL;
    // calloc leaves at zero every pcm field this function does not set.
    struct pcm *pcm = static_cast<struct pcm *>(calloc(1, sizeof(struct pcm)));
    if (pcm == NULL) return NULL;
    Sim *s = new Sim();
    s->name = device;
    s->open_flags = flags;
    // /dev/null gives the handle a real descriptor for pcm_ready to report and pcm_close to close.
    // If the open fails, fd is -1 and pcm_ready returns 0.
    s->real_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    s->hw = NULL;
    s->sw = NULL;
    s->hw_set = s->sw_set = s->prepared = false;
    s->rate = s->channels = s->period_frames = s->periods = 0;
    std::string sig = ctl_string("signal", "tone");
    // Any other value, including an empty one, selects the tone.
    s->signal = sig == "silence"   ? SIGNAL_SILENCE
                : sig == "file"    ? SIGNAL_FILE
                : sig == "counter" ? SIGNAL_COUNTER
                                   : SIGNAL_TONE;
    s->tone_hz = static_cast<double>(handset_ctl_int(kComponent, "tone_hz", kDefaultToneHz));
    s->tone_level =
        static_cast<double>(handset_ctl_int(kComponent, "tone_level", kDefaultToneLevel));
    s->file_pos = 0;
    // The whole file is read at open in chunks of 4096 two-byte items. fread copies the bytes as
    // they are, in host order, and a trailing odd byte is dropped. An unreadable path leaves
    // file_samples empty.
    if (s->signal == SIGNAL_FILE) {
        std::string path = ctl_string("file", "");
        FILE *f = fopen(path.c_str(), "rb");
        if (f != NULL) {
            int16_t buf[4096];
            size_t n = 0;
            while ((n = fread(buf, sizeof buf[0], 4096, f)) > 0) {
                s->file_samples.insert(s->file_samples.end(), buf, buf + n);
            }
            fclose(f);
        } else {
            __android_log_print(ANDROID_LOG_WARN, kTag, "pcm_open(%s): cannot read %s, silence",
                                device, path.c_str());
        }
    }
    s->paced = handset_ctl_int(kComponent, "paced", 1) != 0;
    s->grant_period_frames = handset_ctl_int(kComponent, "period_frames", 0);
    s->frames_done = 0;
    s->start.tv_sec = 0;
    s->start.tv_nsec = 0;
    s->reads = 0;
    s->bytes = 0;
    pcm->fd = s->real_fd;
    pcm->flags = flags;
    pcm->priv = s;
    g_opened++;
    // The compare-exchange loop raises g_open_max to the new open count. If another thread raised
    // it meanwhile, max is reloaded and the loop stops once max is at least now.
    long now = ++g_open_now;
    long max = g_open_max.load();
    while (now > max && !g_open_max.compare_exchange_weak(max, now)) {
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "pcm_open(0x%x, %s): fd %d", flags, device,
                        pcm->fd);
    return pcm;
}

extern "C" int pcm_ready(struct pcm *pcm) {
    // A failed read with read_fail_fd can leave pcm->fd negative, after which this reports 0.
    if (pcm == NULL || handset_ctl_fails(kComponent, kTag, "ready")) return 0;
    return pcm->fd >= 0;
}

extern "C" int pcm_close(struct pcm *pcm) {
    if (pcm == NULL) return 0;
    Sim *s = sim_of(pcm);
    if (s != NULL) {
        // The state file is appended only while prepared. A hw or sw call after prepare clears
        // that flag, so no closing line is written.
        if (s->prepared) {
            std::string path = state_file(s);
            FILE *f = path.empty() ? NULL : fopen(path.c_str(), "a");
            if (f != NULL) {
                fprintf(f, "closed reads=%ld bytes=%lld\n", s->reads, s->bytes);
                fclose(f);
            }
        }
        // real_fd is closed rather than pcm->fd, which read_fail_fd may have replaced.
        if (s->real_fd >= 0) close(s->real_fd);
        MM_free(s->hw, __FILE__, __LINE__);
        MM_free(s->sw, __FILE__, __LINE__);
        delete s;
        // g_open_now drops only when a Sim was attached, matching the increment in pcm_open.
        g_open_now--;
    }
    free(pcm);
    return 0;
}

extern "C" int pcm_prepare(struct pcm *pcm) {
    if (pcm == NULL) return -EINVAL;
    Sim *s = sim_of(pcm);
    // A scripted failure returns before the state check and leaves prepared as it was.
    if (handset_ctl_fails(kComponent, kTag, "prepare")) return -EIO;
    if (!s->hw_set || !s->sw_set) return -EBADFD;
    s->prepared = true;
    // Restarting frames_done and start makes the counter begin at 0 and the tone at phase 0, and
    // pacing counts from now. The state file is truncated with "w", while close appends.
    s->frames_done = 0;
    clock_gettime(CLOCK_MONOTONIC, &s->start);
    std::string path = state_file(s);
    FILE *f = path.empty() ? NULL : fopen(path.c_str(), "w");
    if (f != NULL) {
        fprintf(f,
                "device=%s\nrate=%u\nchannels=%u\nformat=S16_LE\nperiod_frames=%u\nperiods=%u\n"
                "avail_min=%lu\nstart_threshold=%lu\nstop_threshold=%lu\npaced=%d\nsignal=%s\n",
                s->name.c_str(), s->rate, s->channels, s->period_frames, s->periods,
                static_cast<unsigned long>(s->sw->avail_min),
                static_cast<unsigned long>(s->sw->start_threshold),
                static_cast<unsigned long>(s->sw->stop_threshold), s->paced ? 1 : 0,
                s->signal == SIGNAL_TONE      ? "tone"
                : s->signal == SIGNAL_FILE    ? "file"
                : s->signal == SIGNAL_COUNTER ? "counter"
                                              : "silence");
        fclose(f);
    }
    return 0;
}

// The order is: prepared check, hold, scripted failure, then fill and pace. A failed read counts
// no bytes, leaves data untouched and keeps frames_done. Success returns 0, not a byte count.
extern "C" int pcm_read(struct pcm *pcm, void *data, unsigned count) {
    Busy busy;
    if (pcm == NULL || data == NULL) return -EINVAL;
    Sim *s = sim_of(pcm);
    if (!s->prepared) return -EBADFD;
    hold_while_scripted();
    if (handset_ctl_fails(kComponent, kTag, "read")) {
        char fdtext[32];
        // strtol with base 0 accepts "-1" or hex such as "0x10".
        if (handset_ctl_get(kComponent, "read_fail_fd", fdtext, sizeof fdtext)) {
            pcm->fd = static_cast<int>(strtol(fdtext, NULL, 0));
        }
        return -EIO;
    }
    fill(s, static_cast<uint8_t *>(data), count);
    // Filling before pacing means the call returns no earlier than the moment the frames just
    // delivered would have been captured.
    pace(s);
    s->reads++;
    s->bytes += count;
    g_reads++;
    g_bytes += count;
    return 0;
}

// Every mask becomes all ones, and every interval runs from 0 to ~0u with its flags cleared.
// choose_setup then picks mono, 8000 Hz, 1024-frame periods and 4 periods.
extern "C" void param_init(struct snd_pcm_hw_params *p) {
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    for (int n = SNDRV_PCM_HW_PARAM_FIRST_MASK; n <= SNDRV_PCM_HW_PARAM_LAST_MASK; n++) {
        memset(mask_of(p, n), 0xFF, sizeof(struct snd_mask));
    }
    for (int n = SNDRV_PCM_HW_PARAM_FIRST_INTERVAL; n <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL; n++) {
        interval_of(p, n)->min = 0;
        interval_of(p, n)->max = ~0u;
    }
    p->rmask = ~0u;
    p->info = ~0u;
}

// Keeps only the one bit. An out-of-range parameter or bit is ignored without error.
extern "C" void param_set_mask(struct snd_pcm_hw_params *p, int n, unsigned bit) {
    if (p == NULL || !is_mask(n) || bit >= SNDRV_MASK_MAX) return;
    struct snd_mask *m = mask_of(p, n);
    memset(m, 0, sizeof *m);
    m->bits[bit / 32] = 1u << (bit % 32);
}

extern "C" void param_set_int(struct snd_pcm_hw_params *p, int n, unsigned val) {
    if (p == NULL || !is_interval(n)) return;
    interval_exact(p, n, val);
}

// Only the minimum moves, and choose_setup takes the minimum as the request.
extern "C" void param_set_min(struct snd_pcm_hw_params *p, int n, unsigned val) {
    if (p == NULL || !is_interval(n)) return;
    interval_of(p, n)->min = val;
}

extern "C" int param_set_hw_refine(struct pcm *pcm, struct snd_pcm_hw_params *p) {
    if (pcm == NULL || p == NULL) return -EINVAL;
    // Only asks: the device's own set-up stays as it is.
    Sim probe = Sim();
    probe.grant_period_frames = sim_of(pcm)->grant_period_frames;
    const char *why = "";
    return choose_setup(&probe, p, &why) ? 0 : -EINVAL;
}

extern "C" int param_set_hw_params(struct pcm *pcm, struct snd_pcm_hw_params *p) {
    if (pcm == NULL || p == NULL) return -EINVAL;
    Sim *s = sim_of(pcm);
    // The block becomes the handle's: a different earlier block is freed here, and this one is
    // freed at pcm_close.
    if (s->hw != p) {
        MM_free(s->hw, __FILE__, __LINE__);
        s->hw = p;
    }
    // The snapshot is taken before the scripted failure and before write_back, so tests see what
    // was asked even when the call fails.
    s->asked = *p;
    s->asked_set = true;
    // Clearing first means any failure leaves the handle unset and unprepared, needing a
    // successful call and a new pcm_prepare.
    s->hw_set = false;
    s->prepared = false;
    if (handset_ctl_fails(kComponent, kTag, "hw_params")) return -EIO;
    const char *why = "";
    if (!choose_setup(s, p, &why)) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "hw_params: %s not supported", why);
        return -EINVAL;
    }
    write_back(s, p);
    s->hw_set = true;
    return 0;
}

extern "C" void param_dump(struct snd_pcm_hw_params *p) {
    // Every call is counted, even with a null block. Only the first 32 bits of the access and
    // format masks are logged.
    g_dumps++;
    if (p == NULL) return;
    struct snd_interval *r = interval_of(p, SNDRV_PCM_HW_PARAM_RATE);
    struct snd_interval *c = interval_of(p, SNDRV_PCM_HW_PARAM_CHANNELS);
    struct snd_interval *ps = interval_of(p, SNDRV_PCM_HW_PARAM_PERIOD_SIZE);
    struct snd_interval *pc = interval_of(p, SNDRV_PCM_HW_PARAM_PERIODS);
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "param_dump: access 0x%x format 0x%x rate %u-%u channels %u-%u "
                        "period %u-%u frames periods %u-%u",
                        mask_of(p, SNDRV_PCM_HW_PARAM_ACCESS)->bits[0],
                        mask_of(p, SNDRV_PCM_HW_PARAM_FORMAT)->bits[0], r->min, r->max, c->min,
                        c->max, ps->min, ps->max, pc->min, pc->max);
}

// Returns bytes, the minimum of BUFFER_BYTES; this is meaningful once write_back has pinned it,
// and is 0 on a fresh param_init block.
extern "C" unsigned pcm_buffer_size(struct snd_pcm_hw_params *p) {
    return p == NULL ? 0 : interval_of(p, SNDRV_PCM_HW_PARAM_BUFFER_BYTES)->min;
}

extern "C" unsigned pcm_period_size(struct snd_pcm_hw_params *p) {
    return p == NULL ? 0 : interval_of(p, SNDRV_PCM_HW_PARAM_PERIOD_BYTES)->min;
}

// The block is adopted like the hw block. It needs an accepted hw set-up, avail_min above 0 and
// stop_threshold at least avail_min: avail_min 1024 with stop 4096 passes, while stop 512 is
// refused. Apart from the checks, its fields only reach the state file.
extern "C" int param_set_sw_params(struct pcm *pcm, struct snd_pcm_sw_params *p) {
    if (pcm == NULL || p == NULL) return -EINVAL;
    Sim *s = sim_of(pcm);
    if (s->sw != p) {
        MM_free(s->sw, __FILE__, __LINE__);
        s->sw = p;
    }
    s->sw_set = false;
    s->prepared = false;
    if (handset_ctl_fails(kComponent, kTag, "sw_params")) return -EIO;
    if (!s->hw_set || p->avail_min == 0 || p->stop_threshold < p->avail_min ||
        p->tstamp_mode > SNDRV_PCM_TSTAMP_LAST) {
        return -EINVAL;
    }
    s->sw_set = true;
    return 0;
}

extern "C" const struct snd_pcm_hw_params *alsa_sim_hw_params(const struct pcm *pcm) {
    return pcm == NULL || pcm->priv == NULL ? NULL : sim_of(pcm)->hw;
}

extern "C" const struct snd_pcm_hw_params *alsa_sim_asked_hw_params(const struct pcm *pcm) {
    if (pcm == NULL || pcm->priv == NULL || !sim_of(pcm)->asked_set) return NULL;
    return &sim_of(pcm)->asked;
}

extern "C" unsigned alsa_sim_open_flags(const struct pcm *pcm) {
    return pcm == NULL || pcm->priv == NULL ? 0 : sim_of(pcm)->open_flags;
}

// Only the PCM_IN bit decides, so a handle opened without it reports playback.
extern "C" enum alsa_sim_direction alsa_sim_open_direction(const struct pcm *pcm) {
    return (alsa_sim_open_flags(pcm) & PCM_IN) != 0 ? ALSA_SIM_CAPTURE : ALSA_SIM_PLAYBACK;
}

extern "C" const struct snd_pcm_sw_params *alsa_sim_sw_params(const struct pcm *pcm) {
    return pcm == NULL || pcm->priv == NULL ? NULL : sim_of(pcm)->sw;
}

// out is dereferenced unchecked.
extern "C" void alsa_sim_get_counts(struct alsa_sim_counts *out) {
    out->opened = g_opened;
    out->open_now = g_open_now;
    out->open_max = g_open_max;
    out->reads = g_reads;
    out->bytes_read = g_bytes;
    out->dumps = g_dumps;
    out->reads_held = g_reads_held;
}

// g_open_now and g_reads_held are left as they are, since they describe live handles and parked
// reads; the high-water mark restarts from the handles open now.
extern "C" void alsa_sim_reset_counts(void) {
    g_opened = 0;
    g_open_max = g_open_now.load();
    g_reads = 0;
    g_bytes = 0;
    g_dumps = 0;
}
