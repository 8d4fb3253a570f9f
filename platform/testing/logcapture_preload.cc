// Preloaded into a process under test (LD_PRELOAD) with HANDSET_LOG_CAPTURE
// naming a file: every liblog line of the process, DEBUG included, is
// appended there in the logcapture_format.h format.
#include <android/log.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "logcapture_format.h"

namespace {

int g_fd = -1;
std::mutex g_lock;

void file_logger(const struct __android_logger_data *data, const char *msg) {
    std::string line = std::to_string(data->priority) + "\t" + (data->tag ? data->tag : "") + "\t" +
                       logcapture_escape(msg ? msg : "") + "\n";
    std::lock_guard<std::mutex> guard(g_lock);
    if (write(g_fd, line.data(), line.size()) < 0) {
        // Nothing sensible to do: the capture file is the only channel.
    }
}

__attribute__((constructor)) void install() {
    const char *path = getenv("HANDSET_LOG_CAPTURE");
    if (path == nullptr || *path == '\0') return;
    g_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_fd < 0) return;
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(file_logger);
}

}  // namespace
