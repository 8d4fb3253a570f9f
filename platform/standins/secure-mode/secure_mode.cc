// Host stand-in of lib_get_secure_mode. The mode is the setting "mode" of the
// component "secure-mode" (default 1, live). Every call is appended to
// $HANDSET_ROOT/secure-mode/calls (record=0 turns that off). Scripting:
// get_secure_mode_fail[_at] makes a call return get_secure_mode_error
// (default -1); a failing call still stores the configured mode, which a
// caller must then ignore.
#include "secure_mode.h"

#include <android/log.h>
#include <stdio.h>

#include <string>

#include "handset/handset.h"

namespace {

const char kComponent[] = "secure-mode";
const char kTag[] = "standin-secure-mode";
const long kDefaultMode = SECURE_MODE_LIVE;
const long kDefaultError = -1;

void record(const std::string &line) { handset_record_call(kComponent, kTag, line.c_str()); }

}  // namespace

extern "C" int SecGetSecureMode(int32_t *mode) {
    int rc = 0;
    long value = handset_ctl_int(kComponent, "mode", kDefaultMode);
    if (handset_ctl_fails(kComponent, kTag, "get_secure_mode")) {
        rc = static_cast<int>(handset_ctl_int(kComponent, "get_secure_mode_error", kDefaultError));
    }
    if (mode != NULL) *mode = static_cast<int32_t>(value);
    record("SecGetSecureMode -> " + std::to_string(rc) + " mode=" + std::to_string(value));
    return rc;
}
