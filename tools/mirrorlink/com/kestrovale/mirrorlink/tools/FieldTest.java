package com.kestrovale.mirrorlink.tools;

import com.kestrovale.mirrorlink.MirrorLinkNativeAudioCapture;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Random;
import java.util.Set;

/**
 * The captures of the field test: paced captures of the PCM stand-in's frame
 * counter, stopped and started again with the payload type alternating, read
 * by a listener that stalls at random for 0.1 to 3 s, while a signal storm
 * (an outside program given the capture thread's id) hits the capture thread.
 * Every frame received is checked: the raw stream against the counter itself,
 * the converted stream against a reference capture taken first, unhindered.
 * Prints one line of key=value results; scripts/field-test adds the log and
 * allocator checks and judges.
 */
final class FieldTest {
    private static final int RAW_FRAME = 4;
    private static final int NARROW_FRAME = 2;
    private static final int RAW_PERIOD_FRAMES = 480;
    private static final int NARROW_PERIOD_FRAMES = 80;
    /** Longer than any capture (at most about 8 s), so that it covers every converted one. */
    private static final int REFERENCE_SAMPLES = 8000 * 20;
    private static final int CAPTURE_MIN_MS = 1500;
    private static final int CAPTURE_SPREAD_MS = 3500;
    private static final int STALL_MIN_MS = 100;
    private static final int STALL_SPREAD_MS = 2900;
    private static final int READING_MIN_MS = 200;
    private static final int READING_SPREAD_MS = 1300;
    private static final int STOP_STALL_MIN_MS = 200;
    private static final int STOP_STALL_SPREAD_MS = 1800;
    private static final int READ_POLL_MS = 20;
    private static final int STOP_POLL_MS = 5;
    private static final int STOP_LIMIT_MS = 5000;
    private static final int ACCEPT_LIMIT_MS = 10000;
    private static final int DRAIN_LIMIT_MS = 5000;
    private static final int SETTLE_MS = 1000;
    /** A small window, so that a stalled reader soon blocks the sender. */
    private static final int RECEIVE_BUFFER = 4096;
    private static final int RESYNC_WINDOW = 8;
    private static final int BUFFER_BYTES = 65536;

    private final Random random;
    private final Path control;
    private final Path params;
    private final String threadName;
    private final Set<Integer> baselineTasks = new HashSet<>();
    private final byte[] buf = new byte[BUFFER_BYTES];
    private ServerSocket server;
    private PrintWriter storm;
    private short[] reference;
    private byte[] capture = new byte[1 << 20];
    private int captured;

    private int captures;
    private int failures;
    private long frames;
    private long lost;
    private long misaligned;
    private long stopMaxMs;
    private int stalledStops;

    private FieldTest(long seed) throws IOException {
        random = new Random(seed);
        Path alsa = HandsetRoot.path().resolve("alsa");
        Files.createDirectories(alsa);
        control = alsa.resolve("control");
        params = alsa.resolve("hw_0_8.params");
        threadName = Files.readString(Paths.get("/proc/thread-self/comm")).trim();
    }

    static int run(String[] args) throws MirrorLinkRecorder.UsageException {
        double seconds = 30;
        long seed = System.nanoTime();
        String stormProgram = null;
        for (int i = 1; i < args.length; i++) {
            switch (args[i]) {
                case "--seconds":
                    seconds = MirrorLinkRecorder.number(args, i++);
                    if (!(seconds > 0))
                        throw new MirrorLinkRecorder.UsageException(
                            "--seconds must be more than 0");
                    break;
                case "--seed":
                    seed = (long) MirrorLinkRecorder.number(args, i++);
                    break;
                case "--storm":
                    if (++i >= args.length)
                        throw new MirrorLinkRecorder.UsageException("--storm needs a program");
                    stormProgram = args[i];
                    String inexact = MirrorLinkRecorder.inexactPath(stormProgram);
                    if (inexact != null) {
                        throw new MirrorLinkRecorder.UsageException(
                            "--storm " + stormProgram + ": " + inexact);
                    }
                    break;
                default:
                    throw new MirrorLinkRecorder.UsageException("unexpected argument " + args[i]);
            }
        }
        if (!MirrorLinkRecorder.loadLibrary())
            return MirrorLinkRecorder.EXIT_LIBRARY;
        System.out.println("field test: seed " + seed);
        try {
            return new FieldTest(seed).fieldRun((long) (seconds * 1000), stormProgram);
        } catch (IOException e) {
            MirrorLinkRecorder.fail("field test: " + e.getMessage());
            return MirrorLinkRecorder.EXIT_NOTHING;
        }
    }

