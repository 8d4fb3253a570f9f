package com.kestrovale.mirrorlink.tools;

import com.kestrovale.mirrorlink.MirrorLinkNativeAudioCapture;
import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * A small client of libpcmtap, as the MirrorLink server application uses it:
 * listens on a loopback port, sets the payload type, starts a capture,
 * records N seconds of the stream to a WAV file, stops, and reports what it
 * received. Also runs the two resampling self-tests.
 *
 * <pre>
 * MirrorLinkRecorder record [--payload 0|99] [--seconds N] [--port P] OUT.wav
 * MirrorLinkRecorder selftest 16|8
 * </pre>
 *
 * Exit status: 0 done, 1 the capture delivered nothing or failed, 2 bad usage.
 */
public final class MirrorLinkRecorder {
    private static final int RAW_RATE = 48000;
    private static final int RAW_CHANNELS = 2;
    private static final int NARROW_RATE = 8000;
    private static final int NARROW_CHANNELS = 1;
    private static final int BITS = 16;
    private static final int ACCEPT_POLL_MS = 200;
    private static final int ACCEPT_LIMIT_MS = 10000;
    private static final int DRAIN_LIMIT_MS = 5000;
    private static final int CLEANUP_GRACE_MS = 100;

    private MirrorLinkRecorder() {}

    private static void usage() {
        System.err.println("usage: MirrorLinkRecorder record [--payload 0|99] [--seconds N]"
                + " [--port P] OUT.wav");
        System.err.println("       MirrorLinkRecorder selftest 16|8");
        System.exit(2);
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) usage();
        if (args[0].equals("selftest")) {
            if (args.length != 2 || !(args[1].equals("16") || args[1].equals("8"))) usage();
            int rc = args[1].equals("16") ? MirrorLinkNativeAudioCapture.testResampleTo16bit()
                                          : MirrorLinkNativeAudioCapture.testResampleTo8bit();
            System.out.println("testResampleTo" + args[1] + "bit returned " + rc);
            return;
        }
        if (!args[0].equals("record")) usage();
        int payload = 99;
        double seconds = 5;
        int port = 0;
        String out = null;
        try {
            for (int i = 1; i < args.length; i++) {
                switch (args[i]) {
                    case "--payload": payload = Integer.parseInt(args[++i]); break;
                    case "--seconds": seconds = Double.parseDouble(args[++i]); break;
                    case "--port": port = Integer.parseInt(args[++i]); break;
                    default:
                        if (args[i].startsWith("--") || out != null) usage();
                        out = args[i];
                }
            }
        } catch (NumberFormatException | ArrayIndexOutOfBoundsException e) {
            usage();
        }
        if (out == null || (payload != 0 && payload != 99) || !(seconds > 0) || port < 0
                || port > 65535) {
            usage();
        }
        System.exit(record(payload, seconds, port, out));
    }

    private static int record(int payload, double seconds, int port, String out)
            throws IOException, InterruptedException {
        boolean narrow = payload == 0;
        int rate = narrow ? NARROW_RATE : RAW_RATE;
        int channels = narrow ? NARROW_CHANNELS : RAW_CHANNELS;
        long bytesPerSecond = (long) rate * channels * BITS / 8;
        // Whole frames only: a WAV file's data is a multiple of its block alignment.
        long wanted = (long) (seconds * rate) * channels * BITS / 8;
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        int reads = 0;
        long started = System.nanoTime();

        try (ServerSocket server = new ServerSocket(port, 1, InetAddress.getLoopbackAddress())) {
            server.setSoTimeout(ACCEPT_POLL_MS);
            System.out.printf("listening on 127.0.0.1:%d, payload type %d (%s)%n",
                    server.getLocalPort(), payload,
                    narrow ? "8000 Hz mono 16-bit" : "48000 Hz stereo 16-bit");
            MirrorLinkNativeAudioCapture.setPayloadType(payload);
            int rc = MirrorLinkNativeAudioCapture.startCapture(server.getLocalPort());
            if (rc != 0) {
                System.out.println("startCapture failed: " + rc);
                return 1;
            }
            Socket conn = null;
            long waited = 0;
            while (conn == null) {
                try {
                    conn = server.accept();
                } catch (SocketTimeoutException e) {
                    waited += ACCEPT_POLL_MS;
                    if (MirrorLinkNativeAudioCapture.getStatus() == 0 || waited >= ACCEPT_LIMIT_MS) {
                        MirrorLinkNativeAudioCapture.stopCapture();
                        System.out.println("the capture never connected (see the log)");
                        return 1;
                    }
                }
            }
            try (Socket c = conn; InputStream in = c.getInputStream()) {
                byte[] buf = new byte[65536];
                long nextReport = bytesPerSecond;
                while (data.size() < wanted) {
                    int n = in.read(buf, 0, (int) Math.min(buf.length, wanted - data.size()));
                    if (n < 0) break;
                    data.write(buf, 0, n);
                    reads++;
                    if (data.size() >= nextReport) {
                        System.out.printf("  recorded %.1f s of %.1f s (%d bytes)%n",
                                (double) data.size() / bytesPerSecond, seconds, data.size());
                        nextReport += bytesPerSecond;
                    }
                }
                boolean ended = data.size() < wanted;
                MirrorLinkNativeAudioCapture.stopCapture();
                // The capture thread sends what it has and closes the stream.
                c.setSoTimeout(DRAIN_LIMIT_MS);
                long drained = 0;
                int n;
                try {
                    while ((n = in.read(buf)) >= 0) drained += n;
                } catch (SocketTimeoutException e) {
                    System.out.println("the stream did not close after the stop");
                }
                // The stream closes just before the thread releases the device.
                Thread.sleep(CLEANUP_GRACE_MS);
                if (ended) System.out.println("the capture ended the stream early");
                System.out.printf("stopped; %d bytes more arrived after the stop%n", drained);
            }
        }
        int status = MirrorLinkNativeAudioCapture.getStatus();
        double elapsed = (System.nanoTime() - started) / 1e9;
        byte[] pcm = data.toByteArray();
        try (OutputStream f = new FileOutputStream(out)) {
            f.write(wavHeader(channels, rate, BITS, pcm.length));
            f.write(pcm);
        }
        System.out.printf("received %d bytes in %d reads: %.2f s of %d Hz %s 16-bit audio"
                        + " in %.2f s; status %d; wrote %s%n",
                pcm.length, reads, (double) pcm.length / bytesPerSecond, rate,
                channels == 1 ? "mono" : "stereo", elapsed, status, out);
        return pcm.length > 0 ? 0 : 1;
    }

    private static byte[] wavHeader(int channels, int rate, int bits, int size) {
        ByteBuffer b = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
        b.put("RIFF".getBytes()).putInt(size + 36).put("WAVE".getBytes());
        b.put("fmt ".getBytes()).putInt(16).putShort((short) 1).putShort((short) channels);
        b.putInt(rate).putInt(rate * channels * bits / 8).putShort((short) (channels * bits / 8));
        b.putShort((short) bits).put("data".getBytes()).putInt(size);
        return b.array();
    }
}
