package com.kestrovale.mirrorlink.tools;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * A 16-bit PCM WAV file written as the stream arrives: the 44-byte header
 * first, with its two sizes filled in by finish(). Only whole frames are
 * written; the bytes of a frame still incomplete wait for the next write.
 * Memory stays the same for a recording of any length.
 */
final class WavFile implements AutoCloseable {
    static final int HEADER_BYTES = 44;
    private static final int BITS = 16;
    private static final int STAGE_BYTES = 65536;
    /** The RIFF size (data + 36) must fit in 32 bits. */
    private static final long RIFF_MAX = 0xFFFFFFFFL;

    private final RandomAccessFile file;
    private final int frameBytes;
    private final long maxData;
    private byte[] stage = new byte[STAGE_BYTES];
    private int carried;
    private long dataBytes;
    private int peak;
    private boolean full;

    private WavFile(RandomAccessFile file, int channels, int rate) throws IOException {
        this.file = file;
        this.frameBytes = channels * BITS / 8;
        this.maxData = (RIFF_MAX - 36) / frameBytes * frameBytes;
        file.setLength(0);
        file.write(header(channels, rate, 0));
    }

    /** Creates (or truncates) path and writes the header; fails as the file system does. */
    static WavFile create(String path, int channels, int rate) throws IOException {
        RandomAccessFile f = new RandomAccessFile(path, "rw");
        try {
            return new WavFile(f, channels, rate);
        } catch (IOException e) {
            f.close();
            throw e;
        }
    }

    /**
     * Appends the whole frames among the bytes given so far. Returns false once
     * the file holds as much as a WAV file can; later bytes are not written.
     */
    boolean write(byte[] b, int off, int len) throws IOException {
        if (carried + len > stage.length) {
            byte[] bigger = new byte[carried + len];
            System.arraycopy(stage, 0, bigger, 0, carried);
            stage = bigger;
        }
        System.arraycopy(b, off, stage, carried, len);
        int total = carried + len;
        int whole = total / frameBytes * frameBytes;
        if (whole > maxData - dataBytes) {
            whole = (int) (maxData - dataBytes);
            full = true;
        }
        for (int i = 0; i + 1 < whole; i += 2) {
            int v = Math.abs((short) ((stage[i] & 0xFF) | (stage[i + 1] << 8)));
            if (v > peak)
                peak = v;
        }
        file.write(stage, 0, whole);
        dataBytes += whole;
        carried = full ? 0 : total - whole;
        System.arraycopy(stage, whole, stage, 0, carried);
        return !full;
    }

    long dataBytes() {
        return dataBytes;
    }

    /** Bytes of an incomplete last frame, which the file leaves out. */
    int pendingBytes() {
        return carried;
    }

    /** The largest sample magnitude written since the last call (0..32768). */
    int takePeak() {
        int p = peak;
        peak = 0;
        return p;
    }

    /** Fills in the sizes of the header. */
    void finish() throws IOException {
        byte[] b = new byte[4];
        file.seek(4);
        file.write(le32(b, dataBytes + 36));
        file.seek(40);
        file.write(le32(b, dataBytes));
    }

    @Override
    public void close() throws IOException {
        file.close();
    }

    private static byte[] le32(byte[] b, long v) {
        ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN).putInt((int) v);
        return b;
    }

    private static byte[] header(int channels, int rate, int size) {
        ByteBuffer b = ByteBuffer.allocate(HEADER_BYTES).order(ByteOrder.LITTLE_ENDIAN);
        b.put("RIFF".getBytes(StandardCharsets.US_ASCII)).putInt(size + 36);
        b.put("WAVE".getBytes(StandardCharsets.US_ASCII));
        b.put("fmt ".getBytes(StandardCharsets.US_ASCII)).putInt(16).putShort((short) 1);
        b.putShort((short) channels).putInt(rate).putInt(rate * channels * BITS / 8);
        b.putShort((short) (channels * BITS / 8)).putShort((short) BITS);
        b.put("data".getBytes(StandardCharsets.US_ASCII)).putInt(size);
        return b.array();
    }
}
