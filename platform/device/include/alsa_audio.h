/*
 * libalsa-intf: the vendor's PCM library (host stand-in header).
 *
 * A PCM handle is opened by name ("hw:0,8"), configured with the kernel's
 * ALSA parameter blocks (struct snd_pcm_hw_params / snd_pcm_sw_params from
 * <sound/asound.h>, filled by the caller with the param_* helpers) and read
 * one period at a time.
 *
 * Ownership: param_set_hw_params and param_set_sw_params take over the block
 * they are given, whether they succeed or fail; the library keeps it with the
 * handle and releases it with MM_free when the handle is closed. The caller
 * allocates blocks with MM_malloc and never releases one it has handed over.
 *
 * Lengths: pcm_buffer_size and pcm_period_size give bytes; pcm_read counts
 * bytes. A handle is used by one thread at a time.
 */
#ifndef ALSA_AUDIO_H
#define ALSA_AUDIO_H

#include <sound/asound.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of pcm_open and of the handle. */
#define PCM_OUT 0x00000000u
#define PCM_IN 0x10000000u
#define PCM_MMAP 0x00010000u
#define PCM_MONO 0x01000000u

/*
 * The handle. The 32-bit words up to offset 44 are at the same byte offsets
 * on every ABI; callers read and write them directly. The rest belongs to the
 * library.
 */
struct pcm {
    int fd;                /* 0: device descriptor, > 0 while healthy */
    uint32_t reserved0;    /* 4: private */
    uint32_t rate;         /* 8: frames per second */
    uint32_t channels;     /* 12 */
    uint32_t flags;        /* 16: PCM_* */
    uint32_t reserved1[3]; /* 20..31: private */
    uint32_t buffer_size;  /* 32: bytes once set up */
    uint32_t period_size;  /* 36: frames asked for; bytes once set up */
    uint32_t period_cnt;   /* 40 */
    uint32_t reserved2;    /* 44: private */
    void *priv;            /* library state */
};

struct pcm *pcm_open(unsigned flags, const char *device);
int pcm_ready(struct pcm *pcm); /* non-zero = usable */
int pcm_close(struct pcm *pcm); /* accepts NULL */
int pcm_prepare(struct pcm *pcm);
int pcm_read(struct pcm *pcm, void *data, unsigned count); /* 0 = ok */

void param_init(struct snd_pcm_hw_params *p);
void param_set_mask(struct snd_pcm_hw_params *p, int n, unsigned bit);
void param_set_int(struct snd_pcm_hw_params *p, int n, unsigned val);
void param_set_min(struct snd_pcm_hw_params *p, int n, unsigned val);
int param_set_hw_refine(struct pcm *pcm, struct snd_pcm_hw_params *p);
int param_set_hw_params(struct pcm *pcm, struct snd_pcm_hw_params *p);
void param_dump(struct snd_pcm_hw_params *p);
unsigned pcm_buffer_size(struct snd_pcm_hw_params *p); /* bytes */
unsigned pcm_period_size(struct snd_pcm_hw_params *p); /* bytes */
int param_set_sw_params(struct pcm *pcm, struct snd_pcm_sw_params *p);

#ifdef __cplusplus
}
#endif

#endif