    private int fieldRun(long runMs, String stormProgram) throws IOException {
        server = new ServerSocket();
        server.setReceiveBufferSize(RECEIVE_BUFFER);
        server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 1);
        Process stormProcess = null;
        long signals = -1;
        try {
            baselineTasks.addAll(tasksNamed(threadName));
            Files.writeString(control, "signal=counter\npaced=0\n");
            takeReference();
            Files.writeString(control, "signal=counter\npaced=1\n");
            long baselineFds = descriptors();
            if (stormProgram != null) {
                stormProcess =
                    new ProcessBuilder(stormProgram, Long.toString(ProcessHandle.current().pid()))
                        .redirectError(ProcessBuilder.Redirect.INHERIT)
                        .start();
                storm = new PrintWriter(
                    stormProcess.getOutputStream(), true, StandardCharsets.US_ASCII);
            }
            long end = System.currentTimeMillis() + runMs;
            for (int cycle = 0; cycle == 0 || System.currentTimeMillis() < end; cycle++) {
                long left = Math.max(CAPTURE_MIN_MS, end - System.currentTimeMillis());
                long length = Math.min(left, CAPTURE_MIN_MS + random.nextInt(CAPTURE_SPREAD_MS));
                cycle(cycle % 2 == 0 ? 99 : 0, length);
            }
            if (stormProcess != null) {
                storm.close();
                try (BufferedReader r = new BufferedReader(new InputStreamReader(
                         stormProcess.getInputStream(), StandardCharsets.US_ASCII))) {
                    String line = r.readLine();
                    if (line != null && line.startsWith("signals "))
                        signals = Long.parseLong(line.substring(8).trim());
                }
                stormProcess.waitFor();
                stormProcess = null;
            }
            int threads = threadsLeft();
            long fds = descriptors() - baselineFds;
            System.out.printf("field: captures=%d failed=%d frames=%d lost=%d misaligned=%d"
                    + " stop_max_ms=%d stalled_stops=%d threads=%d descriptors=%d signals=%d%n",
                captures, failures, frames, lost, misaligned, stopMaxMs, stalledStops, threads,
                Math.max(fds, 0), signals);
            return failures == 0 ? MirrorLinkRecorder.EXIT_DONE : MirrorLinkRecorder.EXIT_NOTHING;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return MirrorLinkRecorder.EXIT_NOTHING;
        } finally {
            if (stormProcess != null)
                stormProcess.destroy();
            server.close();
        }
    }

    /** The converted stream of the counter, taken unpaced with nothing in its way. */
    private void takeReference() throws IOException, InterruptedException {
        MirrorLinkNativeAudioCapture.setPayloadType(0);
        if (MirrorLinkNativeAudioCapture.startCapture(server.getLocalPort()) != 0) {
            throw new IOException("the reference capture did not start");
        }
        Socket c = accept();
        if (c == null)
            throw new IOException("the reference capture never connected");
        int tid = captureThread();
        captured = 0;
        try (c; InputStream in = c.getInputStream()) {
            while (captured < REFERENCE_SAMPLES * NARROW_FRAME) {
                int n = in.read(buf);
                if (n < 0)
                    break;
                append(n);
            }
            MirrorLinkNativeAudioCapture.stopCapture();
            c.setSoTimeout(DRAIN_LIMIT_MS);
            while (in.read(buf) >= 0) {
            }
        }
        if (!waitEnded(tid))
            throw new IOException("the reference capture did not end");
        if (captured < REFERENCE_SAMPLES * NARROW_FRAME)
            throw new IOException("the reference capture ended early");
        reference = new short[REFERENCE_SAMPLES];
        for (int i = 0; i < REFERENCE_SAMPLES; i++) reference[i] = sample(i * 2);
    }

    private void cycle(int payload, long lengthMs) throws IOException, InterruptedException {
        captures++;
        captured = 0;
        MirrorLinkNativeAudioCapture.setPayloadType(payload);
        int rc = MirrorLinkNativeAudioCapture.startCapture(server.getLocalPort());
        if (rc != 0) {
            System.out.println("capture " + captures + ": startCapture returned " + rc);
            failures++;
            return;
        }
        Socket c = accept();
        if (c == null) {
            System.out.println("capture " + captures + ": the capture never connected");
            MirrorLinkNativeAudioCapture.stopCapture();
            failures++;
            return;
        }
        int tid = captureThread();
        if (tid == 0) {
            System.out.println("capture " + captures + ": no capture thread found");
            failures++;
        }
        aim(tid);
        long stopMs = 0;
        boolean stalledStop = random.nextBoolean();
        try (c; InputStream in = c.getInputStream()) {
            long start = System.currentTimeMillis();
            long nextStall = start + READING_MIN_MS + random.nextInt(READING_SPREAD_MS);
            c.setSoTimeout(READ_POLL_MS);
            for (long now = start; now - start < lengthMs; now = System.currentTimeMillis()) {
                if (now >= nextStall) {
                    Thread.sleep(Math.min(STALL_MIN_MS + random.nextInt(STALL_SPREAD_MS),
                        Math.max(0, start + lengthMs - now)));
                    nextStall = System.currentTimeMillis() + READING_MIN_MS
                        + random.nextInt(READING_SPREAD_MS);
                } else if (!read(in)) {
                    break;
                }
            }
            if (stalledStop) {
                stalledStops++;
                Thread.sleep(STOP_STALL_MIN_MS + random.nextInt(STOP_STALL_SPREAD_MS));
            }
            long t0 = System.nanoTime();
            MirrorLinkNativeAudioCapture.stopCapture();
            c.setSoTimeout(STOP_POLL_MS);
            // Stopped once the thread has released everything and ended.
            while (!ended(tid) && System.nanoTime() - t0 < STOP_LIMIT_MS * 1000000L) {
                if (stalledStop) {
                    Thread.sleep(STOP_POLL_MS);
                } else {
                    read(in);
                }
            }
            stopMs = (System.nanoTime() - t0) / 1000000;
            // The thread closes the stream as it ends; a time-out here means it did not.
            c.setSoTimeout(DRAIN_LIMIT_MS);
            for (int n; (n = in.read(buf)) >= 0;) append(n);
        } catch (SocketTimeoutException e) {
            System.out.println("capture " + captures + ": the stream did not close after the stop");
            failures++;
        }
        aim(0);
        if (!waitEnded(tid)) {
            System.out.println("capture " + captures + ": the capture did not end after the stop");
            failures++;
        }
        stopMaxMs = Math.max(stopMaxMs, stopMs);
        check(payload, deviceReads());
    }

    /** Reads what is there; false at the end of the stream. */
    private boolean read(InputStream in) throws IOException {
        try {
            int n = in.read(buf);
            if (n < 0)
                return false;
            append(n);
        } catch (SocketTimeoutException e) {
            // Nothing yet.
        }
        return true;
    }

    private void append(int n) {
        if (captured + n > capture.length) {
            capture = java.util.Arrays.copyOf(capture, Math.max(capture.length * 2, captured + n));
        }
        System.arraycopy(buf, 0, capture, captured, n);
        captured += n;
    }

    private Socket accept() throws IOException {
        server.setSoTimeout(ACCEPT_LIMIT_MS);
        try {
            return server.accept();
        } catch (SocketTimeoutException e) {
            return null;
        }
    }

    private static boolean ended(int tid) {
        return tid == 0 || !Files.exists(Paths.get("/proc/self/task/" + tid));
    }

    private static boolean waitEnded(int tid) throws InterruptedException {
        for (int waited = 0; waited < STOP_LIMIT_MS; waited += STOP_POLL_MS) {
            if (ended(tid) && MirrorLinkNativeAudioCapture.getStatus() == 0)
                return true;
            Thread.sleep(STOP_POLL_MS);
        }
        return false;
    }

    private void aim(int tid) {
        if (storm != null)
            storm.println(tid);
    }

    // ---- checking the frames of one capture ----

    private short sample(int byteOffset) {
        return (short) ((capture[byteOffset] & 0xFF) | (capture[byteOffset + 1] << 8));
    }

    /** Whether received frame i is the stream's frame j. */
    private boolean matches(int payload, int i, long j) {
        if (payload == 0) {
            return j < reference.length && sample(i * NARROW_FRAME) == reference[(int) j];
        }
        return (sample(i * RAW_FRAME) & 0xFFFF) == (j & 0xFFFF)
            && (sample(i * RAW_FRAME + 2) & 0xFFFF) == ((j >> 16) & 0xFFFF);
    }

    /**
     * Frames skipped before received frame i when the stream goes on further along; 0 if it does
     * not.
     */
    private long gapBefore(int payload, int i, int count, long j) {
        int window = Math.min(RESYNC_WINDOW, count - i);
        if (payload != 0) {
            // A raw frame names itself.
            long n =
                (sample(i * RAW_FRAME) & 0xFFFFL) | (sample(i * RAW_FRAME + 2) & 0xFFFFL) << 16;
            return n > j && windowMatches(payload, i, window, n) ? n - j : 0;
        }
        for (long d = 1; j + d < reference.length; d++) {
            if (windowMatches(payload, i, window, j + d))
                return d;
        }
        return 0;
    }

    private boolean windowMatches(int payload, int i, int window, long j) {
        for (int k = 0; k < window; k++) {
            if (!matches(payload, i + k, j + k))
                return false;
        }
        return true;
    }

    private void check(int payload, long deviceReads) {
        int frameBytes = payload == 0 ? NARROW_FRAME : RAW_FRAME;
        int count = captured / frameBytes;
        long j = 0;
        long captureLost = 0;
        long captureMisaligned = 0;
        boolean aligned = true;
        for (int i = 0; i < count;) {
            if (matches(payload, i, j)) {
                aligned = true;
                i++;
                j++;
                continue;
            }
            long gap = aligned ? gapBefore(payload, i, count, j) : 0;
            if (gap > 0) {
                captureLost += gap;
                j += gap;
                continue;
            }
            aligned = false;
            captureMisaligned++;
            i++;
            j++;
        }
        // Every period read before the last one must have arrived whole; the
        // last may be cut short by the stop.
        long periodFrames = payload == 0 ? NARROW_PERIOD_FRAMES : RAW_PERIOD_FRAMES;
        long due = (deviceReads - 1) * periodFrames;
        if (deviceReads > 0 && j < due)
            captureLost += due - j;
        if (captureLost > 0 || captureMisaligned > 0 || deviceReads <= 0) {
            System.out.printf(
                "capture %d (payload %d): %d frames, %d lost, %d misaligned, %d reads%n", captures,
                payload, count, captureLost, captureMisaligned, deviceReads);
        }
        if (deviceReads <= 0)
            failures++;
        frames += count;
        lost += captureLost;
        misaligned += captureMisaligned;
    }

    /** The reads of the last handle closed, from the stand-in's record of it. */
    private long deviceReads() throws IOException {
        long reads = -1;
        List<String> lines = Files.exists(params) ? Files.readAllLines(params) : List.of();
        for (String line : lines) {
            int at = line.indexOf("reads=");
            if (!line.startsWith("closed") || at < 0)
                continue;
            String digits = line.substring(at + 6).split("\\D", 2)[0];
            if (!digits.isEmpty())
                reads = Long.parseLong(digits);
        }
        return reads;
    }

    // ---- threads and descriptors ----

    private static Set<Integer> tasksNamed(String name) throws IOException {
        Set<Integer> out = new HashSet<>();
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path t : tasks) {
                try {
                    if (Files.readString(t.resolve("comm")).trim().equals(name)) {
                        out.add(Integer.parseInt(t.getFileName().toString()));
                    }
                } catch (IOException e) {
                    // The thread ended meanwhile.
                }
            }
        }
        return out;
    }

    /** The capture thread: the newest thread started from this one since the start. */
    private int captureThread() throws IOException {
        int tid = 0;
        for (int t : tasksNamed(threadName)) {
            if (!baselineTasks.contains(t) && t > tid)
                tid = t;
        }
        return tid;
    }

    private int threadsLeft() throws IOException, InterruptedException {
        int left = 0;
        for (int waited = 0; waited <= SETTLE_MS; waited += 50) {
            Set<Integer> now = tasksNamed(threadName);
            now.removeAll(baselineTasks);
            left = now.size();
            if (left == 0)
                break;
            Thread.sleep(50);
        }
        return left;
    }

    private static long descriptors() throws IOException {
        try (DirectoryStream<Path> fds = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
            long n = 0;
            for (Path p : fds) n++;
            return n - 1; // the stream's own
        }
    }
}
