// libpcmtap through a real JVM: the Java classes of tools/mirrorlink load the
// library by name and call its native methods; and the recorder program, the
// library's client, records both streams to WAV files as a process.
#include <android/log.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alsa_sim.h"
#include "handset/handset.h"
#include "mmosal_sim.h"
#include "pcmtap_test_util.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::TempRoot;
using pcmtap_test::Listener;

namespace {

// Only log lines under this tag are compared; lines the JVM or other code log under other tags are
// left out of every check.
const char kTag[] = "MirrorLinkNativeAudioCapture";
// FindClass takes slash-separated names, while kRecorder is dot-separated because it goes to the
// java launcher as the main class.
const char kNative[] = "com/kestrovale/mirrorlink/MirrorLinkNativeAudioCapture";
const char kAudio[] = "com/kestrovale/mirrorlink/MirrorLinkAudioCapture";
const char kRecorder[] = "com.kestrovale.mirrorlink.tools.MirrorLinkRecorder";

// One JVM per process (a JVM cannot be created twice).
JNIEnv *jvm_env() {
    // The lambda runs once, on the first call, so every test in the process shares this one JVM
    // and its JNIEnv; the option strings are static so their c_str() pointers stay valid for the
    // options array.
    static JNIEnv *env = [] {
        static std::string cp = "-Djava.class.path=" + std::string(MIRRORLINK_JAR);
        static std::string lp = "-Djava.library.path=" + handset_test::binary_dir() + "/lib";
        // -Xcheck:jni makes the JVM check each JNI call, including the library's own; -Xrs reduces
        // the JVM's use of operating-system signals inside the test process.
        JavaVMOption options[] = {{const_cast<char *>(cp.c_str()), nullptr},
                                  {const_cast<char *>(lp.c_str()), nullptr},
                                  {const_cast<char *>("-Xcheck:jni"), nullptr},
                                  {const_cast<char *>("-Xrs"), nullptr}};
        JavaVMInitArgs args;
        args.version = JNI_VERSION_10;
        args.nOptions = sizeof options / sizeof options[0];
        args.options = options;
        // With this false, an option the JVM does not know makes creation fail instead of being
        // dropped.
        args.ignoreUnrecognized = JNI_FALSE;
        JavaVM *vm = nullptr;
        JNIEnv *e = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&e), &args) != JNI_OK) return e;
        return e;
    }();
    return env;
}

// Each test gets the shared env and the library's Java class; the base SetUp runs first, before
// the JVM is touched.
class PcmtapJvm : public handset_test::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        env_ = jvm_env();
        ASSERT_NE(env_, nullptr);
        handset_ctl_set("alsa", "paced", "0");
        native_ = env_->FindClass(kNative);
        // FindClass leaves an exception pending when the class is not on the class path that
        // jvm_env set.
        ASSERT_FALSE(env_->ExceptionCheck()) << "mirrorlink.jar not found";
        ASSERT_NE(native_, nullptr);
    }

    // Looks up a static int method of the native class and calls it with one int or none;
    // with_arg, not arg's value, picks the form, since 0 is a valid argument. A pending exception
    // fails the test and is then cleared, because most JNI calls may not be made while one is
    // pending.
    jint call_int(const char *name, const char *sig, jint arg = 0, bool with_arg = false) {
        jmethodID m = env_->GetStaticMethodID(native_, name, sig);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        EXPECT_NE(m, nullptr) << name;
        jint r = with_arg ? env_->CallStaticIntMethod(native_, m, arg)
                          : env_->CallStaticIntMethod(native_, m);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->ExceptionClear();
        return r;
    }
    void set_payload(jint type) {
        jmethodID m = env_->GetStaticMethodID(native_, "setPayloadType", "(I)V");
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->CallStaticVoidMethod(native_, m, type);
        EXPECT_FALSE(env_->ExceptionCheck());
    }
    // Until the capture thread has released everything (it ends by itself
    // shortly after a stop).
    void wait_released() {
        // Polls every 5 ms for up to 2000 rounds, about ten seconds, until no simulated PCM handle
        // is open and no MM block is live.
        alsa_sim_counts c;
        for (int i = 0; i < 2000; i++) {
            alsa_sim_get_counts(&c);
            if (c.open_now == 0 && MM_live_count() == 0) return;
            usleep(5000);
        }
        ADD_FAILURE() << "the capture did not release the device";
    }

    JNIEnv *env_ = nullptr;
    jclass native_ = nullptr;
};

