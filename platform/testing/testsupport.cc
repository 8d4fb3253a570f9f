/*
 * Implements the shared test helpers. Log capture keeps lines in one heap vector guarded by a
 * single mutex and wakes waiters through a condition variable on each new line. The file helpers
 * make and remove test folders and files, and BrokenStore sets up failing store writes. The rest
 * covers hex text, a loopback listener, and child processes read through two pipes. LogCapture's
 * constructor installs capture_logger and its destructor puts the stderr logger back, so captures
 * must not overlap. Given a log file, run_process preloads the capture library that writes it, and
 * read_log_file parses that file back into LogLines.
 */
#include "testsupport.h"

#include <android/log.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "handset/handset.h"
#include "handset/host_file.h"
#include "logcapture_format.h"
#include "temp_dir.h"

// Read directly so run_process can copy the inherited environment.
extern char **environ;

namespace handset_test {

namespace {

namespace fs = std::filesystem;

// g_log_lines is null while no LogCapture lives; every access to it holds g_log_lock, and waiters
// sleep on g_log_added.
std::mutex g_log_lock;
std::condition_variable g_log_added;  // a line was captured
std::vector<LogLine> *g_log_lines = nullptr;

// Runs on whichever thread logged. The line is pushed under the lock, but notify_all comes after
// the lock is released, so a woken waiter can take it at once. A line arriving with no capture
// installed is dropped.
void capture_logger(const struct __android_logger_data *data, const char *msg) {
    {
        std::lock_guard<std::mutex> guard(g_log_lock);
        if (g_log_lines == nullptr) return;
        g_log_lines->push_back({data->priority, data->tag ? data->tag : "", msg ? msg : ""});
    }
    g_log_added.notify_all();
}

// Waits until done() holds for the captured lines, at most timeout_ms.
template <typename Pred>
bool wait_lines(Pred done, int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_log_lock);
    // The predicate is checked before sleeping and after each wake-up, so lines captured before
    // the call count too. The result is false only when the timeout passes with it still false,
    // which includes g_log_lines staying null.
    return g_log_added.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return g_log_lines != nullptr && done(*g_log_lines); });
}

std::string make_temp_dir() {
    char path[PATH_MAX];
    // Turns the errno into an exception naming the base folder, e.g. ENAMETOOLONG when PATH_MAX
    // bytes cannot hold base/handset-test-XXXXXX.
    int err = handset_make_temp_dir("handset-test", path, sizeof path);
    if (err != 0) {
        throw std::runtime_error(std::string("no temporary folder under ") + handset_temp_base() +
                                 ": " + strerror(err));
    }
    return path;
}

// Gives the owner every permission on the folders below path (not following
// links), so that remove_all can enter and empty each of them.
void restore_access(const fs::path &path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder outside the tree is neither
    // changed nor entered; errors go into ec and are ignored.
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    // add keeps the other bits and only sets owner read, write and execute. This happens before
    // descending, because a folder lacking them cannot be listed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        restore_access(it->path());
    }
}

// Splits at runs of whitespace and appends to what out already holds; empty or blank input adds
// nothing.
void split_words(const std::string &s, std::vector<std::string> *out) {
    std::istringstream in(s);
    std::string w;
    while (in >> w) out->push_back(w);
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const LogLine &l) {
    // The text goes through logcapture_escape, the same escaping the preloaded capture library
    // applies to the lines it writes.
    return os << "{" << l.prio << ", \"" << l.tag << "\", \"" << logcapture_escape(l.text) << "\"}";
}

// liblog holds its own lock while it calls the logger, and the logger takes
// g_log_lock: never call into liblog while holding g_log_lock.
LogCapture::LogCapture() {
    {
        // Replacing any earlier vector starts each capture empty. The lock is released before the
        // liblog calls below, as the rule above requires.
        std::lock_guard<std::mutex> guard(g_log_lock);
        delete g_log_lines;
        g_log_lines = new std::vector<LogLine>();
    }
    // liblog returns the previous minimum priority; it is kept for the destructor.
    saved_priority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(capture_logger);
}

