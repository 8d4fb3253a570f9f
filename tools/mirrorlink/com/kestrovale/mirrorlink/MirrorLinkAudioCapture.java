package com.kestrovale.mirrorlink;

/** The second class with a native method of libpcmtap. */
public final class MirrorLinkAudioCapture {
    static {
        System.loadLibrary("pcmtap");
    }

    private MirrorLinkAudioCapture() {}

    /** The argument unchanged. */
    public static native int inputInt(int value);
}
