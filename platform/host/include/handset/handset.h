/*
 * Common ground of the host stand-ins (libhandset.so): where their state
 * lives and how they are scripted.
 *
 * State: every stand-in keeps its files under one directory, HANDSET_ROOT
 * (environment variable; by default a folder of the user's own:
 * $XDG_RUNTIME_DIR/handset, else /tmp/handset-<uid>), in a folder named for
 * the component: $HANDSET_ROOT/<component>/... When the state cannot be
 * written, the process says so once on stderr (handset_state_failed).
 *
 * Scripting: a stand-in asks for a setting by component and key. The answer
 * comes from the in-process table (handset_ctl_set, for tests in the same
 * process) or else from the component's control file,
 * $HANDSET_ROOT/<component>/control, which holds "key=value" lines and is read
 * afresh on every lookup, so a test or a person can change it between calls of
 * a running program. Lines starting with '#' and blank lines are ignored.
 *
 * Logging: libhandset_log.so, loaded with this library, installs at load a
 * liblog logger, which appends every record (DEBUG and VERBOSE included) to
 * $HANDSET_ROOT/log/logcat in logcat's threadtime format, read back by the
 * logcat tool, and prints on stderr those that pass: INFO and above, DEBUG or
 * VERBOSE too when HANDSET_LOG_LEVEL is "debug" or "verbose", as
 * ANDROID_LOG_TAGS ("*:W", "TAG:D", ...) further says.
 *
 * All functions are thread-safe.
 */
#ifndef HANDSET_HANDSET_H
#define HANDSET_HANDSET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * (libhandset_log.so) The state directory: $HANDSET_ROOT when set and not
 * empty, else the user's own: $XDG_RUNTIME_DIR/handset when XDG_RUNTIME_DIR is
 * an absolute path to a folder the user owns, else /tmp/handset-<uid> (the
 * effective uid). A relative HANDSET_ROOT is made absolute once, against the
 * working folder, and put back into the environment (said on stderr), so that
 * the programs this one starts find the same folder; the library does so at
 * load. The text stays valid until the thread's next call.
 */
const char *handset_root(void);

/*
 * (libhandset_log.so) Makes sure the state directory may be used before
 * anything is read from it or written to it. A HANDSET_ROOT the user names is
 * taken as given (handset_path creates it). The default one is created, mode
 * 0700, when missing, and used only when it is a folder (not a symbolic link)
 * of the user's own that no one else may write: else the process says once
 * why and what to do. Returns 0, or the errno of why it may not be used.
 */
int handset_root_check(void);

/*
 * (libhandset_log.so) Says on stderr, once per process, that the state at
 * path cannot be created, read or written: the path, strerror(err) and what
 * to do (set HANDSET_ROOT). The first err is kept; err 0 is ignored.
 */
void handset_state_failed(const char *path, int err);

/* (libhandset_log.so) The errno of the process's first state failure, or 0. */
int handset_state_error(void);

/*
 * Writes "$HANDSET_ROOT/<component>/<name>" into buf (name may be NULL for the
 * folder itself) and creates the component's folder (and the root) when
 * missing. Returns 0, -ENAMETOOLONG, or the negated errno of a failed mkdir,
 * of a folder the process may not write (handset_state_failed says so) or of
 * a default root that may not be used (handset_root_check).
 */
int handset_path(char *buf, size_t size, const char *component, const char *name);

/*
 * Looks a setting up; copies its value (NUL-terminated, cut to size - 1) into
 * buf. Returns 1 when the key is set, 0 when not (buf then holds "").
 */
int handset_ctl_get(const char *component, const char *key, char *buf, size_t size);

/* The setting as an integer (strtol base 0: decimal, 0x hex, 0 octal), or dflt. */
long handset_ctl_int(const char *component, const char *key, long dflt);

/* Sets (value non-NULL) or removes (value NULL) an in-process setting. */
void handset_ctl_set(const char *component, const char *key, const char *value);

/* Drops the in-process settings of one component, or of all when NULL. */
void handset_ctl_reset(const char *component);

/*
 * Counts one call of an operation and says whether this call is to fail: the
 * setting "<op>_fail_at" = N fails the N-th call (1-based) since the counter
 * was last reset; "<op>_fail" = 1 fails every call. Returns 1 to fail, else 0.
 */
int handset_ctl_should_fail(const char *component, const char *op);

/*
 * handset_ctl_should_fail for a stand-in's operation, and a call that is to
 * fail says so under the stand-in's tag, at WARN, naming the setting:
 * "<op> failed as <component>/control asks (<key>=<value>)", or "<op> failed
 * as set in this process (<key>=<value>)" for an in-process setting.
 */
int handset_ctl_fails(const char *component, const char *tag, const char *op);

/*
 * For a stand-in that answers a failure because a setting asks it to (a
 * message never sent, a failed status): logs "<what> as <component>/control
 * asks (<key>=<value>)" at WARN under tag, or "... as set in this process
 * (...)"; nothing when the key is not set.
 */
void handset_ctl_say(const char *component, const char *tag, const char *what, const char *key);

/* Resets the call counters of one component, or of all when NULL. */
void handset_ctl_reset_counts(const char *component);

/*
 * Records one call of a stand-in, for tests and people to check: logs line at
 * DEBUG under tag, and appends it (with a line feed) to
 * $HANDSET_ROOT/<component>/calls, unless the setting "record" is 0.
 */
void handset_record_call(const char *component, const char *tag, const char *line);

/*
 * (libhandset_log.so) Installs the stand-ins' logger, as is done at load, and
 * lets every priority reach it. Does nothing in a process whose log a test
 * captures (HANDSET_LOG_CAPTURE set).
 */
void handset_log_install(void);

#ifdef __cplusplus
}
#endif

#endif
