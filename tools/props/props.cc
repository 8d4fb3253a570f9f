// getprop / setprop for the host property store (libhandset_properties.so).
// One program; what it does depends on the name it is started under:
//   getprop                 lists every property as "[key]: [value]"
//   getprop KEY [DEFAULT]   prints the value (or, when not set or empty,
//                           DEFAULT or an empty line)
//   setprop KEY VALUE       stores VALUE (at most 91 bytes)
// Exit status 0 on success, 1 when a property cannot be stored (with the
// reason) or the store cannot be used (the stand-ins say why), 2 on bad usage.
#include <cutils/properties.h>
#include <errno.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "handset/handset.h"

namespace {

const size_t kMaxKey = 255;  // the store's limit on a key

const char kUsage[] =
    "usage: getprop [KEY [DEFAULT]]\n"
    "       setprop KEY VALUE\n"
    "getprop alone lists every property as [key]: [value]; with KEY it prints the\n"
    "value, or DEFAULT when it is not set or empty, or an empty line. setprop\n"
    "stores VALUE (at most 91 bytes, one line) under KEY (1 to 255 bytes, no '=',\n"
    "one line). The store is\n"
    "$HANDSET_ROOT/properties/store (default HANDSET_ROOT: $XDG_RUNTIME_DIR/handset,\n"
    "else /tmp/handset-<uid>).\n"
    "Exit status: 0 done, 1 the value was not stored or the store cannot be used,\n"
    "2 bad usage.\n";

void print_one(const char *key, const char *value, void *) { printf("[%s]: [%s]\n", key, value); }

int usage(FILE *out, int status) {
    fputs(kUsage, out);
    return status;
}

// "NAME: WHAT", then the usage; exit status 2.
int usage_error(const std::string &name, const std::string &what) {
    fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
    return usage(stderr, 2);
}

// Why the store would refuse key=value, or NULL when it takes them.
const char *refusal(const char *key, const char *value) {
    if (key[0] == '\0') return "the key is empty";
    if (strlen(key) > kMaxKey) return "the key is longer than 255 bytes";
    if (strchr(key, '=') != NULL) return "the key holds '='";
    if (strpbrk(key, "\n\r") != NULL) return "the key holds a line break";
    if (strlen(value) >= PROP_VALUE_MAX) return "the value is longer than 91 bytes";
    if (strpbrk(value, "\n\r") != NULL) return "the value holds a line break";
    return NULL;
}

int set_property(const char *key, const char *value) {
    const char *why = refusal(key, value);
    if (why != NULL) {
        fprintf(stderr, "setprop: '%s' not stored: %s\n", key, why);
        return 1;
    }
    errno = 0;
    if (property_set(key, value) != 0) {
        int err = errno;
        if (err != 0) {
            fprintf(stderr, "setprop: '%s' not stored: the property store failed: %s\n", key,
                    strerror(err));
        } else {
            fprintf(stderr, "setprop: '%s' not stored: the property store refused it\n", key);
        }
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string self = argc > 0 ? argv[0] : "getprop";
    std::string name = basename(&self[0]);
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        return usage(stdout, 0);
    }
    // Keys never start with '-': such a first argument is an option neither knows.
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        return usage_error(name, std::string("unknown option '") + argv[1] + "'");
    }
    if (name == "setprop") {
        if (argc < 3)
            return usage_error(name, argc == 1 ? "KEY and VALUE are needed" : "VALUE is needed");
        if (argc > 3) {
            return usage_error(name, "one KEY and one VALUE, not " + std::to_string(argc - 1) +
                                         " arguments (quote a VALUE that holds blanks)");
        }
        int rc = set_property(argv[1], argv[2]);
        return rc == 0 && handset_state_error() != 0 ? 1 : rc;
    }
    if (argc == 1) {
        int rc = property_list(print_one, NULL);
        return rc == 0 && handset_state_error() == 0 ? 0 : 1;
    }
    if (argc > 3) {
        return usage_error(name, "at most KEY and DEFAULT, not " + std::to_string(argc - 1) +
                                     " arguments (quote a DEFAULT that holds blanks)");
    }
    char value[PROP_VALUE_MAX] = {0};
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    // A store that cannot be read holds no answer, not the default.
    if (handset_state_error() != 0) return 1;
    printf("%s\n", value);
    return 0;
}
