// Declared without the availability that bionic's <sys/pidfd.h> gives it, so
// that it compiles for API level 30: the link must refuse it.
#include <sys/types.h>

extern "C" int pidfd_open(pid_t pid, unsigned int flags);

extern "C" int open_process(pid_t pid) { return pidfd_open(pid, 0); }
