// getprop / setprop for the host property store (libhandset_properties.so).
// One program; what it does depends on the name it is started under:
//   getprop                 lists every property as "[key]: [value]"
//   getprop KEY [DEFAULT]   prints the value (or DEFAULT, or an empty line)
//   setprop KEY VALUE       stores VALUE (at most 91 bytes)
// Exit status 0 on success, 1 when a property cannot be stored, 2 on bad usage.
#include <cutils/properties.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

void print_one(const char *key, const char *value, void *) { printf("[%s]: [%s]\n", key, value); }

int usage() {
    fprintf(stderr, "usage: getprop [KEY [DEFAULT]] | setprop KEY VALUE\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string self = argc > 0 ? argv[0] : "getprop";
    std::string name = basename(&self[0]);
    if (name == "setprop") {
        if (argc != 3) return usage();
        if (strlen(argv[2]) >= PROP_VALUE_MAX) {
            fprintf(stderr, "setprop: value longer than %d bytes\n", PROP_VALUE_MAX - 1);
            return 1;
        }
        if (property_set(argv[1], argv[2]) != 0) {
            fprintf(stderr, "setprop: could not set %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    if (argc == 1) return property_list(print_one, NULL) == 0 ? 0 : 1;
    if (argc > 3) return usage();
    char value[PROP_VALUE_MAX] = {0};
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    printf("%s\n", value);
    return 0;
}
