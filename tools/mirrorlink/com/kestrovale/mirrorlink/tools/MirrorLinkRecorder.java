package com.kestrovale.mirrorlink.tools;

import com.kestrovale.mirrorlink.MirrorLinkNativeAudioCapture;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * A small client of libpcmtap, as the MirrorLink server application uses it:
 * listens on a loopback port, sets the payload type, starts a capture,
 * records N seconds of the stream to a WAV file as it arrives, stops, and
 * reports what it received. Also runs the two resampling self-tests, and the
 * captures of the field test (FieldTest).
 *
 * Exit status: see USAGE. Expected failures print one line on stderr, never a
 * stack trace.
 */
public final class MirrorLinkRecorder {
    static final int EXIT_DONE = 0;
    static final int EXIT_NOTHING = 1;
    static final int EXIT_USAGE = 2;
    static final int EXIT_OUT = 3;
    static final int EXIT_PORT = 4;
    static final int EXIT_LIBRARY = 5;

    private static final String USAGE = String.join(System.lineSeparator(),
        "usage: mirrorlink record [--payload 0|99] [--seconds N] [--port P] [--stall-seconds S]"
            + " OUT.wav",
        "       mirrorlink selftest 16|8",
        "       mirrorlink field [--seconds N] [--seed S] [--storm PROGRAM]",
        "record: captures N seconds (default 5) of payload type 99 (48000 Hz stereo,",
        "  the default) or 0 (8000 Hz mono) from libpcmtap through a listener on",
        "  127.0.0.1:P (default any free port) into OUT.wav, printing progress each",
        "  second; Ctrl-C or SIGTERM ends the recording early, the file complete.",
        "  When no audio arrives for S seconds (default 3) the recording ends there,",
        "  the file complete, with exit status 1.",
        "selftest: runs one resampling self-test and checks that it wrote its files.",
        "exit status: 0 done, 1 the capture delivered nothing or failed (or the",
        "  stand-ins' state cannot be used), 2 bad usage, 3 OUT cannot be created",
        "  or written (or its name is not valid in the file-name encoding), 4 the",
        "  port cannot be bound, 5 libpcmtap cannot be loaded (see",
        "  -Djava.library.path), 130/143 after Ctrl-C/SIGTERM.");
    private static final String PROGRAM = "mirrorlink";
    private static final String NATIVE_CLASS =
        "com.kestrovale.mirrorlink.MirrorLinkNativeAudioCapture";

    private static final int RAW_RATE = 48000;
    private static final int RAW_CHANNELS = 2;
    private static final int NARROW_RATE = 8000;
    private static final int NARROW_CHANNELS = 1;
    private static final int BITS = 16;
    private static final int ACCEPT_POLL_MS = 200;
    private static final int ACCEPT_LIMIT_MS = 10000;
    private static final int READ_POLL_MS = 100;
    private static final int PROGRESS_MS = 1000;
    private static final int DRAIN_LIMIT_MS = 5000;
    /** After a stall nothing more is expected: the stream should close at once. */
    private static final int STALL_DRAIN_LIMIT_MS = 500;
    private static final double STALL_SECONDS = 3;
    private static final int CLEANUP_GRACE_MS = 100;
    private static final int SHUTDOWN_LIMIT_MS = 10000;
    private static final int BUFFER_BYTES = 65536;
    private static final double FULL_SCALE = 32768.0;

    /** Set by Ctrl-C or SIGTERM; the recording then ends as if its time were up. */
    private static final AtomicBoolean interrupted = new AtomicBoolean();
    private static final CountDownLatch finished = new CountDownLatch(1);

    private MirrorLinkRecorder() {}

    /** Bad usage: reported with the usage text, exit status 2. */
    static final class UsageException extends Exception {
        private static final long serialVersionUID = 1L;

        UsageException(String message) {
            super(message);
        }
    }

    public static void main(String[] args) {
        int status;
        try {
            status = run(args);
        } catch (UsageException e) {
            if (!e.getMessage().isEmpty())
                fail(e.getMessage());
            System.err.println(USAGE);
            status = EXIT_USAGE;
        }
        finished.countDown();
        System.exit(status);
    }

