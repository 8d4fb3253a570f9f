// Host stand-in of the factory trim-data store (libpavrek.so).
//
// Unit N is the file $HANDSET_ROOT/pavrek/unit-N, holding the unit's bytes as
// they are (0 to kMaxUnit bytes). A unit that was never written does not
// exist: reading it fails with -ENOENT. A write replaces the unit's file whole
// (handset/host_file.h), so a unit is never seen half-written; a write that
// cannot replace it returns the negated errno, leaves the unit as it was and
// says why at WARN. Writes are not synced: the state is a test double's
// scratch data, kept where a reboot may clear it, and a sync made every
// calibration run wait for the disk's journal, often longer than the rest of
// the run took.
//
// Scripting (component "pavrek"):
//   read_fail=1, read_fail_at=N    reads fail (buffer untouched) with read_error
//   read_error=S                   the status a failed read returns (default -EIO)
//   read_max=N                     a read gives at most N bytes (a short unit)
//   write_fail=1, write_fail_at=N  writes fail (unit untouched) with write_error
//   write_error=S                  the status a failed write returns (default -EIO)
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <pavrek.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kComponent[] = "pavrek";
const char kTag[] = "standin-pavrek";
const uint32_t kMaxUnit = 65536;
const size_t kPathMax = 4096;
const mode_t kUnitMode = 0644;

std::mutex g_lock;

int unit_path(uint32_t unit, std::string *out) {
    char name[32];
    snprintf(name, sizeof name, "unit-%u", unit);
    char buf[kPathMax];
    int rc = handset_path(buf, sizeof buf, kComponent, name);
    if (rc != 0) return rc;
    *out = buf;
    return 0;
}

int scripted_status(const char *key) {
    long status = handset_ctl_int(kComponent, key, -EIO);
    return status != 0 ? static_cast<int>(status) : -EIO;
}

}  // namespace

extern "C" int pavrek_read_unit(uint32_t unit, uint8_t *buf, uint32_t *size) {
    if (buf == NULL || size == NULL) return -EINVAL;
    if (handset_ctl_fails(kComponent, kTag, "read")) return scripted_status("read_error");
    std::string path;
    int rc = unit_path(unit, &path);
    if (rc != 0) return rc;
    uint32_t want = *size;
    long max = handset_ctl_int(kComponent, "read_max", -1);
    if (max >= 0 && static_cast<unsigned long>(max) < want) want = static_cast<uint32_t>(max);

    std::lock_guard<std::mutex> guard(g_lock);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    uint32_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = -errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    close(fd);
    if (rc == 0) *size = got;
    return rc;
}

extern "C" int pavrek_write_unit(uint32_t unit, const uint8_t *buf, uint32_t size) {
    if ((buf == NULL && size > 0) || size > kMaxUnit) return -EINVAL;
    if (handset_ctl_fails(kComponent, kTag, "write")) return scripted_status("write_error");
    std::string path;
    int rc = unit_path(unit, &path);
    if (rc != 0) return rc;

    std::lock_guard<std::mutex> guard(g_lock);
    int err = handset::replace_file(path, buf, size, kUnitMode, handset::Sync::kScratch);
    if (err != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "write failed: %s: %s", path.c_str(),
                            strerror(err));
        return -err;
    }
    return 0;
}
