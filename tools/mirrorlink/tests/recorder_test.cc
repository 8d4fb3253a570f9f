// The MirrorLink recorder as people use it, as a process on a real JVM: its
// exit statuses and one-line errors, the WAV file written as the stream
// arrives and finished on Ctrl-C or SIGTERM or when the capture stops
// delivering, the progress lines, and the self-tests' check of their files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

extern char **environ;

using handset_test::listen_loopback;
using handset_test::ProcessResult;
using handset_test::TempRoot;

namespace {

const char kMain[] = "com.kestrovale.mirrorlink.tools.MirrorLinkRecorder";

std::vector<std::string> recorder(const std::vector<std::string> &args, bool library = true) {
    std::vector<std::string> argv = {MIRRORLINK_JAVA};
    if (library) argv.push_back("-Djava.library.path=" + handset_test::binary_dir() + "/lib");
    argv.insert(argv.end(), {"-cp", MIRRORLINK_JAR, kMain});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}

// The WAV file's sizes agree with its length, and its frames are those of the
// stand-in's frame counter, from 0 on, none missing; returns the frame count.
size_t expect_counter_wav(const std::string &file) {
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) return 0;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(le32(file, 40), file.size() - 44);
    size_t frames = (file.size() - 44) / 4;
    EXPECT_EQ((file.size() - 44) % 4, 0u);
    size_t wrong = 0;
    for (size_t n = 0; n < frames; n++) {
        uint16_t lo = static_cast<uint16_t>(le32(file, 44 + 4 * n) & 0xFFFF);
        uint16_t hi = static_cast<uint16_t>(le32(file, 44 + 4 * n) >> 16);
        if (lo != (n & 0xFFFF) || hi != n >> 16) wrong++;
    }
    EXPECT_EQ(wrong, 0u);
    return frames;
}

// A port that is taken for as long as this lives.
class TakenPort {
  public:
    TakenPort() {
        uint16_t port = 0;
        fd_ = listen_loopback(0, 1, &port);
        port_ = port;
    }
    ~TakenPort() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class MirrorLinkRecorderTool : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return root_.path() + "/" + name; }
    TempRoot root_;
};

TEST_F(MirrorLinkRecorderTool, EveryExpectedFailureHasAStatusAndOneLine) {
    TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    handset_test::write_file(path("kept.wav"), "kept");
    std::string port = std::to_string(taken.port());
    struct Case {
        std::vector<std::string> args;
        bool library;
        int status;
        std::string err;  // the first line on stderr ("" for none)
    };
    // clang-format off
    const Case cases[] = {
        {{"--help"}, true, 0, ""},
        {{}, true, 2, "usage: mirrorlink record [--payload 0|99] [--seconds N] [--port P] [--stall-seconds S] OUT.wav"},
        {{"record", "--payload", "7", path("a.wav")}, true, 2, "mirrorlink: --payload is 0 or 99"},
        {{"record", "--payload", "0.5", path("a.wav")}, true, 2, "mirrorlink: --payload is 0 or 99"},
        {{"record", "--seconds", "x", path("a.wav")}, true, 2, "mirrorlink: --seconds: not a number: x"},
        {{"record", "--port", "65536", path("a.wav")}, true, 2, "mirrorlink: --port is 0..65535"},
        {{"record", "--stall-seconds", "0", path("a.wav")}, true, 2, "mirrorlink: --stall-seconds must be more than 0"},
        {{"record", "--stall-seconds", "-1", path("a.wav")}, true, 2, "mirrorlink: --stall-seconds must be more than 0"},
        {{"record", "--stall-seconds"}, true, 2, "mirrorlink: --stall-seconds needs a value"},
        {{"record"}, true, 2, "mirrorlink: record needs OUT.wav"},
        {{"record", path("none/a.wav")}, true, 3, "mirrorlink: cannot create " + path("none/a.wav") + " (No such file or directory)"},
        {{"record", root_.path()}, true, 3, "mirrorlink: cannot create " + root_.path() + " (Is a directory)"},
        {{"record", "--port", port, path("kept.wav")}, true, 4, "mirrorlink: cannot listen on 127.0.0.1:" + port + " (Address already in use)"},
        {{"field", "--storm", path("storm-\xff")}, true, 2, "mirrorlink: --storm " + path("storm-")},
        {{"record", path("a.wav")}, false, 5, "mirrorlink: cannot load libpcmtap: no pcmtap in java.library.path"},
        {{"selftest", "8"}, false, 5, "mirrorlink: cannot load libpcmtap: no pcmtap in java.library.path"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        SCOPED_TRACE(args);
        ProcessResult r = handset_test::run_process(recorder(c.args, c.library));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> err = lines_of(r.err);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind("usage: mirrorlink record", 0), 0u) << r.out;
        } else {
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err[0].substr(0, c.err.size()), c.err);
        }
        // An error is one line (a usage error adds the usage); never a trace.
        if (c.status >= 3) {
            EXPECT_EQ(err.size(), 1u) << r.err;
        }
        EXPECT_EQ(r.err.find("\tat "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Exception"), std::string::npos) << r.err;
    }
    // A port that cannot be bound leaves an existing OUT as it was.
    EXPECT_EQ(handset_test::read_file(path("kept.wav")), "kept");
}