LogCapture::~LogCapture() {
    // The stderr logger goes back first, outside g_log_lock. A capture_logger call still running
    // either finishes its push before the delete takes the lock, or finds g_log_lines null
    // afterwards and drops its line.
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(saved_priority_);
    std::lock_guard<std::mutex> guard(g_log_lock);
    delete g_log_lines;
    g_log_lines = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(g_log_lock);
    // A copy, so callers can iterate without the lock while logging goes on; empty when no capture
    // lives.
    return g_log_lines ? *g_log_lines : std::vector<LogLine>();
}

std::vector<LogLine> LogCapture::lines_with_tag(const std::string &tag) const {
    std::vector<LogLine> out;
    // Filters a snapshot from lines(), so lines logged meanwhile are not seen.
    for (const LogLine &l : lines()) {
        if (l.tag == tag) out.push_back(l);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_log_lock);
    // Clears in place; the vector stays installed and capture goes on.
    if (g_log_lines) g_log_lines->clear();
}

bool LogCapture::wait_for(const LogLine &line, int timeout_ms) const {
    return wait_for_match([&](const LogLine &l) { return l == line; }, timeout_ms);
}

bool LogCapture::wait_for_match(const std::function<bool(const LogLine &)> &match,
                                int timeout_ms) const {
    return wait_lines(
        [&](const std::vector<LogLine> &lines) {
            // match runs while wait_lines holds g_log_lock, so it must not log through liblog:
            // capture_logger would then wait for the same lock on the same thread.
            return std::find_if(lines.begin(), lines.end(), match) != lines.end();
        },
        timeout_ms);
}

bool LogCapture::wait_for_count(const std::string &tag, size_t n, int timeout_ms) const {
    return wait_lines(
        [&](const std::vector<LogLine> &lines) {
            size_t seen = 0;
            // Recounted over all captured lines on each wake-up, so lines removed by clear() no
            // longer count; an n of 0 holds as soon as a capture exists.
            for (const LogLine &l : lines) seen += l.tag == tag ? 1 : 0;
            return seen >= n;
        },
        timeout_ms);
}

