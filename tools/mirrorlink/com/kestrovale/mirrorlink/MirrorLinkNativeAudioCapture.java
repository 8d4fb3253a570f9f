package com.kestrovale.mirrorlink;

/**
 * The native audio capture of libpcmtap. startCapture streams "hw:0,8" to a
 * listener on 127.0.0.1 at the given port: raw 48000 Hz stereo 16-bit PCM
 * (payload type 99, the default) or 8000 Hz mono 16-bit samples (payload type
 * 0, chosen anew before every start). getStatus is 1 while a capture runs.
 */
public final class MirrorLinkNativeAudioCapture {
    static {
        System.loadLibrary("pcmtap");
    }

    private MirrorLinkNativeAudioCapture() {}

    /** "Test102text". */
    public static native String read();

    /** 0, or the error number of a failed thread creation. */
    public static native int startCapture(int port);

    /** Asks the capture to end; always 0. */
    public static native int stopCapture();

    /** 1 while a capture is wanted, else 0. */
    public static native int getStatus();

    /** 0: converted narrow-band stream for the next capture; any other value: raw PCM. */
    public static native void setPayloadType(int type);

    /** Resampling self-tests on the test application's files; always 0. */
    public static native int testResampleTo8bit();

    public static native int testResampleTo16bit();
}