// read gives the same text on each of two calls; each local reference is deleted so the loop does
// not pile them up.
TEST_F(PcmtapJvm, ReadAndInputIntThroughJava) {
    jmethodID read = env_->GetStaticMethodID(native_, "read", "()Ljava/lang/String;");
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_NE(read, nullptr);
    for (int i = 0; i < 2; i++) {
        jstring s = static_cast<jstring>(env_->CallStaticObjectMethod(native_, read));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_NE(s, nullptr);
        const char *text = env_->GetStringUTFChars(s, nullptr);
        EXPECT_STREQ(text, "Test102text");
        env_->ReleaseStringUTFChars(s, text);
        env_->DeleteLocalRef(s);
    }
    jclass audio = env_->FindClass(kAudio);
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_NE(audio, nullptr);
    jmethodID input = env_->GetStaticMethodID(audio, "inputInt", "(I)I");
    ASSERT_FALSE(env_->ExceptionCheck());
    // inputInt must echo its argument for a negative, a zero and a large value.
    for (jint v : {-7, 0, 123456}) {
        EXPECT_EQ(env_->CallStaticIntMethod(audio, input, v), v);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
}

TEST_F(PcmtapJvm, StartStreamStopThroughJava) {
    // Payload 0 streams 160-byte units and 99 streams 1920-byte units; twenty units must arrive
    // before the stop.
    for (int type : {0, 99}) {
        SCOPED_TRACE(type);
        Listener listener;
        LogCapture log;
        set_payload(type);
        ASSERT_EQ(call_int("startCapture", "(I)I", listener.port(), true), 0);
        ASSERT_TRUE(listener.wait_bytes(type == 0 ? 20 * 160 : 20 * 1920));
        EXPECT_EQ(call_int("getStatus", "()I"), 1);
        EXPECT_EQ(call_int("stopCapture", "()I"), 0);
        wait_released();
        EXPECT_EQ(call_int("getStatus", "()I"), 0);
        // Only once the connection has been read to its end does connections().at(0) hold every
        // byte, so the size check waits for it.
        ASSERT_TRUE(listener.wait_closed(1));
        std::string got = listener.connections().at(0);
        // A whole number of units shows that a stop never cuts a unit short on the connection.
        EXPECT_EQ(got.size() % (type == 0 ? 160 : 1920), 0u);
        std::vector<LogLine> lines = log.lines_with_tag(kTag);
        // Only the first two lines are fixed; the later ones depend on when the thread stops.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0],
                  (LogLine{ANDROID_LOG_INFO, kTag,
                           "get status. setPayloadType : " + std::to_string(type) + " \n"}));
        EXPECT_EQ(lines[1], (LogLine{ANDROID_LOG_INFO, kTag, "startCapture \n"}));
    }
}

TEST_F(PcmtapJvm, NoListenerFailsAndTheLibraryIsIdleAgain) {
    LogCapture log;
    set_payload(0);
    // startCapture still returns 0: the connect is made in the capture thread, which logs its
    // failure and ends by itself.
    ASSERT_EQ(call_int("startCapture", "(I)I", pcmtap_test::unused_port(), true), 0);
    wait_released();
    // Waits for all five lines, since the thread's last line may be logged after wait_released has
    // returned.
    log.wait_for_count(kTag, 5);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "get status. setPayloadType : 0 \n"},
                                    {ANDROID_LOG_INFO, kTag, "startCapture \n"},
                                    {ANDROID_LOG_INFO, kTag, "start audio capture thread \n"},
                                    {ANDROID_LOG_ERROR, kTag, "FAIL : socket connect"},
                                    {ANDROID_LOG_INFO, kTag, "end audio capture thread \n"}}));
    EXPECT_EQ(call_int("getStatus", "()I"), 0);
}

// The recorder program as a process: both streams recorded to WAV files.
TEST(MirrorLinkRecorder, RecordsBothStreamsToWavFiles) {
    TempRoot root;
    root.write("alsa/control", "paced=1\n");
    struct Case {
        int payload;
        uint32_t channels, rate;
        const char *seconds;
        // Examples: one second of 8000 Hz mono 16-bit is 16000 bytes; one second of 48000 Hz
        // stereo is 192000; 0.3333 s is 15998.4 frames, so 15998 frames of 4 bytes.
        uint32_t bytes;  // whole frames
    } cases[] = {
        // clang-format off
        {0, 1, 8000, "1", 16000},
        {99, 2, 48000, "1", 192000},
        {99, 2, 48000, "0.3333", 15998 * 4},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " " + c.seconds);
        std::string wav = root.path() + "/out.wav";
        // A fresh log file per case is read below and removed at the end of the loop.
        std::string logfile = root.path() + "/captured.log";  // beside the state's log folder
        handset_test::ProcessResult r = handset_test::run_process(
            {MIRRORLINK_JAVA, "-Djava.library.path=" + handset_test::binary_dir() + "/lib", "-cp",
             MIRRORLINK_JAR, kRecorder, "record", "--payload", std::to_string(c.payload),
             "--seconds", c.seconds, wav},
            {"HANDSET_ROOT=" + root.path()}, logfile);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        uint32_t bytes = c.bytes;
        EXPECT_NE(r.out.find("received " + std::to_string(bytes) + " bytes"), std::string::npos)
            << r.out;
        std::string file = handset_test::read_file(wav);
        // A 44-byte WAV header precedes the data; byte 22 holds the channel count and bytes 24 to
        // 27 the sample rate.
        ASSERT_EQ(file.size(), 44u + bytes);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(static_cast<uint8_t>(file[22]), c.channels);
        uint32_t rate = 0;
        memcpy(&rate, file.data() + 24, 4);
        EXPECT_EQ(rate, c.rate);
        // The thread's last line may come after the program's last status call.
        std::vector<LogLine> lines;
        for (const LogLine &l : handset_test::read_log_file(logfile)) {
            if (l.tag == kTag) lines.push_back(l);
        }
        // Each line is searched for rather than compared in order, because the thread's end line
        // may come after the status call.
        for (const char *text :
             {"startCapture \n", "start audio capture thread \n", "stopCapture \n",
              "end audio capture thread \n", "get status. captureStatus : 0 \n"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{ANDROID_LOG_INFO, kTag, text}),
                      lines.end())
                << text;
        }
        // Removing the log means the next case finds only its own lines.
        handset_test::remove_tree(logfile);
    }
}

}  // namespace
