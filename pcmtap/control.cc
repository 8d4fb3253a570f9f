// The face the library shows to Java: the native methods and the four
// library-wide words they share with the capture thread.
#include <android/log.h>
#include <errno.h>
#include <jni.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "pcmtap_internal.h"

std::atomic<int32_t> captureState{0};
std::atomic<int32_t> capturePort{0};
std::atomic<int32_t> payloadType{PAYLOAD_TYPE_RAW};
std::atomic<pthread_t> captureThread{};

namespace {

const char kReadText[] = "Test102text";

// How long a restart waits for the previous capture thread to end. A thread
// that has been asked to stop ends within its current read (one period, 10
// ms) and its current write, which the send time-out (1 s) ends, so a healthy
// thread is done well within 2 s; one that takes longer is stuck in a read of
// a device that stopped answering. Past 2 s the start gives up, so that the
// Java thread calling it gets its answer well before the handset's 5 s limit
// for an application to respond to input.
const long kRestartWaitMs = 2000;
const long kMsPerSec = 1000;
const long kNsPerMs = 1000000;
const long kNsPerSec = 1000000000;

// Serialises startCapture calls, and guards whether the last capture thread
// still has to be reclaimed and whether it has finished its work.
pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;
// Signalled (under g_start_lock) when a capture thread has finished its work;
// timed on the monotonic clock, so that a change of the wall clock neither
// cuts a restart's wait short nor stretches it.
pthread_cond_t g_thread_ended;
pthread_once_t g_thread_ended_once = PTHREAD_ONCE_INIT;
bool g_thread_pending = false;
bool g_thread_done = false;

void init_thread_ended() {
    pthread_condattr_t attr;

    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_thread_ended, &attr);
    pthread_condattr_destroy(&attr);
}

// The capture thread: its body, then word to a restart that waits for it.
void *run_capture_thread(void *arg) {
    void *result = capture_thread_main(arg);

    pthread_mutex_lock(&g_start_lock);
    g_thread_done = true;
    pthread_cond_broadcast(&g_thread_ended);
    pthread_mutex_unlock(&g_start_lock);
    return result;
}

// Reclaims the last capture thread once it has finished its work (its join
// then returns at once); nothing when there is none or it still runs.
void reclaim_ended_locked() {
    if (g_thread_pending && g_thread_done) {
        pthread_join(captureThread.load(std::memory_order_relaxed), NULL);
        g_thread_pending = false;
    }
}

struct timespec restart_deadline() {
    struct timespec deadline;

    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kRestartWaitMs / kMsPerSec;
    deadline.tv_nsec += (kRestartWaitMs % kMsPerSec) * kNsPerMs;
    if (deadline.tv_nsec >= kNsPerSec) {
        deadline.tv_sec++;
        deadline.tv_nsec -= kNsPerSec;
    }
    return deadline;
}

}  // namespace

void pcmtap_join_capture_thread(void) {
    pthread_once(&g_thread_ended_once, init_thread_ended);
    pthread_mutex_lock(&g_start_lock);
    while (g_thread_pending && !g_thread_done) pthread_cond_wait(&g_thread_ended, &g_start_lock);
    reclaim_ended_locked();
    pthread_mutex_unlock(&g_start_lock);
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_read(JNIEnv *env, jobject) {
    return env->NewStringUTF(kReadText);
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkAudioCapture_inputInt(JNIEnv *, jobject, jint value) {
    return value;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_startCapture(JNIEnv *, jobject,
                                                                         jint port) {
    // The stream mode the caller chose before this call, even if a stopping
    // capture puts the default back while this start waits for it.
    int32_t wanted_type = payloadType.load(std::memory_order_relaxed);
    pthread_t thread = pthread_t();
    struct timespec deadline;
    int rc = 0;

    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "startCapture \n");
    pthread_once(&g_thread_ended_once, init_thread_ended);
    pthread_mutex_lock(&g_start_lock);
    // One capture thread at a time: the previous one has been asked to stop
    // (or has failed) and still holds the device and the socket until it ends.
    // The wait lets go of the lock, so another start may claim the capture
    // meanwhile: that one is then the capture already started.
    deadline = restart_deadline();
    while (captureState.load(std::memory_order_relaxed) == 0 && g_thread_pending &&
           !g_thread_done) {
        if (pthread_cond_timedwait(&g_thread_ended, &g_start_lock, &deadline) == ETIMEDOUT) break;
    }
    if (captureState.load(std::memory_order_relaxed) != 0) {
        __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "already pcm capture started \n");
        goto out_unlock;
    }
    if (g_thread_pending && !g_thread_done) {
        // Still inside a read that does not return: refused as a thread that
        // cannot be created is, and a start after that thread ends works.
        rc = EBUSY;
        goto out_unlock;
    }
    if (g_thread_pending) {
        reclaim_ended_locked();
        payloadType.store(wanted_type, std::memory_order_relaxed);
    }
    captureState.store(1, std::memory_order_relaxed);
    capturePort.store(port, std::memory_order_relaxed);
    g_thread_done = false;
    rc = pthread_create(&thread, NULL, run_capture_thread, NULL);
    if (rc != 0) {
        captureState.store(0, std::memory_order_relaxed);
        goto out_unlock;
    }
    captureThread.store(thread, std::memory_order_relaxed);
    g_thread_pending = true;
out_unlock:
    pthread_mutex_unlock(&g_start_lock);
    return rc;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_stopCapture(JNIEnv *, jobject) {
    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "stopCapture \n");
    captureState.store(0, std::memory_order_relaxed);
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_getStatus(JNIEnv *, jobject) {
    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "get status. captureStatus : %d \n",
                        captureState.load(std::memory_order_relaxed));
    return captureState.load(std::memory_order_relaxed);
}

extern "C" JNIEXPORT void JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_setPayloadType(JNIEnv *, jobject,
                                                                           jint type) {
    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "get status. setPayloadType : %d \n",
                        type);
    payloadType.store(type != 0 ? PAYLOAD_TYPE_RAW : PAYLOAD_TYPE_CONVERTED,
                      std::memory_order_relaxed);
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo8bit(JNIEnv *, jobject) {
    run_resample_test(SELFTEST_DIR, 8);
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo16bit(JNIEnv *, jobject) {
    run_resample_test(SELFTEST_DIR, 16);
    return 0;
}
