// Test equipment shared by every subsystem's tests: log capture, temporary
// state roots, files and folders, hex text, starting processes (through the
// emulator prefix on the ARM build) and the device-file-system sandbox.
#ifndef HANDSET_TESTSUPPORT_H
#define HANDSET_TESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace handset_test {

// One line of the Android log as the code under test wrote it.
struct LogLine {
    int prio;
    std::string tag;
    std::string text;
    bool operator==(const LogLine &o) const {
        return prio == o.prio && tag == o.tag && text == o.text;
    }
};
std::ostream &operator<<(std::ostream &os, const LogLine &l);

// Captures every line written through liblog while it lives (DEBUG included:
// the minimum priority is lowered). One capture at a time per process.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    std::vector<LogLine> lines_with_tag(const std::string &tag) const;
    void clear();
    // Wait (up to timeout_ms) until a line equal to `line`, or a line that
    // `match` accepts, has been captured, or until at least n lines with the
    // tag have; true when they have.
    bool wait_for(const LogLine &line, int timeout_ms = 30000) const;
    bool wait_for_match(const std::function<bool(const LogLine &)> &match,
                        int timeout_ms = 30000) const;
    bool wait_for_count(const std::string &tag, size_t n, int timeout_ms = 30000) const;

  private:
    int saved_priority_ = 0;  // liblog's minimum priority before the capture
};

// Temporary folders go under handset_temp_base() (temp_dir.h): $TMPDIR, else
// /tmp, else /data/local/tmp on a device.

// A fresh, empty directory that becomes $HANDSET_ROOT while it lives; the
// previous value is restored and the directory removed afterwards.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    const std::string &path() const { return path_; }
    // Writes a file below the root (folders created), e.g. "sensor1/control".
    void write(const std::string &rel, const std::string &content) const;
    // Reads a file below the root; "" when missing.
    std::string read(const std::string &rel) const;

  private:
    std::string path_;
    std::string saved_;
    bool had_saved_ = false;
};

// A test of code that runs on the stand-ins: a fresh $HANDSET_ROOT (root_),
// and no in-process settings or call counts left over from another test,
// before and after it.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TempRoot root_;
};

// Sets a stand-in's in-process settings, given as "key=value key=value"
// (handset_ctl_set each).
void set_controls(const std::string &component, const std::string &settings);

// A fresh temporary directory, removed with its contents afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// One change of a copied tree, as the tests of the checks make them: FROM,
// which must be in FILE (relative to the tree), replaced once by TO.
struct TreeChange {
    std::string file;
    std::string from;
    std::string to;
};

// Makes each change under root; throws when a FROM is not in its file (a
// fixture that no longer fits the tree it copies).
void apply_changes(const std::string &root, const std::vector<TreeChange> &changes);

// The lines of a check's output that start "FAIL ", without that word.
std::vector<std::string> fail_lines(const std::string &out);

// The names in a folder, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> list_dir(const std::string &dir);

// Removes a file or a folder with everything in it, giving back any permission
// bits a test took away first; nothing when it does not exist.
void remove_tree(const std::string &path);

// A store file that a write cannot replace, for root as for anyone: a file
// size limit of the old content's size (RLIMIT_FSIZE; a longer new content
// fails to be written with EFBIG, as on a full disk), or a folder in the
// file's place (the rename over it fails with EISDIR).
enum class StoreFault { kFileSizeLimit, kFolderInItsPlace };

struct StoreFaultCase {
    StoreFault fault;
    const char *name;
    int err;  // the errno of the failed write
};
extern const std::vector<StoreFaultCase> kStoreFaults;

// Lays the old store out at path (its folders created): the file holding old,
// or a folder holding a file "old" that holds it; the fault holds only
// during(), which runs the write.
class BrokenStore {
  public:
    BrokenStore(StoreFault fault, const std::string &path, const std::string &old);
    ~BrokenStore();
    BrokenStore(const BrokenStore &) = delete;
    BrokenStore &operator=(const BrokenStore &) = delete;
    // Runs call under the fault (SIGXFSZ ignored meanwhile); its result.
    int during(const std::function<int()> &call) const;
    // What the write changed of the store, or beside it (a temporary left
    // there, named after it); "" when nothing.
    std::string damage() const;

  private:
    StoreFault fault_;
    std::string path_;
    std::string old_;
    std::vector<std::string> folder_;  // the names beside it before the write
};

// Bytes as lower-case hex digits, sep between two bytes: "01ab", or "01 ab"
// with sep " ".
std::string hex(const std::string &bytes, const std::string &sep = "");
std::string hex(const void *bytes, size_t n, const std::string &sep = "");
// The bytes of hex digits (either case; blanks between bytes are skipped).
// Throws std::invalid_argument on anything else or an odd digit.
std::string unhex(const std::string &digits);

// A TCP socket on 127.0.0.1:port (0: any free port), bound and listening with
// this backlog; its port goes to *bound. -1 when any step fails.
int listen_loopback(uint16_t port, int backlog, uint16_t *bound);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs argv to completion (argv[0] a path, or a name looked up on PATH) with
// "NAME=value" entries added to the environment (each replacing the inherited
// value of NAME) and stdin from
// /dev/null. It adds no emulator: run_program runs a program of this build.
// When log_file is not empty, the process's log lines are captured there by
// the preloaded capture library (read_log_file).
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::vector<std::string> &env = {},
                          const std::string &log_file = "");

// A program of this build: its path ("<binary dir>/bin/NAME"), and its
// command as a shell runs it (emulator prefix and path, blank-separated).
std::string program_path(const std::string &name);
std::string program_command(const std::string &name);

// Runs a program of this build through the emulator prefix; env and log_file
// as for run_process.
ProcessResult run_program(const std::string &name, const std::vector<std::string> &args,
                          const std::vector<std::string> &env = {},
                          const std::string &log_file = "");

// Lines written by a process run with a log_file.
std::vector<LogLine> read_log_file(const std::string &path);

// The emulator prefix of this build ("" on the host).
std::vector<std::string> emulator_prefix();

// The argv prefix that runs a command inside the device-file-system sandbox
// (fresh tmpfs root with /data, /data/hdcp and the sysfs folder of the touch
// panel; the build and source trees bound), as uid 1000 when asked, with the
// sandbox-run options of HANDSET_SANDBOX_OPTIONS (e.g. restricted access).
std::vector<std::string> sandbox_prefix(bool uid1000);

// Paths of this build: HANDSET_BINARY_DIR and HANDSET_SOURCE_DIR.
std::string binary_dir();
std::string source_dir();

// Whether this process runs inside the device-file-system sandbox: its root is
// a tmpfs holding the marker folder kSandboxMarker that scripts/sandbox-run
// lays there. No variable is trusted, nor a marker on a root that is not a
// tmpfs or on a tmpfs of its own (a machine's /run).
extern const char kSandboxMarker[];
bool in_device_sandbox();

// The one line a test program that works on the handset's own paths (/data,
// /sys) gives when started outside the sandbox: the ctest command of this
// build that runs it inside (its ctest test has the program's name).
std::string sandbox_refusal(const std::string &program);

// Unless in_device_sandbox(), ends the process with sandbox_refusal() on
// stderr, exit status 2. The main of those programs calls it before any test.
void require_device_sandbox(const std::string &program);

}  // namespace handset_test

#endif
