// Shared pieces of prox_calibrate's tests: a fresh state root with the
// stand-ins reset, scripting, and readers of the stand-ins' state.
#ifndef PROXCAL_TEST_UTIL_H
#define PROXCAL_TEST_UTIL_H

#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "testsupport.h"

namespace proxcal_test {

using handset_test::LogLine;

const char kTag[] = "prox_cal_data_manager";
const char kResultProperty[] = "service.proxcalib.result";
const char kUnset[] = "<unset>";

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string property(const char *key = kResultProperty) {
    char value[PROP_VALUE_MAX] = {};
    property_get(key, value, kUnset);
    return value;
}

const char kRun[] = "service_setting";
const char kDefaults[] = "service_setting_default";

// The lines that end a failed run.
const char kCalibrationFailed[] = "Proximity calibration failed.\n";
const char kValueFailed[] = "Getting calibrated value failed.\n";
const char kRegistryFailed[] = "To update sns.reg file failed.\n";
const char kRecordFailed[] = "To update pavrek failed.\n";
const char kFailedResult[] = "cal_msg_cb: Received 'Failed' in response result";

// The registry items after a passing test (the stand-in's calibrated values)
// and after the default setting.
const char kCalibratedItems[] = "103=23 01\n104=ab 00\n110=05 01 00 00\n";
const char kDefaultItems[] = "103=52 03\n104=0c 03\n110=06 00 00 00\n";

// Lines of prox_calibrate's tag at each priority.
inline LogLine debug_line(const std::string &text) { return {ANDROID_LOG_DEBUG, kTag, text}; }
inline LogLine warn_line(const std::string &text) { return {ANDROID_LOG_WARN, kTag, text}; }
inline LogLine error_line(const std::string &text) { return {ANDROID_LOG_ERROR, kTag, text}; }
inline std::vector<LogLine> error_lines(const std::vector<std::string> &texts) {
    std::vector<LogLine> out;
    for (const std::string &t : texts) out.push_back(error_line(t));
    return out;
}

// The ERROR lines among lines.
inline std::vector<LogLine> errors_in(const std::vector<LogLine> &lines) {
    std::vector<LogLine> out;
    for (const LogLine &l : lines) {
        if (l.prio == ANDROID_LOG_ERROR) out.push_back(l);
    }
    return out;
}

// A stand-in's settings as "key=value key=value".
typedef std::string Settings;

// "key=value" lines of a control file.
inline std::string control_text(const Settings &settings) {
    std::istringstream in(settings);
    std::string out, kv;
    while (in >> kv) out += kv + "\n";
    return out;
}

// A fresh HANDSET_ROOT, a log capture and no scripted settings for every test.
class ProxcalTest : public handset_test::StandInTest {
  protected:
    // In-process settings of one stand-in.
    void script(const char *component, const Settings &settings) {
        handset_test::set_controls(component, settings);
    }
    std::vector<LogLine> lines() const { return log_.lines_with_tag(kTag); }
    std::vector<LogLine> errors() const { return errors_in(lines()); }
    // The record as "01 ab ..".
    std::string unit() const { return handset_test::hex(root_.read("pavrek/unit-4970"), " "); }
    std::string registry() const { return root_.read("sensor1/registry"); }
    std::string requests() const { return root_.read("sensor1/requests"); }

    handset_test::LogCapture log_;
};

}  // namespace proxcal_test

#endif
