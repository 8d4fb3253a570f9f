// A start whose capture thread cannot be created: the error number comes back
// and the library is idle again. pthread_create is interposed by this
// executable (not in sanitizer builds, whose runtimes need it).
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;

namespace {

std::atomic<int> g_create_error{0};  // non-zero: pthread_create fails with it

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_create_error != 0) return g_create_error;
    return real(thread, attr, start, arg);
}

namespace {

TEST(PcmStartFailure, ThreadCreationErrorIsReturnedAndTheStateCleared) {
    pcmtap_test::FakeJni jni;
    const char kTag[] = "MirrorLinkNativeAudioCapture";
    for (int err : {EAGAIN, EPERM}) {
        g_create_error = err;
        LogCapture log;
        EXPECT_EQ(Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_startCapture(
                      jni.e(), nullptr, 4000),
                  err);
        g_create_error = 0;
        EXPECT_EQ(captureState.load(), 0);
        EXPECT_EQ(log.lines_with_tag(kTag),
                  (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "startCapture \n"}}));
    }
    // Nothing is left to wait for.
    pcmtap_join_capture_thread();
}

}  // namespace
