// Shared pieces of prox_calibrate's tests: a fresh state root with the
// stand-ins reset, scripting, and readers of the stand-ins' state.
#ifndef PROXCAL_TEST_UTIL_H
#define PROXCAL_TEST_UTIL_H

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "handset/handset.h"
#include "testsupport.h"

namespace proxcal_test {

using handset_test::LogLine;

const char kTag[] = "prox_cal_data_manager";
const char kResultProperty[] = "service.proxcalib.result";
const char kUnset[] = "<unset>";

// Bytes as "01 ab ..", the way the stand-ins write them.
inline std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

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

using Settings = std::vector<std::pair<std::string, std::string>>;

// "key=value" lines of a control file.
inline std::string control_text(const Settings &settings) {
    std::string out;
    for (const auto &kv : settings) out += kv.first + "=" + kv.second + "\n";
    return out;
}

// A fresh HANDSET_ROOT, a log capture and no scripted settings for every test.
class ProxcalTest : public handset_test::StandInTest {
  protected:
    // In-process settings of one stand-in.
    void script(const char *component, const Settings &settings) {
        for (const auto &kv : settings)
            handset_ctl_set(component, kv.first.c_str(), kv.second.c_str());
    }
    std::vector<LogLine> lines() const { return log_.lines_with_tag(kTag); }
    std::string unit() const { return hex(root_.read("pavrek/unit-4970")); }
    std::string registry() const { return root_.read("sensor1/registry"); }
    std::string requests() const { return root_.read("sensor1/requests"); }

    handset_test::LogCapture log_;
};

}  // namespace proxcal_test

#endif
