// libmmosal stand-in: a tracking allocator. Every live block is kept with the
// caller's file and line; a failure of the N-th (or every) MM_malloc can be
// injected ("mmosal" component: malloc_fail, malloc_fail_at). At exit the
// blocks still live are listed in $HANDSET_ROOT/mmosal/live (empty file when
// none; only when HANDSET_ROOT is set), so a leak of a run can be looked at
// afterwards.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>

#include "handset/handset.h"
#include "mmosal_sim.h"

namespace {

const char kComponent[] = "mmosal";
const char kTag[] = "mmosal";

struct Block {
    size_t size;
    std::string where;
};

std::mutex g_lock;
std::map<void *, Block> *g_live = nullptr;  // never destroyed: used until the very end
long g_total = 0;

std::map<void *, Block> &live() {
    if (g_live == nullptr) g_live = new std::map<void *, Block>();
    return *g_live;
}

__attribute__((destructor)) void write_live_report() {
    // Only for runs that name their state directory (the tour, a person);
    // tests with a temporary root have removed it by now.
    if (getenv("HANDSET_ROOT") == NULL) return;
    char path[512];
    if (handset_path(path, sizeof path, kComponent, "live") != 0) return;
    FILE *f = fopen(path, "w");
    if (f == NULL) return;
    MM_dump_live(f);
    fclose(f);
}

}  // namespace

extern "C" void *MM_malloc(size_t size, const char *file, int line) {
    if (handset_ctl_fails(kComponent, kTag, "malloc")) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "MM_malloc(%zu) at %s:%d: failing as scripted",
                            size, file ? file : "?", line);
        return NULL;
    }
    void *p = malloc(size ? size : 1);
    if (p == NULL) return NULL;
    std::lock_guard<std::mutex> guard(g_lock);
    live()[p] = Block{size, std::string(file ? file : "?") + ":" + std::to_string(line)};
    ++g_total;
    return p;
}

extern "C" void MM_free(void *ptr, const char *file, int line) {
    if (ptr == NULL) return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = live().find(ptr);
        if (it == live().end()) {
            // A block the allocator never gave out (or freed twice): the real
            // allocator would corrupt its heap; report loudly and stop.
            __android_log_print(ANDROID_LOG_FATAL, kTag, "MM_free(%p) at %s:%d: not a live block",
                                ptr, file ? file : "?", line);
            abort();
        }
        live().erase(it);
    }
    free(ptr);
}

extern "C" long MM_live_count(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<long>(live().size());
}

extern "C" long MM_alloc_total(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_total;
}

extern "C" void MM_dump_live(FILE *out) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto &kv : live()) {
        fprintf(out, "%zu %s\n", kv.second.size, kv.second.where.c_str());
    }
}
