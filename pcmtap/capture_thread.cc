// The capture thread: sets up the device, connects to the application's
// loopback listener and streams one period at a time until the capture is no
// longer wanted. It owns the device, the socket, the buffers and the
// resampler, and releases them all before it ends.
#include <android/log.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <speex/speex_resampler.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "alsa_audio.h"
#include "mmosal_malloc.h"
#include "pcmtap_internal.h"

namespace {

const uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
const int32_t kPortMask = 0xFFFF;
// A listener that stops reading without closing must not hold the thread in a
// write for ever (a stop, and the next start that waits for this thread,
// would never complete): a write that cannot go on for this long returns, and
// is given up once the capture is no longer wanted.
const time_t kSendTimeoutSeconds = 1;

bool capture_wanted() { return captureState.load(std::memory_order_relaxed) == 1; }

void log_send_failure() {
    __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG,
                        "fail of send socket. captureState : %d \n",
                        captureState.load(std::memory_order_relaxed));
}

// Whether a write came back without sending anything only because it was
// interrupted by a signal or ran into the send time-out: the same bytes may
// be offered again. With a send time-out on the socket, Linux does not restart
// an interrupted write even for a handler installed with SA_RESTART.
bool is_transient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// One write as the stream sees it: an interrupted or timed-out attempt is
// repeated, silently, for as long as the capture is wanted, so that a period
// is never cut short by a signal or a slow reader. Once the capture is no
// longer wanted the attempt ends as it came back (within the time-out).
ssize_t send_whole_attempt(int32_t fd, const uint8_t *bytes, int32_t len) {
    ssize_t sent = -1;
    int err = 0;

    for (;;) {
        sent = send(fd, bytes, static_cast<size_t>(len), MSG_NOSIGNAL);
        err = errno;
        if (sent >= 0 || !is_transient(err) || !capture_wanted()) return sent;
    }
}

void set_send_timeout(int sock) {
    struct timeval timeout = {kSendTimeoutSeconds, 0};

    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

extern "C" void send_packet(int32_t fd, const void *data, int32_t len) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    ssize_t sent = 0;
    int32_t remainder = 0;
    int32_t offset = 0;

    // A negative length is nothing to send; treated like an empty write.
    sent = len < 0 ? 0 : send_whole_attempt(fd, bytes, len);
    if (sent <= 0) {
        log_send_failure();
        return;
    }
    remainder = len - static_cast<int32_t>(sent);
    offset = static_cast<int32_t>(sent);
    while (capture_wanted() && remainder > 0) {
        __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG, "retrySize : %d \n", remainder);
        sent = send_whole_attempt(fd, bytes + offset, remainder);
        __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG, "sent retry packet size : %d \n",
                            static_cast<int>(sent));
        if (sent <= 0) {
            log_send_failure();
            return;
        }
        remainder -= static_cast<int32_t>(sent);
        offset += static_cast<int32_t>(sent);
    }
}

void *capture_thread_main(void *) {
    struct pcm *pcm = NULL;
    uint8_t *m_pAudioDataBfr = NULL;
    int sock = -1;
    int16_t *pOutResampledDataBuf = NULL;
    uint8_t *pOut8bitDataBuf = NULL;
    SpeexResamplerState *resampler = NULL;
    uint32_t period = 0;
    uint32_t resampledCount = 0;
    int32_t sendLength = 0;
    bool failed = false;
    struct sockaddr_in addr;

    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "start audio capture thread \n");
    pcm = open_capture_device();
    if (pcm == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : setup is fail ");
        failed = true;
        goto out_release_device;
    }
    // The period of the first set-up sizes every buffer for the whole capture.
    period = pcm->period_size;
    m_pAudioDataBfr = static_cast<uint8_t *>(MM_malloc(period, __FILE__, __LINE__));
    if (m_pAudioDataBfr == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : m_pAudioDataBfr is null ");
        failed = true;
        goto out_release_device;
    }

    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : socket open");
        failed = true;
    }
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port =
        htons(static_cast<uint16_t>(capturePort.load(std::memory_order_relaxed) & kPortMask));
    addr.sin_addr.s_addr = htonl(kLoopbackAddress);
    // Deliberate: a failed socket (-1) is connected too, so that the log holds
    // "socket open" then "socket connect", the pair log readers look for.
    // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): sock may be -1
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : socket connect");
        failed = true;
        goto out_close_socket;
    }
    // Unreachable while a connect on -1 fails; kept so no capture runs without a socket.
    if (failed) goto out_close_socket;
    // Only the writes get the time-out: connect waits as long as it needs (a
    // listener whose accept queue is briefly full is not a failure).
    set_send_timeout(sock);

    resampledCount = period;
    sendLength = 0;
    if (payloadType.load(std::memory_order_relaxed) == PAYLOAD_TYPE_CONVERTED) {
        pOutResampledDataBuf = static_cast<int16_t *>(malloc(period));
        pOut8bitDataBuf = static_cast<uint8_t *>(malloc(period));
        resampler = create_resampler();
        if (pOutResampledDataBuf == NULL || pOut8bitDataBuf == NULL || resampler == NULL) {
            __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                                "FAIL : pOutResampledDataBuf or pOut8bitDataBuf is NULL");
            failed = true;
        }
    }

    while (capture_wanted() && !failed) {
        if (pcm_read(pcm, m_pAudioDataBfr, period) != 0) {
            __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG,
                                "pcm read failed. Retry start!! \n");
            if (pcm->fd > 0) {
                pcm_close(pcm);
                pcm = open_capture_device();
                if (pcm == NULL) {
                    __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAILED. pcm setup \n");
                    failed = true;
                    break;
                }
            }
            continue;
        }
        if (payloadType.load(std::memory_order_relaxed) == PAYLOAD_TYPE_CONVERTED) {
            // The work buffer's real capacity, whatever the last period produced.
            resampledCount = period / sizeof(int16_t);
            convertPcm16bit48KhStereoTo16bit8KhMono(
                resampler, reinterpret_cast<const int16_t *>(m_pAudioDataBfr),
                period / sizeof(int16_t), pOutResampledDataBuf, &resampledCount, pOut8bitDataBuf,
                &sendLength);
            send_packet(sock, pOut8bitDataBuf, sendLength);
        } else {
            send_packet(sock, m_pAudioDataBfr, static_cast<int32_t>(period));
        }
    }

    free(pOutResampledDataBuf);
    free(pOut8bitDataBuf);
    if (resampler != NULL) speex_resampler_destroy(resampler);
out_close_socket:
    if (sock >= 0) close(sock);
out_release_device:
    if (pcm != NULL) pcm_close(pcm);
    if (m_pAudioDataBfr != NULL) MM_free(m_pAudioDataBfr, __FILE__, __LINE__);

    captureState.store(0, std::memory_order_relaxed);
    payloadType.store(PAYLOAD_TYPE_RAW, std::memory_order_relaxed);
    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "end audio capture thread \n");
    return failed ? reinterpret_cast<void *>(static_cast<intptr_t>(-1)) : NULL;
}
