// sysinfo: the system-information host, for people and tests. It loads one
// plug-in, probes it and drives its operations on a context of its own,
// checking after every call that the plug-in left the host's bytes alone.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "handset/handset.h"
#include "handset/host_file.h"
#include "libsysinfo_plugin.h"

namespace {

const char kUsage[] =
    "usage: sysinfo PLUGIN.so COMMAND\n"
    "  list              every item with its value\n"
    "  settable          the names of the items that can be set\n"
    "  get NAME          the value of one item\n"
    "  set NAME VALUE    set one item\n"
    "  --help            this text\n"
    "Exit status: 0 done, 1 the operation failed, 2 bad arguments.\n";

// What the project's plug-ins need from the device and which values their
// items take: a plug-in cannot be asked, and a person who meets "offers
// nothing" or EINVAL needs to know. Keyed by the plug-in's file name.
struct KnownPlugin {
    const char *file;
    const char *attribute;  // the device file its probe needs, readable and writable
    const char *item;       // its settable item
    const char *values;     // the values that item takes
};
const KnownPlugin kKnownPlugins[] = {
    {"touchwake.so", "/sys/devices/virtual/input/zivurade/zevazu_zidezir", "All",
     "Enable or Disable"},
};

const KnownPlugin *known_plugin(const char *plugin_path) {
    std::string path = plugin_path;
    std::string file = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
    for (const KnownPlugin &k : kKnownPlugins) {
        if (file == k.file) return &k;
    }
    return NULL;
}

// An absolute path with no symbolic link, or "" when it cannot be resolved.
std::string real_path(const char *path) {
    char *real = realpath(path, NULL);
    std::string out = real != NULL ? real : "";
    free(real);
    return out;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The file the loader took the plug-in from (it may have searched for a bare
// name), resolved; "" when it cannot be told.
std::string loaded_file(void *lib) {
    struct link_map *map = NULL;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || map == NULL || map->l_name == NULL) return "";
    return real_path(map->l_name);
}

// The sandbox script of the source tree this sysinfo was built from, by its
// absolute path so that the command works from any folder.
std::string sandbox_script() {
    std::string script = std::string(HANDSET_SOURCE_DIR) + "/scripts/sandbox-run";
    return access(script.c_str(), X_OK) == 0 ? script : "";
}

// The probe found nothing: for a plug-in of this project, which device file
// it needs, why it cannot use it, and how to provide it: create it where its
// folder exists (the sandbox), else run in the sandbox, with the folders of
// this program and of the plug-in bound: a command that works as it is
// pasted, or none when the folders cannot be told.
void explain_nothing_offered(const char *plugin_path, const std::string &plugin_file) {
    const KnownPlugin *k = known_plugin(plugin_path);
    if (k == NULL || access(k->attribute, R_OK | W_OK) == 0) return;
    int err = errno;
    std::string folder = folder_of(k->attribute);
    std::string create = std::string("printf \"1\\n\" > ") + k->attribute;
    fprintf(stderr, "sysinfo: %s needs %s, readable and writable: %s", k->file, k->attribute,
            strerror(err));
    std::string self = real_path("/proc/self/exe");
    std::string script = sandbox_script();
    if (err != ENOENT) {
        fputc('\n', stderr);
    } else if (access(folder.c_str(), F_OK) == 0) {
        fprintf(stderr, "; create it first, e.g. %s\n", create.c_str());
    } else if (self.empty() || plugin_file.empty() || script.empty()) {
        fprintf(stderr,
                "; it exists only on the device, and in scripts/sandbox-run once created there\n");
    } else {
        std::string tree = folder_of(folder_of(self));  // <tree>/bin/sysinfo
        std::string binds = "--bind " + handset::shell_word(tree);
        if (plugin_file.compare(0, tree.size() + 1, tree + "/") != 0) {
            binds += " --bind " + handset::shell_word(folder_of(plugin_file));
        }
        fprintf(stderr,
                "; it exists only on the device, and in scripts/sandbox-run once created there: "
                "%s %s -- /bin/sh -c '%s && \"$0\" \"$1\" list' %s %s\n",
                handset::shell_word(script).c_str(), binds.c_str(), create.c_str(),
                handset::shell_word(self).c_str(), handset::shell_word(plugin_file).c_str());
    }
}

const unsigned char kHostFill = 0xA5;
const size_t kTail = 64;  // the host's own bytes after the entry

// The host's context: the shared record followed by bytes of the host's own.
struct HostContext {
    libsysinfo_context ctx;
    unsigned char tail[kTail];
};

// "sysinfo: WHAT", then the usage; exit status 2.
int usage_error(const std::string &what) {
    fprintf(stderr, "sysinfo: %s\n", what.c_str());
    fputs(kUsage, stderr);
    return 2;
}

void fill_host_bytes(HostContext *hc) {
    memset(&hc->ctx.host_word, kHostFill, sizeof hc->ctx.host_word);
    memset(hc->ctx.host_words, kHostFill, sizeof hc->ctx.host_words);
    memset(hc->tail, kHostFill, sizeof hc->tail);
}

bool host_bytes_intact(const HostContext *hc) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&hc->ctx.host_word);
    for (size_t i = 0; i < sizeof hc->ctx.host_word; i++) {
        if (p[i] != kHostFill) return false;
    }
    p = reinterpret_cast<const unsigned char *>(hc->ctx.host_words);
    for (size_t i = 0; i < sizeof hc->ctx.host_words; i++) {
        if (p[i] != kHostFill) return false;
    }
    for (size_t i = 0; i < kTail; i++) {
        if (hc->tail[i] != kHostFill) return false;
    }
    return true;
}

