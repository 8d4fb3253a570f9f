// Calls pthread_cancel, as code written for glibc might; bionic's <pthread.h>
// does not declare it, so the declaration is the caller's own.
#include <pthread.h>

extern "C" int pthread_cancel(pthread_t thread);

extern "C" int stop_worker(pthread_t thread) { return pthread_cancel(thread); }
