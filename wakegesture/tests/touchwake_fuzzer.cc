// Fuzzes the plug-in's inputs: the attribute's contents (any length and bytes)
// and the host's requests (names and values of any bytes, without NULs where
// the fuzzer chooses), checking that no operation touches the host's bytes of
// the context or reads or writes past its entry. The attribute is a file of
// its own in the temporary folder ($TMPDIR, /tmp or /data/local/tmp), removed
// when the run ends.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"
#include "touchwake_internal.h"

namespace {

const uint8_t kGuard = 0xE7;

struct Guarded {
    libsysinfo_context ctx;
    uint8_t after[32];
};

std::string g_path;

void remove_attr() { unlink(g_path.c_str()); }

// The attribute: a file of this run's own in the temporary folder, removed at exit.
const std::string &attr_path() {
    if (g_path.empty()) {
        std::string tmpl = std::string(handset_temp_base()) + "/touchwake-fuzz-XXXXXX";
        int fd = mkstemp(&tmpl[0]);
        if (fd < 0) abort();
        close(fd);
        g_path = tmpl;
        atexit(remove_attr);
    }
    return g_path;
}

void check_guards(const Guarded &g) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&g.ctx);
    for (int i : {0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19}) {
        if (p[i] != kGuard) abort();
    }
    for (uint8_t b : g.after) {
        if (b != kGuard) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = attr_path();
    zurivazawg_capsets[0].path = path.c_str();
    if (size < 2) return 0;
    uint8_t ops = data[0];
    size_t file_len = data[1] * 4u;
    data += 2;
    size -= 2;
    if (file_len > size) file_len = size;

    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    if (write(fd, data, file_len) < 0) abort();
    close(fd);
    data += file_len;
    size -= file_len;

    // The rest is the request: heap copies of exactly the given bytes, so an
    // over-read shows up under ASan.
    libsysinfo_entry *request = static_cast<libsysinfo_entry *>(malloc(sizeof(libsysinfo_entry)));
    memset(request, 0, sizeof *request);
    memcpy(request, data, size < sizeof *request ? size : sizeof *request);
    // The name: exactly 50 bytes, with or without a NUL, so the 50-byte limit must hold.
    size_t name_len = size < LIBSYSINFO_NAME_SIZE ? size : LIBSYSINFO_NAME_SIZE;
    char *name = static_cast<char *>(malloc(LIBSYSINFO_NAME_SIZE));
    memset(name, 'x', LIBSYSINFO_NAME_SIZE);
    memcpy(name, data, name_len);
    if (ops & 0x80) name[name_len < LIBSYSINFO_NAME_SIZE ? name_len : LIBSYSINFO_NAME_SIZE - 1] = 0;

    Guarded g;
    memset(&g, kGuard, sizeof g);
    libsysinfo_plugin *p = libsysinfo_plugin_probe();
    if (p != NULL) {
        p->start(&g.ctx);
        for (int i = 0; i < 4; i++) {
            switch ((ops >> (2 * i)) & 3) {
                case 0:
                    p->next_value(&g.ctx);
                    break;
                case 1:
                    p->next_settable(&g.ctx);
                    break;
                case 2:
                    p->get_value(&g.ctx, name);
                    break;
                case 3:
                    p->set_value(&g.ctx, request);
                    break;
            }
            check_guards(g);
        }
        p->stop(&g.ctx);
        check_guards(g);
    }
    free(name);
    free(request);
    return 0;
}
