// The face the library shows to Java: the native methods and the four
// library-wide words they share with the capture thread.
#include <android/log.h>
#include <jni.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "pcmtap_internal.h"

std::atomic<int32_t> captureState{0};
std::atomic<int32_t> capturePort{0};
std::atomic<int32_t> payloadType{PAYLOAD_TYPE_RAW};
std::atomic<pthread_t> captureThread{};

namespace {

const char kReadText[] = "Test102text";

// Serialises startCapture calls, and guards whether the last capture thread
// still has to be reclaimed.
pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_thread_pending = false;

void join_pending_locked() {
    if (g_thread_pending) {
        pthread_join(captureThread.load(std::memory_order_relaxed), NULL);
        g_thread_pending = false;
    }
}

}  // namespace

void pcmtap_join_capture_thread(void) {
    pthread_mutex_lock(&g_start_lock);
    join_pending_locked();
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
    int rc = 0;

    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "startCapture \n");
    pthread_mutex_lock(&g_start_lock);
    if (captureState.load(std::memory_order_relaxed) != 0) {
        __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "already pcm capture started \n");
        goto out_unlock;
    }
    // One capture thread at a time: the previous one has been asked to stop
    // (or has failed) and still holds the device and the socket until it ends.
    if (g_thread_pending) {
        join_pending_locked();
        payloadType.store(wanted_type, std::memory_order_relaxed);
    }
    captureState.store(1, std::memory_order_relaxed);
    capturePort.store(port, std::memory_order_relaxed);
    rc = pthread_create(&thread, NULL, capture_thread_main, NULL);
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