    static void fail(String message) {
        System.err.println(PROGRAM + ": " + message);
    }

    private static int run(String[] args) throws UsageException {
        if (args.length == 1 && (args[0].equals("--help") || args[0].equals("-h"))) {
            System.out.println(USAGE);
            return EXIT_DONE;
        }
        if (args.length < 1)
            throw new UsageException("");
        switch (args[0]) {
            case "selftest":
                if (args.length != 2 || !(args[1].equals("16") || args[1].equals("8"))) {
                    throw new UsageException("selftest takes 16 or 8");
                }
                if (!loadLibrary())
                    return EXIT_LIBRARY;
                if (!stateUsable())
                    return EXIT_NOTHING;
                return selftest(args[1]);
            case "record":
                return record(args);
            case "field":
                return FieldTest.run(args);
            default:
                throw new UsageException("unknown command " + args[0]);
        }
    }

    /** Where the self-tests read their input and write their files. */
    static final String SELFTEST_DIR = "/data/data/com.kestrovale.mirrorlink.system.test/files/";

    /**
     * Runs one self-test. The library returns 0 whatever happens, so its two
     * output files tell: both must be written anew, the raw one holding data,
     * the WAV one at least its header.
     */
    private static int selftest(String bits) {
        File raw = new File(SELFTEST_DIR + "test_pcm_data_02_resampled_" + bits + "bit");
        File wav = new File(raw.getPath() + "_with_header.wav");
        // Files of an earlier run must not pass for this one's.
        if ((raw.exists() && !raw.delete()) || (wav.exists() && !wav.delete())) {
            fail("selftest " + bits + ": cannot replace the files of an earlier run in "
                + SELFTEST_DIR);
            return EXIT_NOTHING;
        }
        int rc = bits.equals("16") ? MirrorLinkNativeAudioCapture.testResampleTo16bit()
                                   : MirrorLinkNativeAudioCapture.testResampleTo8bit();
        System.out.println("testResampleTo" + bits + "bit returned " + rc);
        String problem = null;
        File dir = new File(SELFTEST_DIR);
        if (!dir.isDirectory()) {
            problem = dir + " does not exist (run it in scripts/sandbox-run with its input there)";
        } else if (!raw.isFile() || !wav.isFile()) {
            File in = new File(SELFTEST_DIR + "test_pcm_data_01_org");
            problem = (raw.isFile() ? wav : raw) + " was not written"
                + (in.canRead() ? "" : " (its input " + in + " cannot be read)");
        } else if (raw.length() == 0) {
            problem = raw + " is empty";
        } else if (wav.length() < WavFile.HEADER_BYTES) {
            problem = wav + " holds no WAV header";
        }
        if (problem != null) {
            fail("selftest " + bits + " failed: " + problem + "; see the log");
            return EXIT_NOTHING;
        }
        System.out.println("wrote " + raw + " (" + raw.length() + " bytes) and " + wav + " ("
            + wav.length() + " bytes)");
        return EXIT_DONE;
    }

    /** The value after option i, as a number. */
    static double number(String[] args, int i) throws UsageException {
        if (i + 1 >= args.length)
            throw new UsageException(args[i] + " needs a value");
        try {
            return Double.parseDouble(args[i + 1]);
        } catch (NumberFormatException e) {
            throw new UsageException(args[i] + ": not a number: " + args[i + 1]);
        }
    }

    /** Loads libpcmtap; on failure says why in one line. */
    static boolean loadLibrary() {
        try {
            Class.forName(NATIVE_CLASS, true, MirrorLinkRecorder.class.getClassLoader());
            return true;
        } catch (UnsatisfiedLinkError | ClassNotFoundException e) {
            fail("cannot load libpcmtap: " + e.getMessage());
            return false;
        }
    }