TempRoot::TempRoot() : path_(make_temp_dir()) {
    // The folder is made in the initialiser first, so a throw there leaves HANDSET_ROOT untouched.
    // had_saved_ tells an unset variable apart from an empty one.
    const char *old = getenv("HANDSET_ROOT");
    if (old != nullptr) {
        saved_ = old;
        had_saved_ = true;
    }
    setenv("HANDSET_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    // The earlier value comes back, or the variable is unset, before the folder is removed.
    if (had_saved_) {
        setenv("HANDSET_ROOT", saved_.c_str(), 1);
    } else {
        unsetenv("HANDSET_ROOT");
    }
    remove_tree(path_);
}

void TempRoot::write(const std::string &rel, const std::string &content) const {
    // rel must be relative: fs::path's operator/ with an absolute right side yields that side
    // alone.
    fs::path full = fs::path(path_) / rel;
    // Unlike the error_code forms used elsewhere, this throws when the folders cannot be made.
    fs::create_directories(full.parent_path());
    write_file(full, content);
}

std::string TempRoot::read(const std::string &rel) const { return read_file(path_ + "/" + rel); }

void StandInTest::SetUp() {
    // Resetting in both SetUp and TearDown clears what an earlier test left, even one that ended
    // early.
    handset_ctl_reset(NULL);
    handset_ctl_reset_counts(NULL);
}

void StandInTest::TearDown() {
    handset_ctl_reset(NULL);
    handset_ctl_reset_counts(NULL);
}

void set_controls(const std::string &component, const std::string &settings) {
    std::vector<std::string> words;
    split_words(settings, &words);
    for (const std::string &kv : words) {
        // Split at the first '=', so a value may itself contain '=': "mode=a=b" sets mode to
        // "a=b". Words before a malformed one have already been applied when it throws.
        size_t eq = kv.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("not key=value: " + kv);
        handset_ctl_set(component.c_str(), kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
    }
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() { remove_tree(path_); }

std::string read_file(const std::string &path) {
    // Reads the whole file as bytes; a missing or unreadable file inserts nothing and gives "".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // trunc drops any old content; only the opening is checked, not the write.
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

void apply_changes(const std::string &root, const std::vector<TreeChange> &changes) {
    for (const TreeChange &ch : changes) {
        // The file is read anew for each change, so a later change to the same file sees the
        // earlier one's result.
        std::string text = read_file(root + "/" + ch.file);
        // Only the first occurrence of from is replaced; later ones stay.
        const size_t at = text.find(ch.from);
        if (at == std::string::npos) throw std::runtime_error(ch.from + " not in " + ch.file);
        write_file(root + "/" + ch.file, text.replace(at, ch.from.size(), ch.to));
    }
}

std::vector<std::string> fail_lines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test; substr(5) drops "FAIL " with its blank, e.g. "FAIL
        // x: y" gives "x: y".
        if (line.rfind("FAIL ", 0) == 0) lines.push_back(line.substr(5));
    }
    return lines;
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // An error opening or reading ends the loop quietly, giving the names read so far;
    // directory_iterator never yields . or ..
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void remove_tree(const std::string &path) {
    // An empty path (nothing was made) does nothing.
    if (path.empty()) return;
    // Permission bits may have been taken away by a test; give them back first.
    restore_access(path);
    std::error_code ec;
    // Errors are ignored through ec, so the destructors calling this do not throw from it.
    fs::remove_all(path, ec);
}

namespace {

// The names in path's folder that begin with its own (its temporaries').
std::vector<std::string> names_beside(const std::string &path) {
    std::vector<std::string> out;
    for (const std::string &name : list_dir(handset::folder_of(path))) {
        // A prefix match on handset::base_of(path), so the store's own name is listed too.
        // list_dir's sorting lets two results be compared with ==.
        if (name.rfind(handset::base_of(path), 0) == 0) out.push_back(name);
    }
    return out;
}

}  // namespace

// Each case pairs a fault with the errno a store write is expected to fail with under it.
const std::vector<StoreFaultCase> kStoreFaults = {
    {StoreFault::kFileSizeLimit, "a file size limit below the new content", EFBIG},
    {StoreFault::kFolderInItsPlace, "a folder in the store's place", EISDIR},
};

BrokenStore::BrokenStore(StoreFault fault, const std::string &path, const std::string &old)
    : fault_(fault), path_(path), old_(old) {
    std::error_code ec;
    // Errors go into ec; a folder that could not be made surfaces when write_file throws.
    fs::create_directories(handset::folder_of(path), ec);
    if (fault == StoreFault::kFolderInItsPlace) {
        // For the folder fault the store path becomes a folder holding "old", so damage() can
        // check that nothing inside it changed.
        fs::create_directories(path, ec);
        write_file(path + "/old", old);
    } else {
        write_file(path, old);
    }
    // Taken after the store is laid out, so its own name is in the snapshot and only names that
    // appear or vanish during the write count.
    folder_ = names_beside(path);
}

BrokenStore::~BrokenStore() { remove_tree(path_); }

int BrokenStore::during(const std::function<int()> &call) const {
    // The folder fault is already in place from the constructor, so call runs unchanged.
    if (fault_ != StoreFault::kFileSizeLimit) return call();
    struct rlimit saved;
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) throw std::runtime_error("getrlimit");
    struct rlimit limited = saved;
    // Only the soft limit is lowered: a file may grow to old_.size() bytes and no further. With a
    // 5-byte old content, writing past the fifth byte fails with EFBIG.
    limited.rlim_cur = old_.size();
    // Past the limit the kernel sends SIGXFSZ, which would end the process.
    struct sigaction ignore = {}, kept = {};
    ignore.sa_handler = SIG_IGN;
    // SIGXFSZ is ignored before the limit is lowered; the old disposition is kept to be put back.
    sigaction(SIGXFSZ, &ignore, &kept);
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit");
    int rc = call();
    // Undone in reverse order, so SIGXFSZ stays ignored for as long as the lowered limit holds.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &kept, NULL);
    return rc;
}

std::string BrokenStore::damage() const {
    std::string out;
    // Comparing sorted snapshots catches a temporary left beside the store and the store's own
    // name vanishing.
    if (names_beside(path_) != folder_) out += "a file named after it came or went beside it; ";
    if (fault_ == StoreFault::kFolderInItsPlace) {
        // The folder counts as intact only when it still holds just "old" with the old content.
        if (list_dir(path_) != std::vector<std::string>{"old"} ||
            read_file(path_ + "/old") != old_) {
            out += "the folder in its place changed; ";
        }
    } else if (read_file(path_) != old_) {
        out += "it holds \"" + read_file(path_) + "\"; ";
    }
    return out;
}

std::string hex(const void *bytes, size_t n, const std::string &sep) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += sep;
        // Each byte splits into its high and low four bits, each looked up in kDigits; the leading
        // zero is kept, so 0x0f gives "0f".
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xF];
    }
    return out;
}

