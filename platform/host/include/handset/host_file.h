// Host side only (the stand-ins and the host tools; never a deliverable):
// whole-file writes that a crash or a second writer cannot leave half done,
// bytes shown in hex, and words of a command to paste.
//
// A file is replaced through a new file of the writer's own in the same
// folder: unnamed (O_TMPFILE) where the file system allows it and named
// "<file>.tmp-<pid>.<n>" only once it is whole, else created under that name
// at once (exclusively, no link followed, never truncating another's file).
// It is written, synced, renamed over the file, and the folder is synced.
// A crash leaves the old file or the whole new one, and beside it at most
// such a temporary; a failure leaves the old file and no temporary (or, when
// only the last folder sync fails, the new file). Where the process may not
// make links (an access policy that refuses them, or no /proc to name the
// unnamed file through), the named way is taken.
#ifndef HANDSET_HOST_FILE_H
#define HANDSET_HOST_FILE_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace handset {

// Bytes as lower-case hex digits, two a byte.
std::string hex(const void *bytes, size_t n);
std::string hex(const std::string &bytes);

// The text as one word of a shell command: as it is when it holds nothing the
// shell would take apart, else in single quotes.
std::string shell_word(const std::string &text);

// Writes len bytes at fd's offset, continuing after a short write and
// retrying on EINTR. 0, or the errno of the failure.
int write_all(int fd, const void *data, size_t len);

// fsync, retried on EINTR. 0, or the errno of the failure.
int sync_fd(int fd);

// Syncs the folder that holds path (so that names made or removed there are
// durable). 0, or the errno of the failure.
int sync_folder_of(const std::string &path);

// The folder of path ("." for a bare name) and its last part.
std::string folder_of(const std::string &path);
std::string base_of(const std::string &path);

// Creates "<path>.tmp-<pid>.<n>" (the first n free; never over an existing
// name or through a link) with mode (less the umask), holding data, synced.
// Its name goes to *temp; returns its descriptor, still open. -1 with errno
// set and nothing left on failure. With id, the name is "<path>.tmp-<id>"
// and none other (EEXIST when it is taken), so that two files can carry
// the same id.
int write_temp_beside(const std::string &path, const void *data, size_t len, mode_t mode,
                      std::string *temp, const std::string &id = "");

// The id of a temporary's name made above ("<pid>.<n>"), or "".
std::string temp_id(const std::string &temp);

// Whether a replaced file is synced: durable (the new file before its
// rename, the folder after it) or scratch, synced never. A scratch file is
// still replaced whole for every reader and a process that dies leaves the old
// file or the new one, but a crash of the machine may leave neither whole: for
// a test double's state, where waiting for the disk's journal on every change
// would cost more than the data is worth.
enum class Sync { kDurable, kScratch };

// Replaces path whole with data (a new file of mode, less the umask), as
// described above.
// 0, or the errno of the failing step.
int replace_file(const std::string &path, const void *data, size_t len, mode_t mode,
                 Sync sync = Sync::kDurable);

}  // namespace handset

#endif