// A name the JVM cannot represent exactly (bytes not valid in the file-name
// encoding, or characters it cannot hold) would be written under another name
// (both of these as take-\xef\xbf\xbd.wav, the second replacing the first):
// it is refused with status 3 and one line before anything is captured. A
// name the encoding holds is written as given.
TEST_F(MirrorLinkRecorderTool, ANameTheJvmCannotRepresentIsRefusedBeforeAnythingIsCaptured) {
    root_.write("alsa/control", "signal=counter\npaced=0\n");
    handset_test::TempDir dir;
    const std::string why = "the JVM would use another name)";
    struct Case {
        const char *locale;
        std::string name;
        int status;
        std::string err;  // the line's start, then the reason
    };
    // clang-format off
    const Case cases[] = {
        {"C.UTF-8", "take-\xff.wav",     3, "(the name is not valid UTF-8, the file-name encoding: "},
        {"C.UTF-8", "take-\xfe.wav",     3, "(the name is not valid UTF-8, the file-name encoding: "},
        {"C",       "take-\xc3\xa9.wav", 3, "(the name is not valid US-ASCII, the file-name encoding: "},
        {"C.UTF-8", "take-\xc3\xa9.wav", 0, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.name);
        const std::string out = dir.path() + "/" + c.name;
        ProcessResult r = handset_test::run_process(recorder({"record", "--seconds", "0.1", out}),
                                                    {"LC_ALL=" + std::string(c.locale)});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(handset_test::list_dir(dir.path()), std::vector<std::string>{c.name});
            EXPECT_EQ(expect_counter_wav(handset_test::read_file(out)), 4800u);
            unlink(out.c_str());
            continue;
        }
        std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("mirrorlink: cannot create " + dir.path() + "/take-", 0), 0u)
            << err[0];
        EXPECT_NE(err[0].find(".wav " + c.err + why), std::string::npos) << err[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(handset_test::list_dir(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(root_.read("log/logcat"), "") << "the library was used";
    }
}

// A state folder the stand-ins cannot use (one below a file here; another
// user's or a read-only one fails the same way): the library's one
// "handset:" line, then status 1, as the other tools; nothing is captured
// and OUT is not created.
TEST_F(MirrorLinkRecorderTool, StateThatCannotBeUsedIsSaidOnceAndNothingIsRecorded) {
    root_.write("file", "a file where a folder belongs");
    const std::string state = root_.path() + "/file/state";
    const std::string said = "handset: cannot use the stand-ins' state at " + state;
    const std::string out = path("s.wav");
    const std::vector<std::vector<std::string>> commands = {{"record", "--seconds", "1", out},
                                                            {"selftest", "16"}};
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[0]);
        ProcessResult r = handset_test::run_process(recorder(args),
                                                    {"HANDSET_ROOT=" + state, "XDG_RUNTIME_DIR="});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
        size_t handset_lines = 0;
        for (const std::string &l : lines_of(r.err)) {
            if (l.rfind("handset: ", 0) == 0) handset_lines++;
            EXPECT_EQ(l.find("startCapture"), std::string::npos) << r.err;
            EXPECT_EQ(l.rfind("mirrorlink:", 0), std::string::npos) << r.err;
        }
        EXPECT_EQ(handset_lines, 1u) << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "OUT was created";
    }
}