void check_host_bytes(const HostContext *hc, const char *op) {
    if (!host_bytes_intact(hc)) {
        fprintf(stderr, "sysinfo: the plug-in wrote into the host's part of the context in %s\n",
                op);
        exit(1);
    }
}

// A field may fill its whole width without a NUL.
void print_field(const char *field, size_t size) { fwrite(field, 1, strnlen(field, size), stdout); }

void print_entry(const libsysinfo_entry *e) {
    print_field(e->name, sizeof e->name);
    fputs(": ", stdout);
    print_field(e->value, sizeof e->value);
    fputc('\n', stdout);
}

int fail_code(const char *what, int rc) {
    fprintf(stderr, "sysinfo: %s: %s (%d)\n", what, strerror(-rc), rc);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);  // keep lines in order with the log on stderr
    handset_log_install();             // the plug-in's records go to the host's log too
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return usage_error("PLUGIN.so and COMMAND are needed");
    if (argv[1][0] == '-') return usage_error(std::string("unknown option '") + argv[1] + "'");
    if (argc < 3) return usage_error("COMMAND is needed");
    const char *plugin_path = argv[1];
    const char *command = argv[2];
    struct Command {
        const char *name;
        int args;
        const char *takes;
    };
    static const Command kCommands[] = {{"list", 0, "no argument"},
                                        {"settable", 0, "no argument"},
                                        {"get", 1, "NAME"},
                                        {"set", 2, "NAME VALUE"}};
    int want_args = -1;
    for (const Command &c : kCommands) {
        if (strcmp(command, c.name) != 0) continue;
        want_args = c.args;
        if (argc != 3 + c.args) {
            return usage_error(std::string(c.name) + " takes " + c.takes + ", not " +
                               std::to_string(argc - 3) + " arguments");
        }
    }
    if (want_args < 0) return usage_error(std::string("unknown command '") + command + "'");
    if (want_args >= 1 && strlen(argv[3]) > LIBSYSINFO_NAME_SIZE) {
        return usage_error("a name has at most " + std::to_string(LIBSYSINFO_NAME_SIZE) + " bytes");
    }
    if (want_args == 2 && strlen(argv[4]) > LIBSYSINFO_VALUE_SIZE) {
        return usage_error("a value has at most " + std::to_string(LIBSYSINFO_VALUE_SIZE) +
                           " bytes");
    }

    void *lib = dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "sysinfo: cannot load %s: %s\n", plugin_path, dlerror());
        return 1;
    }
    libsysinfo_plugin_probe_fn probe =
        reinterpret_cast<libsysinfo_plugin_probe_fn>(dlsym(lib, LIBSYSINFO_PROBE_SYMBOL));
    if (probe == NULL) {
        fprintf(stderr, "sysinfo: %s has no %s\n", plugin_path, LIBSYSINFO_PROBE_SYMBOL);
        dlclose(lib);
        return 1;
    }
    libsysinfo_plugin *plugin = probe();
    if (plugin == NULL) {
        fprintf(stderr, "sysinfo: the plug-in offers nothing on this device\n");
        explain_nothing_offered(plugin_path, loaded_file(lib));
        dlclose(lib);
        return 1;
    }

    HostContext *hc = static_cast<HostContext *>(calloc(1, sizeof(HostContext)));
    if (hc == NULL) {
        fprintf(stderr, "sysinfo: out of memory\n");
        dlclose(lib);
        return 1;
    }
    fill_host_bytes(hc);
    libsysinfo_context *ctx = &hc->ctx;
    int status = 0;
    plugin->start(ctx);
    check_host_bytes(hc, "start");

    if (strcmp(command, "list") == 0) {
        printf("# ");
        print_field(plugin->name, sizeof plugin->name);
        printf(" (");
        print_field(plugin->category, sizeof plugin->category);
        printf(")\n");
        for (libsysinfo_entry *e; (e = plugin->next_value(ctx)) != NULL;) {
            check_host_bytes(hc, "next_value");
            print_entry(e);
        }
        check_host_bytes(hc, "next_value");
    } else if (strcmp(command, "settable") == 0) {
        for (libsysinfo_entry *e; (e = plugin->next_settable(ctx)) != NULL;) {
            check_host_bytes(hc, "next_settable");
            print_field(e->name, sizeof e->name);
            fputc('\n', stdout);
        }
        check_host_bytes(hc, "next_settable");
    } else if (strcmp(command, "get") == 0) {
        char name[LIBSYSINFO_NAME_SIZE + 1] = {0};
        memcpy(name, argv[3], strlen(argv[3]));
        libsysinfo_entry *e = plugin->get_value(ctx, name);
        check_host_bytes(hc, "get_value");
        if (e == NULL) {
            fprintf(stderr, "sysinfo: get %s: no value (no such item, or it cannot be read)\n",
                    argv[3]);
            status = 1;
        } else {
            print_field(e->value, sizeof e->value);
            fputc('\n', stdout);
        }
    } else {
        libsysinfo_entry request;
        memset(&request, 0, sizeof request);
        memcpy(request.name, argv[3], strlen(argv[3]));  // lengths checked above
        memcpy(request.value, argv[4], strlen(argv[4]));
        int rc = plugin->set_value(ctx, &request);
        check_host_bytes(hc, "set_value");
        if (rc != 0) {
            char what[LIBSYSINFO_NAME_SIZE + 8];
            snprintf(what, sizeof what, "set %s", argv[3]);
            status = fail_code(what, rc);
            const KnownPlugin *k = known_plugin(plugin_path);
            if (rc == -EINVAL && k != NULL && strcmp(argv[3], k->item) == 0) {
                fprintf(stderr, "sysinfo: %s takes %s\n", k->item, k->values);
            }
        } else {
            printf("%s: %s\n", argv[3], argv[4]);
        }
    }

    plugin->stop(ctx);
    check_host_bytes(hc, "stop");
    free(hc);
    dlclose(lib);
    // A log the stand-ins could not write (said on stderr by them) is a failure.
    return status == 0 && handset_state_error() != 0 ? 1 : status;
}