std::string hex(const std::string &bytes, const std::string &sep) {
    return hex(bytes.data(), bytes.size(), sep);
}

int listen_loopback(uint16_t port, int backlog, uint16_t *bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a fixed port be bound again while an earlier socket on it lingers after closing; a
    // failure here is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads back the port the kernel picked when port is 0; len must start as the
    // buffer's size.
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // A failed step leaves no descriptor open, and *bound is written only on success.
        close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

std::string unhex(const std::string &digits) {
    std::string out;
    int high = -1;  // the first digit of a byte, while its second is awaited
    for (char c : digits) {
        // Blanks are skipped only between bytes: one between the two digits of a byte falls
        // through, fails the digit test and throws, e.g. "0 1".
        if ((c == ' ' || c == '\n' || c == '\t') && high < 0) continue;
        // Decimal digits map by offset; letters are lowered first, so 'A' and 'a' both give 10.
        int v = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : isxdigit(static_cast<unsigned char>(c))
                    ? tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (v < 0) throw std::invalid_argument("not hex: \"" + digits + "\"");
        if (high < 0) {
            high = v;
        } else {
            // The pending digit becomes the high four bits: "a5" gives 0xa5.
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    // A lone trailing digit, as in "abc", throws rather than being dropped.
    if (high >= 0) throw std::invalid_argument("odd hex digits: \"" + digits + "\"");
    return out;
}

std::string binary_dir() {
    const char *d = getenv("HANDSET_BINARY_DIR");
    // The environment overrides the build-time default, even when it is set to an empty string.
    return d ? d : HANDSET_BINARY_DIR_DEFAULT;
}

std::string source_dir() {
    const char *d = getenv("HANDSET_SOURCE_DIR");
    return d ? d : HANDSET_SOURCE_DIR_DEFAULT;
}

const char kSandboxMarker[] = "/run/handset-sandbox";

bool in_device_sandbox() {
    // Only stat and statfs: under restricted access the root may not be read.
    const long kTmpfsMagic = 0x01021994;
    struct statfs fs_root;
    struct stat root;
    struct stat marker;
    // All checks must hold. The filesystem of / must report kTmpfsMagic, and the marker must be a
    // real folder. lstat rejects a link to a folder elsewhere. Matching st_dev puts the marker on
    // the root tmpfs itself and not on a separate mount.
    return statfs("/", &fs_root) == 0 && static_cast<long>(fs_root.f_type) == kTmpfsMagic &&
           stat("/", &root) == 0 && lstat(kSandboxMarker, &marker) == 0 &&
           S_ISDIR(marker.st_mode) && marker.st_dev == root.st_dev;
}

std::string sandbox_refusal(const std::string &program) {
    // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so a bare name is kept
    // whole; "bin/foo" gives "foo".
    const std::string name = program.substr(program.rfind('/') + 1);
    return name +
           ": not started outside its sandbox: its tests work on the handset's paths under /data "
           "and /sys and would change this machine's own; run it with: ctest --test-dir " +
           handset::shell_word(binary_dir()) + " -R " + handset::shell_word("^" + name + "$") +
           " --output-on-failure";
}

void require_device_sandbox(const std::string &program) {
    if (in_device_sandbox()) return;
    const std::string line = sandbox_refusal(program) + "\n";
    // Written as one string and flushed by hand, because _exit skips stdio flushing and atexit
    // handlers.
    fputs(line.c_str(), stderr);
    fflush(stderr);
    _exit(2);
}

std::string program_path(const std::string &name) { return binary_dir() + "/bin/" + name; }

std::string program_command(const std::string &name) {
    std::string out;
    // Each emulator word is followed by a blank, so an empty prefix leaves just the path.
    for (const std::string &w : emulator_prefix()) out += w + " ";
    return out + program_path(name);
}

ProcessResult run_program(const std::string &name, const std::vector<std::string> &args,
                          const std::vector<std::string> &env, const std::string &log_file) {
    // The emulator words come first and take the program's path as an argument; on the host the
    // prefix is empty and the program runs directly.
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(program_path(name));
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env, log_file);
}

std::vector<std::string> emulator_prefix() {
    std::vector<std::string> out;
    split_words(HANDSET_EMULATOR_STR, &out);
    return out;
}

std::vector<std::string> sandbox_prefix(bool uid1000) {
    // The build tree is bound writable and the source tree read-only. Options from
    // HANDSET_SANDBOX_OPTIONS follow the fixed ones, and "--" ends them so the command after it is
    // not read as an option.
    std::vector<std::string> out = {source_dir() + "/scripts/sandbox-run", "--bind", binary_dir(),
                                    "--ro-bind", source_dir()};
    if (uid1000) out.push_back("--uid1000");
    const char *options = getenv("HANDSET_SANDBOX_OPTIONS");
    if (options != nullptr) split_words(options, &out);
    out.push_back("--");
    return out;
}

ProcessResult run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          const std::string &log_file) {
    // An entry of env replaces the inherited one of the same name (a program
    // would see the first of two, a shell the last).
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // name keeps its '=', so "PATH=" does not match "PATHX=...". An inherited entry without
        // '=' gets an empty name, which every env entry matches, so it is dropped whenever env is
        // not empty.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &x : env)
            replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) envs.push_back(entry);
    }
    // The given entries follow the inherited ones in their own order; duplicates within env are
    // all kept.
    for (const std::string &e : env) envs.push_back(e);
    if (!log_file.empty()) {
        std::string preload = binary_dir() + "/lib/liblogcapture.so";
        envs.push_back("HANDSET_LOG_CAPTURE=" + log_file);
        if (emulator_prefix().empty()) {
            envs.push_back("LD_PRELOAD=" + preload);
        } else {
            // Under an emulator the preload goes in QEMU_SET_ENV, so it is set for the emulated
            // program rather than loaded into the emulator.
            envs.push_back("QEMU_SET_ENV=LD_PRELOAD=" + preload);
        }
    }
    std::vector<char *> cargv, cenv;
    // These pointers point into argv and envs, which outlive the exec; execvpe's signature is the
    // only reason for the const_cast.
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps every pipe end out of the started program except the copies dup2 puts on 1
    // and 2, which do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        // stdin reads /dev/null, so a program waiting for input sees end of file at once.
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvpe(cargv[0], cargv.data(), cenv.data());  // the emulator is found on PATH
        // Reached only when exec failed: the message goes to the stderr pipe, and 127 marks that
        // the program never started.
        dprintf(2, "exec %s: %s\n", cargv[0], strerror(errno));
        _exit(127);
    }
    // Without closing the parent's write ends, read would never return 0 and the loop below would
    // not end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult r;
    // Both pipes are drained together, so the child cannot block on one full pipe while the parent
    // waits on the other.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        // A poll error other than EINTR ends reading with whatever was gathered so far.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            // End of file or an error closes that pipe and sets its fd to -1, which poll then
            // ignores; a hang-up also sets revents, and its read returns 0.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    // Retried on EINTR; the child is reaped only after both of its pipes have closed.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child maps to 128 + signal number, so SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::vector<LogLine> read_log_file(const std::string &path) {
    std::vector<LogLine> out;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // The first two tabs split off priority and tag; later tabs stay in the text. Lines
        // missing a tab are skipped, and atoi gives 0 for a non-numeric priority. "3\tT\thi" gives
        // {3, "T", "hi"}.
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        out.push_back({atoi(line.substr(0, t1).c_str()), line.substr(t1 + 1, t2 - t1 - 1),
                       logcapture_unescape(line.substr(t2 + 1))});
    }
    return out;
}

}  // namespace handset_test