// Starts the recorder with these arguments, its stdout and stderr going to
// files, SIGINT and SIGTERM at their default actions; returns its pid.
pid_t spawn_recorder(const std::vector<std::string> &recorder_args, const std::string &out,
                     const std::string &err) {
    std::vector<std::string> args = recorder(recorder_args);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &both);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits until the WAV file on disk holds a second of sound (it is written as
// the stream arrives).
bool wav_growing(const std::string &wav) {
    struct stat st;
    for (int i = 0; i < 300; i++) {
        usleep(50000);
        if (stat(wav.c_str(), &st) == 0 && st.st_size > 44 + 4 * 48000) return true;
    }
    return false;
}

// Starts the recorder for a long recording, waits until the WAV file on disk
// holds some sound, then ends it.
TEST_F(MirrorLinkRecorderTool, CtrlCAndSigtermFinishTheFileWithEverythingReceived) {
    root_.write("alsa/control", "signal=counter\npaced=1\n");
    // clang-format off
    struct Case { int sig; int status; } cases[] = {
        {SIGINT, 130},
        {SIGTERM, 143},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        std::string wav = path("long.wav");
        std::string out = path("out.txt");
        unlink(wav.c_str());
        pid_t pid = spawn_recorder({"record", "--seconds", "60", wav}, out, path("err.txt"));
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wav_growing(wav)) << "nothing written while recording";
        kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string text = handset_test::read_file(out);
        EXPECT_NE(text.find("interrupted: the recording ends here"), std::string::npos) << text;
        size_t frames = expect_counter_wav(handset_test::read_file(wav));
        EXPECT_LT(frames, 30u * 48000);
        EXPECT_NE(text.find("received " + std::to_string(frames * 4) + " bytes"), std::string::npos)
            << text;
    }
}

