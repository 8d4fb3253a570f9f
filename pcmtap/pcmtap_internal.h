/*
 * Inside libpcmtap: the library-wide capture words and the routines that the
 * control interface, the capture thread, the conversion and the self-tests
 * share. Not exported.
 */
#ifndef PCMTAP_INTERNAL_H
#define PCMTAP_INTERNAL_H

#include <pthread.h>
#include <speex/speex_resampler.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "alsa_audio.h"
#include "pcmtap.h"

#define PCMTAP_LOG_TAG "MirrorLinkNativeAudioCapture"

/* Stream modes (payloadType). */
#define PAYLOAD_TYPE_CONVERTED 0
#define PAYLOAD_TYPE_RAW 99

/* The capture device. */
#define CAPTURE_DEVICE_NAME "hw:0,8"
#define CAPTURE_OPEN_FLAGS PCM_IN
#define CAPTURE_RATE 48000u
#define CAPTURE_CHANNELS 2u
#define CAPTURE_PERIOD_FRAMES 480u
#define CAPTURE_PERIODS 32u

/* The resampler: one channel, 48000 Hz in, 8000 Hz out, lowest quality. */
#define RESAMPLER_CHANNELS 1
#define RESAMPLER_IN_RATE 48000
#define RESAMPLER_OUT_RATE 8000
#define RESAMPLER_QUALITY 0

/* The self-tests' files. */
#define SELFTEST_DIR "/data/data/com.kestrovale.mirrorlink.system.test/files/"
#define WAV_HEADER_SIZE 44

/*
 * The four library-wide words, shared without a lock between the Java
 * threads and the capture thread; each is read and written whole (relaxed).
 * captureState: 1 while a capture is wanted. capturePort: the port of the
 * last accepted start. payloadType: PAYLOAD_TYPE_*. captureThread: the last
 * capture thread created.
 */
extern std::atomic<int32_t> captureState;
extern std::atomic<int32_t> capturePort;
extern std::atomic<int32_t> payloadType;
extern std::atomic<pthread_t> captureThread;

/* Waits for the last capture thread to end and reclaims it (nothing when
 * there is none). The next startCapture does the same, but waits at most 2 s:
 * past that it returns EBUSY and leaves the library idle. */
void pcmtap_join_capture_thread(void);

/* Opens and sets up "hw:0,8" for capture; the ready handle, or NULL (nothing
 * held). The handle's period_size and buffer_size are bytes afterwards. */
struct pcm *open_capture_device(void);

/* Body of the capture thread; arg unused. Ends with 0 after a stop, (void *)-1
 * after a failure; always leaves captureState 0 and payloadType 99. */
void *capture_thread_main(void *arg);

/* The 48000 -> 8000 Hz resampler state, or NULL (logged). */
SpeexResamplerState *create_resampler(void);

/*
 * Resamples in_count 16-bit values of in (interleaved stereo given as one
 * channel) into work (capacity *work_count values; on return the count
 * produced), then turns each pair of work values into one 16-bit
 * little-endian sample in out. *out_len receives the bytes written. 0 or -1.
 */
int convertPcm16bit48KhStereoTo16bit8KhMono(SpeexResamplerState *st, const int16_t *in,
                                            uint32_t in_count, int16_t *work, uint32_t *work_count,
                                            uint8_t *out, int32_t *out_len);
/* As above with unsigned 8-bit samples (zero level 128); the bytes written,
 * 0 after any failure. */
int convertPcm16bit48KhStereoTo8bit8KhMono(SpeexResamplerState *st, const int16_t *in,
                                           uint32_t in_count, int16_t *work, uint32_t *work_count,
                                           uint8_t *out);

/* The sample steps: floor(n/2) outputs from n work values. 0, or -1 when n is 0. */
int change_pcm_32to16_nonMemAlloc(const int16_t *work, uint32_t n, uint8_t *out);
int change_pcm_32to8_nonMemAlloc(const int16_t *work, uint32_t n, uint8_t *out);

/* The 44-byte RIFF/WAVE header, written with one fwrite; its item count. */
size_t write_wav_header(FILE *file, uint32_t channels, uint32_t sample_rate,
                        uint32_t bits_per_sample, int32_t data_size);

/* One self-test on the files of dir (ending in '/'): bits 16 or 8. */
void run_resample_test(const char *dir, int bits);

#endif
