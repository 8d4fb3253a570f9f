/*
 * Exports say_hello, logging "hello" at info priority under "fixture".
 */
#include <android/log.h>

extern "C" void say_hello(void) { __android_log_print(ANDROID_LOG_INFO, "fixture", "hello"); }