    /**
     * Why the JVM cannot use this path exactly, or null when it can. The JVM
     * reads the bytes of a name that are not valid in the file-name encoding
     * (the locale's, sun.jnu.encoding) as U+FFFD, and writes a character that
     * encoding cannot hold as '?', so such a path would name another file
     * (and two different names the same one). A name that really holds U+FFFD
     * cannot be told from those and is refused too.
     */
    static String inexactPath(String path) {
        Charset encoding = fileNameEncoding();
        if (path.indexOf('\uFFFD') < 0 && encoding.newEncoder().canEncode(path))
            return null;
        return "the name is not valid " + encoding.name()
            + ", the file-name encoding: the JVM would use another name";
    }

    private static Charset fileNameEncoding() {
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding"));
        } catch (IllegalArgumentException | NullPointerException e) {
            // An unknown or unnamed encoding: the JVM falls back on its default.
            return Charset.defaultCharset();
        }
    }

    /**
     * Whether the stand-ins' state folder can take what a capture writes there:
     * the log ($HANDSET_ROOT/log/logcat) and the PCM device's files
     * ($HANDSET_ROOT/alsa), each folder writable or creatable. When it cannot,
     * a call that logs has the library say so in the stand-ins' own words (the
     * one "handset:" line), and the caller ends with status 1 before anything
     * is captured, as the other tools do.
     */
    static boolean stateUsable() {
        boolean usable;
        try {
            Path root = HandsetRoot.path().toAbsolutePath();
            Path logcat = root.resolve("log").resolve("logcat");
            usable = folderUsable(root.resolve("log")) && folderUsable(root.resolve("alsa"))
                && (!Files.exists(logcat) || Files.isWritable(logcat));
        } catch (IOException | SecurityException e) {
            usable = false;
        }
        if (!usable)
            MirrorLinkNativeAudioCapture.getStatus();
        return usable;
    }

    /** A folder that exists and may be written, or the first one that exists above it. */
    private static boolean folderUsable(Path dir) {
        Path existing = dir;
        while (existing != null && !Files.exists(existing))
            existing = existing.getParent();
        return existing != null && Files.isDirectory(existing) && Files.isWritable(existing);
    }

    private static int record(String[] args) throws UsageException {
        int payload = 99;
        double seconds = 5;
        int port = 0;
        double stallSeconds = STALL_SECONDS;
        String out = null;
        for (int i = 1; i < args.length; i++) {
            switch (args[i]) {
                case "--payload":
                    double type = number(args, i++);
                    if (type != 0 && type != 99)
                        throw new UsageException("--payload is 0 or 99");
                    payload = (int) type;
                    break;
                case "--seconds":
                    seconds = number(args, i++);
                    if (!(seconds > 0) || seconds > Integer.MAX_VALUE) {
                        throw new UsageException("--seconds must be more than 0");
                    }
                    break;
                case "--stall-seconds":
                    stallSeconds = number(args, i++);
                    if (!(stallSeconds > 0) || stallSeconds > Integer.MAX_VALUE) {
                        throw new UsageException("--stall-seconds must be more than 0");
                    }
                    break;
                case "--port":
                    double p = number(args, i++);
                    if (p != Math.rint(p) || p < 0 || p > 65535) {
                        throw new UsageException("--port is 0..65535");
                    }
                    port = (int) p;
                    break;
                default:
                    if (args[i].startsWith("-") || out != null) {
                        throw new UsageException("unexpected argument " + args[i]);
                    }
                    out = args[i];
            }
        }
        if (out == null)
            throw new UsageException("record needs OUT.wav");
        String inexact = inexactPath(out);
        if (inexact != null) {
            fail("cannot create " + out + " (" + inexact + ")");
            return EXIT_OUT;
        }
        if (!loadLibrary())
            return EXIT_LIBRARY;
        if (!stateUsable())
            return EXIT_NOTHING;

        boolean narrow = payload == 0;
        int rate = narrow ? NARROW_RATE : RAW_RATE;
        int channels = narrow ? NARROW_CHANNELS : RAW_CHANNELS;
        // Checked before anything starts: the port first, as it changes nothing on disk.
        ServerSocket server;
        try {
            server = new ServerSocket(port, 1, InetAddress.getLoopbackAddress());
        } catch (IOException e) {
            fail("cannot listen on 127.0.0.1:" + port + " (" + e.getMessage() + ")");
            return EXIT_PORT;
        }
        WavFile wav;
        try {
            wav = WavFile.create(out, channels, rate);
        } catch (IOException e) {
            fail("cannot create " + out + " (" + reason(e) + ")");
            closeQuietly(server);
            return EXIT_OUT;
        }
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            interrupted.set(true);
            try {
                finished.await(SHUTDOWN_LIMIT_MS, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }));
        try {
            return new Recording(server, wav, out, payload, seconds, stallSeconds).run();
        } finally {
            closeQuietly(server);
            try {
                wav.close();
            } catch (IOException e) {
                fail("cannot write " + out + " (" + e.getMessage() + ")");
            }
        }
    }

    /** FileNotFoundException says "PATH (reason)"; only the reason is wanted. */
    private static String reason(IOException e) {
        String m = String.valueOf(e.getMessage());
        int open = m.lastIndexOf(" (");
        return open >= 0 && m.endsWith(")") ? m.substring(open + 2, m.length() - 1) : m;
    }

    static void closeQuietly(AutoCloseable c) {
        try {
            if (c != null)
                c.close();
        } catch (Exception e) {
            // Nothing left to save.
        }
    }

    /** One recording, from the start of the capture to the report. */
    private static final class Recording {
        private final ServerSocket server;
        private final WavFile wav;
        private final String out;
        private final int payload;
        private final double seconds;
        private final int rate;
        private final int channels;
        private final long bytesPerSecond;
        private final long wanted;
        private final long stallNanos;
        private final byte[] buf = new byte[BUFFER_BYTES];
        private long received;
        private int reads;
        private IOException writeError;
        private boolean fileFull;
        private boolean stalled;

        Recording(ServerSocket server, WavFile wav, String out, int payload, double seconds,
            double stallSeconds) {
            this.server = server;
            this.wav = wav;
            this.out = out;
            this.payload = payload;
            this.seconds = seconds;
            boolean narrow = payload == 0;
            this.rate = narrow ? NARROW_RATE : RAW_RATE;
            this.channels = narrow ? NARROW_CHANNELS : RAW_CHANNELS;
            this.bytesPerSecond = (long) rate * channels * BITS / 8;
            // Whole frames only: a WAV file's data is a multiple of its block alignment.
            this.wanted = (long) (seconds * rate) * channels * BITS / 8;
            this.stallNanos = (long) (stallSeconds * 1e9);
        }

        int run() {
            long started = System.nanoTime();
            PrintStream o = System.out;
            o.printf("listening on 127.0.0.1:%d, payload type %d (%s)%n", server.getLocalPort(),
                payload, payload == 0 ? "8000 Hz mono 16-bit" : "48000 Hz stereo 16-bit");
            MirrorLinkNativeAudioCapture.setPayloadType(payload);
            int rc = MirrorLinkNativeAudioCapture.startCapture(server.getLocalPort());
            if (rc != 0) {
                fail("startCapture failed: " + rc);
                finishFile();
                return writeError != null ? EXIT_OUT : EXIT_NOTHING;
            }
            Socket conn = accept();
            if (conn == null) {
                MirrorLinkNativeAudioCapture.stopCapture();
                fail(interrupted.get() ? "interrupted before the capture connected"
                                       : "the capture never connected (see the log)");
                finishFile();
                return writeError != null ? EXIT_OUT : EXIT_NOTHING;
            }
            boolean ended = false;
            long drained = 0;
            try (Socket c = conn; InputStream in = c.getInputStream()) {
                ended = receive(c, in);
                MirrorLinkNativeAudioCapture.stopCapture();
                // The capture thread sends what it has and closes the stream. After
                // an interruption that is kept too: the file holds all that came.
                drained = drain(c, in, interrupted.get() || stalled);
                Thread.sleep(CLEANUP_GRACE_MS); // the thread releases the device last
            } catch (IOException e) {
                MirrorLinkNativeAudioCapture.stopCapture();
                ended = true;
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            int status = MirrorLinkNativeAudioCapture.getStatus();
            double elapsed = (System.nanoTime() - started) / 1e9;
            finishFile();
            if (ended)
                o.println("the capture ended the stream early");
            if (stalled)
                o.println("no audio arrived for the last " + stallNanos / 1000000 + " ms");
            if (fileFull)
                o.println("the WAV file is full: the rest was not written");
            if (interrupted.get())
                o.println("interrupted: the recording ends here");
            o.printf("stopped; %d bytes more arrived after the stop%n", drained);
            long bytes = wav.dataBytes();
            o.printf("received %d bytes in %d reads: %.2f s of %d Hz %s 16-bit audio"
                    + " in %.2f s; status %d; wrote %s%n",
                bytes, reads, (double) bytes / bytesPerSecond, rate,
                channels == 1 ? "mono" : "stereo", elapsed, status, out);
            if (writeError != null) {
                fail("cannot write " + out + " (" + writeError.getMessage() + ")");
                return EXIT_OUT;
            }
            if (stalled) {
                fail("the capture stopped delivering audio; see the log");
                return EXIT_NOTHING;
            }
            if (ended && !interrupted.get()) {
                fail("the capture ended the stream early; see the log");
                return EXIT_NOTHING;
            }
            return bytes > 0 ? EXIT_DONE : EXIT_NOTHING;
        }

        private Socket accept() {
            long waited = 0;
            try {
                server.setSoTimeout(ACCEPT_POLL_MS);
                while (!interrupted.get()) {
                    try {
                        return server.accept();
                    } catch (SocketTimeoutException e) {
                        waited += ACCEPT_POLL_MS;
                        if (MirrorLinkNativeAudioCapture.getStatus() == 0
                            || waited >= ACCEPT_LIMIT_MS) {
                            return null;
                        }
                    }
                }
            } catch (IOException e) {
                return null;
            }
            return null;
        }

        /**
         * Reads until N seconds arrived, the recording is interrupted or no audio
         * arrived for the stall limit (stalled); true if the stream ended.
         */
        private boolean receive(Socket c, InputStream in) throws IOException {
            c.setSoTimeout(READ_POLL_MS);
            long nextProgress = System.nanoTime() + PROGRESS_MS * 1000000L;
            long lastArrival = System.nanoTime();
            while (received < wanted && !interrupted.get() && writeError == null && !fileFull) {
                int n = 0;
                try {
                    n = in.read(buf, 0, (int) Math.min(buf.length, wanted - received));
                } catch (SocketTimeoutException e) {
                    n = 0;
                }
                if (n < 0)
                    return true;
                keep(n);
                long now = System.nanoTime();
                if (n > 0) {
                    lastArrival = now;
                } else if (now - lastArrival >= stallNanos) {
                    stalled = true;
                    return false;
                }
                if (now >= nextProgress) {
                    progress();
                    nextProgress = now + PROGRESS_MS * 1000000L;
                }
            }
            return false;
        }

        private long drain(Socket c, InputStream in, boolean keep) throws IOException {
            c.setSoTimeout(stalled ? STALL_DRAIN_LIMIT_MS : DRAIN_LIMIT_MS);
            long drained = 0;
            int n;
            try {
                while ((n = in.read(buf)) >= 0) {
                    drained += n;
                    if (keep)
                        keep(n);
                }
            } catch (SocketTimeoutException e) {
                System.out.println("the stream did not close after the stop");
            }
            return drained;
        }

        private void keep(int n) {
            if (n <= 0 || writeError != null || fileFull)
                return;
            received += n;
            reads++;
            try {
                fileFull = !wav.write(buf, 0, n);
            } catch (IOException e) {
                writeError = e;
            }
        }

        private void progress() {
            int peak = wav.takePeak();
            String level =
                peak == 0 ? "-inf" : String.format("%.1f", 20 * Math.log10(peak / FULL_SCALE));
            System.out.printf("  recorded %.1f s of %.1f s, %d bytes, peak %s dBFS%n",
                (double) wav.dataBytes() / bytesPerSecond, seconds, wav.dataBytes(), level);
        }

        private void finishFile() {
            try {
                wav.finish();
            } catch (IOException e) {
                if (writeError == null)
                    writeError = e;
            }
        }
    }
}