// When the capture stops delivering (every read fails from now on) the
// recording ends by itself after the stall limit, long before its 60 s, with
// exit status 1 and one line; the file is complete and holds what arrived.
// A capture that ends the stream itself (the device cannot be opened again)
// is a failure too.
TEST_F(MirrorLinkRecorderTool, ACaptureThatStopsDeliveringEndsTheRecordingWithStatus1) {
    // clang-format off
    struct Case { std::string control; std::string line; } cases[] = {
        {"read_fail=1\n",              "mirrorlink: the capture stopped delivering audio; see the log"},
        {"read_fail=1\nopen_fail=1\n", "mirrorlink: the capture ended the stream early; see the log"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        root_.write("alsa/control", "signal=counter\npaced=1\n");
        std::string wav = path("stall.wav");
        unlink(wav.c_str());
        pid_t pid = spawn_recorder({"record", "--seconds", "60", "--stall-seconds", "2", wav},
                                   path("out.txt"), path("err.txt"));
        ASSERT_GT(pid, 0);
        bool growing = wav_growing(wav);
        root_.write("alsa/control", "signal=counter\npaced=1\n" + c.control);
        EXPECT_TRUE(growing) << "nothing written while recording";
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 300 && done == 0; i++) {
            usleep(100000);
            done = waitpid(pid, &status, WNOHANG);
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still recording 30 s after the capture stopped delivering";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string text = handset_test::read_file(path("out.txt"));
        std::vector<std::string> own;  // the recorder's lines among the log's
        for (const std::string &l : lines_of(handset_test::read_file(path("err.txt")))) {
            if (l.rfind("mirrorlink:", 0) == 0) own.push_back(l);
        }
        EXPECT_EQ(own, std::vector<std::string>{c.line});
        size_t frames = expect_counter_wav(handset_test::read_file(wav));
        EXPECT_GE(frames, 48000u);
        EXPECT_NE(text.find("received " + std::to_string(frames * 4) + " bytes"), std::string::npos)
            << text;
    }
}

TEST_F(MirrorLinkRecorderTool, WritesWholeFramesOfTheStreamInOrder) {
    root_.write("alsa/control", "signal=counter\npaced=0\n");
    ProcessResult r =
        handset_test::run_process(recorder({"record", "--seconds", "3", path("c.wav")}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(expect_counter_wav(handset_test::read_file(path("c.wav"))), 3u * 48000);
}

TEST_F(MirrorLinkRecorderTool, ShowsThePeakLevelEachSecond) {
    // clang-format off
    struct Case { std::string control; std::string peak; } cases[] = {
        {"signal=tone\ntone_level=8000\n", "peak -12.2 dBFS"},
        {"signal=tone\ntone_level=16384\n", "peak -6.0 dBFS"},
        {"signal=tone\ntone_level=32767\n", "peak -0.0 dBFS"},
        {"signal=silence\n", "peak -inf dBFS"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        root_.write("alsa/control", c.control + "paced=1\n");
        ProcessResult r =
            handset_test::run_process(recorder({"record", "--seconds", "1.5", path("p.wav")}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> progress;
        for (const std::string &l : lines_of(r.out)) {
            if (l.rfind("  recorded ", 0) == 0) progress.push_back(l);
        }
        ASSERT_FALSE(progress.empty()) << r.out;
        for (const std::string &l : progress) {
            EXPECT_NE(l.find(" s of 1.5 s, "), std::string::npos) << l;
            EXPECT_NE(l.find(" bytes, " + c.peak), std::string::npos) << l;
        }
    }
}

// The self-tests return 0 whatever happens: the tool checks that the test
// wrote its two files anew (the raw one holding data, the WAV one a header at
// least) and otherwise exits 1 with one line. Run in the device-file-system
// sandbox, where the test application's folder can be made.
TEST_F(MirrorLinkRecorderTool, SelftestChecksThatItsFilesWereWritten) {
    const std::string dir = "/data/data/com.kestrovale.mirrorlink.system.test/files";
    const std::string raw16 = dir + "/test_pcm_data_02_resampled_16bit";
    // clang-format off
    struct Case { std::string bits; std::string setup; int status; std::string err; } cases[] = {
        {"16", "mkdir -p $d && head -c 96000 /dev/zero > $d/test_pcm_data_01_org", 0, ""},
        {"8",  "mkdir -p $d && head -c 96000 /dev/zero > $d/test_pcm_data_01_org", 0, ""},
        {"16", "mkdir -p $d",                                                     1, "mirrorlink: selftest 16 failed: " + raw16 + " was not written (its input " + dir + "/test_pcm_data_01_org cannot be read); see the log"},
        {"16", "mkdir -p $d && touch $d/test_pcm_data_02_resampled_16bit && head -c 44 /dev/zero > $d/test_pcm_data_02_resampled_16bit_with_header.wav",
                                                                                   1, "mirrorlink: selftest 16 failed: " + raw16 + " was not written (its input " + dir + "/test_pcm_data_01_org cannot be read); see the log"},
        {"16", "mkdir -p $d && : > $d/test_pcm_data_01_org",                      1, "mirrorlink: selftest 16 failed: " + raw16 + " is empty; see the log"},
        {"8",  ":",                                                               1, "mirrorlink: selftest 8 failed: " + dir + " does not exist (run it in scripts/sandbox-run with its input there); see the log"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits + " after: " + c.setup);
        std::vector<std::string> argv = handset_test::sandbox_prefix(false);
        std::vector<std::string> java = recorder({"selftest", c.bits});
        argv.insert(argv.end(), {"/bin/sh", "-c", "d=$0; " + c.setup + " && exec \"$@\"", dir});
        argv.insert(argv.end(), java.begin(), java.end());
        ProcessResult r = handset_test::run_process(argv);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> own;
        for (const std::string &l : lines_of(r.err)) {
            if (l.rfind("mirrorlink:", 0) == 0) own.push_back(l);
        }
        if (c.err.empty()) {
            EXPECT_EQ(own, std::vector<std::string>{}) << r.err;
            EXPECT_NE(r.out.find("testResampleTo" + c.bits + "bit returned 0"), std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(own, std::vector<std::string>{c.err});
        }
    }
}

}  // namespace
