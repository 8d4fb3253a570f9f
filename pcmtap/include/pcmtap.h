/*
 * libpcmtap: audio capture for the MirrorLink server application.
 *
 * Java loads the library and calls the native methods of
 * com.kestrovale.mirrorlink.MirrorLinkNativeAudioCapture (and inputInt of
 * MirrorLinkAudioCapture). startCapture starts one capture thread that reads
 * "hw:0,8" (48000 Hz, 2 channels, 16-bit) and streams it to 127.0.0.1:<port>,
 * unchanged (payload type 99) or converted to 8000 Hz mono 16-bit samples
 * (payload type 0). The control methods may be called from any Java thread at
 * any time; startCapture calls are serialised among themselves.
 */
#ifndef PCMTAP_H
#define PCMTAP_H

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "Test102text" as a new Java string (NewStringUTF's result). */
JNIEXPORT jstring JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_read(JNIEnv *env, jobject obj);
/* The argument unchanged. */
JNIEXPORT jint JNICALL Java_com_kestrovale_mirrorlink_MirrorLinkAudioCapture_inputInt(JNIEnv *env,
                                                                                      jobject obj,
                                                                                      jint value);
/* 0, or the thread-creation error number. Waits for a stopping capture to end. */
JNIEXPORT jint JNICALL Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_startCapture(
    JNIEnv *env, jobject obj, jint port);
/* Asks the capture to end (it ends after its current read and send); 0. */
JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_stopCapture(JNIEnv *env, jobject obj);
/* 1 while a capture is wanted, else 0. */
JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_getStatus(JNIEnv *env, jobject obj);
/* 0: the next capture sends 8 kHz mono 16-bit samples; any other value: raw PCM (99). */
JNIEXPORT void JNICALL Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_setPayloadType(
    JNIEnv *env, jobject obj, jint type);
/* Resampling self-tests on the test application's files; always 0. */
JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo8bit(JNIEnv *env,
                                                                               jobject obj);
JNIEXPORT jint JNICALL
Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo16bit(JNIEnv *env,
                                                                                jobject obj);

/*
 * Sends len bytes to the stream socket fd (a connected socket: it is written
 * with send(..., MSG_NOSIGNAL), so a closed peer never raises SIGPIPE). A
 * partial write is continued while a capture is wanted and dropped after a
 * stop; a failed or empty write is logged and the rest dropped.
 */
void send_packet(int32_t fd, const void *data, int32_t len);

#ifdef __cplusplus
}
#endif

#endif
