/*
 * Host-only inspection of the simulated PCM devices and the MM allocator, for
 * in-process tests and benchmarks. Not part of the device library.
 */
#ifndef ALSA_SIM_H
#define ALSA_SIM_H

#include "alsa_audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter blocks the handle has taken over, or NULL. */
const struct snd_pcm_hw_params *alsa_sim_hw_params(const struct pcm *pcm);
const struct snd_pcm_sw_params *alsa_sim_sw_params(const struct pcm *pcm);
/* The hardware block as it was handed to param_set_hw_params (what the caller
 * asked for, before the device filled in its choice), or NULL. */
const struct snd_pcm_hw_params *alsa_sim_asked_hw_params(const struct pcm *pcm);

/* What pcm_open was given for the handle: its flags, and the direction they
 * chose (PCM_IN: capture, else playback). They stay as they were given when
 * the caller changes the handle's own flags word afterwards. */
enum alsa_sim_direction { ALSA_SIM_PLAYBACK, ALSA_SIM_CAPTURE };
unsigned alsa_sim_open_flags(const struct pcm *pcm);
enum alsa_sim_direction alsa_sim_open_direction(const struct pcm *pcm);

/* Process-wide counts since load (or the last reset): handles opened by
 * pcm_open, handles still open, the most open at once, successful reads,
 * bytes read, param_dump calls; and, whatever the reset, the reads that
 * read_hold holds now. */
struct alsa_sim_counts {
    long opened;
    long open_now;
    long open_max;
    long reads;
    long long bytes_read;
    long dumps;
    long reads_held;
};
void alsa_sim_get_counts(struct alsa_sim_counts *out);
void alsa_sim_reset_counts(void);

/* Non-zero on a thread while it runs inside pcm_read, so that a benchmark can
 * tell the simulated device's own work from its caller's. */
extern __thread int alsa_sim_busy;

#ifdef __cplusplus
}
#endif

#endif
