// The README's table of result codes and log lines stays the code's: every
// deliverable of device.json has its table there (unless its entry says why
// it has none), each log line a table quotes is a format string of that
// deliverable's sources, each ERROR line they log is in its table, and the
// codes of prox_calibrate and libkeyvault are those their headers define.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"

using handset_test::read_file;
using handset_test::source_dir;

namespace {

const char kHeading[] = "### Result codes and their log lines";

// The README's section of the table, up to the next section.
std::string section() {
    const std::string readme = read_file(source_dir() + "/README.md");
    size_t begin = readme.find(kHeading);
    if (begin == std::string::npos) return "";
    size_t end = readme.find("\n#", begin + 1);
    size_t next = readme.find("\nEach deliverable's folder", begin);
    return readme.substr(begin, std::min(end, next) - begin);
}

struct Deliverable {
    std::string module;
    std::string folder;
    bool has_codes;  // false: its entry says why it has no table (no_result_codes)
};

// The deliverables of device.json, in its order: each entry of its list
// "deliverables" starts with its module.
std::vector<Deliverable> deliverables() {
    const std::string json = read_file(source_dir() + "/device.json");
    const size_t list = json.find("\"deliverables\": [");
    const size_t end = json.find("\n  ]", list);
    if (list == std::string::npos || end == std::string::npos) return {};
    const std::string text = json.substr(list, end - list);
    const std::regex module("\\{\"module\": \"([^\"]+)\"");
    const std::regex folder("\"folder\": \"([^\"]+)\"");
    std::vector<Deliverable> out;
    std::vector<size_t> starts;
    for (std::sregex_iterator it(text.begin(), text.end(), module), e; it != e; ++it) {
        out.push_back({(*it)[1].str(), "", true});
        starts.push_back(it->position(0));
    }
    starts.push_back(text.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string entry = text.substr(starts[i], starts[i + 1] - starts[i]);
        std::smatch m;
        if (std::regex_search(entry, m, folder)) out[i].folder = m[1].str();
        out[i].has_codes = entry.find("\"no_result_codes\"") == std::string::npos;
    }
    return out;
}

// A deliverable's part of the section: its paragraph ("`NAME`, tag `TAG`")
// and its table, or "" when there is none.
std::string part_of(const std::string &text, const std::string &module) {
    const std::string start = "\n`" + module + "`, tag `";
    const size_t begin = text.find(start);
    if (begin == std::string::npos) return "";
    const size_t table = text.find("\n|", begin);
    if (table == std::string::npos) return "";
    const size_t end = text.find("\n\n", table);
    return text.substr(begin + 1, (end == std::string::npos ? text.size() : end) - begin - 1);
}

// The sources of a deliverable's folder (*.cc and *.h at its top level).
std::string sources(const std::string &folder) {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(source_dir() + "/" + folder)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".cc" || ext == ".h")) all += read_file(e.path());
    }
    return all;
}

// The quoted format strings (with their quotes) that match re's first group.
std::set<std::string> matches(const std::string &text, const std::regex &re) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        found.insert((*it)[1].str());
    }
    return found;
}

// The tables of the section, each a list of rows, each a list of cells.
std::vector<std::vector<std::vector<std::string>>> tables(const std::string &text) {
    std::vector<std::vector<std::vector<std::string>>> out;
    bool in_table = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind("|", 0) != 0) {
            in_table = false;
            continue;
        }
        if (!in_table) out.emplace_back();
        in_table = true;
        std::vector<std::string> cells;
        size_t start = 1;
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
            std::string cell = line.substr(start, bar - start);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        if (!cells.empty() && cells[0].find("---") == std::string::npos) {
            out.back().push_back(cells);
        }
    }
    return out;
}

// The numbers in the first cells of a table's rows (its header row aside).
std::set<long> first_cell_numbers(const std::vector<std::vector<std::string>> &table) {
    std::set<long> codes;
    const std::regex number("-?[0-9]+");
    for (size_t i = 1; i < table.size(); ++i) {
        const std::string &cell = table[i][0];
        for (std::sregex_iterator it(cell.begin(), cell.end(), number), end; it != end; ++it) {
            codes.insert(std::stol((*it)[0].str()));
        }
    }
    return codes;
}

// The values a header defines for names that match prefix: "#define NAME (-3)".
std::set<long> defined_codes(const std::string &header, const std::string &prefix) {
    std::set<long> codes;
    const std::regex define("#define " + prefix + "\\w* \\(?(-?[0-9]+)\\)?");
    const std::string text = read_file(source_dir() + "/" + header);
    for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it) {
        codes.insert(std::stol((*it)[1].str()));
    }
    return codes;
}

TEST(ReadmeResultCodes, LogLinesAreTheSourcesFormats) {
    const std::string text = section();
    ASSERT_FALSE(text.empty()) << "no section " << kHeading << " in README.md";
    const std::vector<Deliverable> all = deliverables();
    ASSERT_GE(all.size(), 4u) << "device.json's deliverables";
    const std::regex logged("ANDROID_LOG_ERROR,\\s*\\w+,\\s*(\"(?:[^\"\\\\]|\\\\.)*\")");
    const std::regex quote("`(\"[^`]*\")`");
    size_t tables_found = 0;
    for (const Deliverable &d : all) {
        if (!d.has_codes) continue;
        const std::string part = part_of(text, d.module);
        if (part.empty()) {
            ADD_FAILURE() << d.module << ": README.md's \"" << kHeading + 4
                          << "\" has no table of it (a paragraph \"`" << d.module
                          << "`, tag `TAG`; ...\" and its table), nor device.json a "
                             "no_result_codes";
            continue;
        }
        ++tables_found;
        const std::string code = sources(d.folder);
        const std::set<std::string> quoted = matches(part, quote);
        EXPECT_FALSE(quoted.empty()) << d.module << "'s table quotes no log line";
        for (const std::string &line : quoted) {
            EXPECT_NE(code.find(line), std::string::npos)
                << d.module << "'s table quotes " << line << ", in no source of " << d.folder;
        }
        for (const std::string &line : matches(code, logged)) {
            EXPECT_TRUE(quoted.count(line))
                << d.folder << " logs " << line << ", not in " << d.module << "'s table";
        }
    }
    EXPECT_EQ(tables(text).size(), tables_found) << "a table of no deliverable of device.json";
}

TEST(ReadmeResultCodes, CodesAreTheHeadersCodes) {
    const std::string text = section();
    const auto prox = tables(part_of(text, "prox_calibrate"));
    const auto keyvault = tables(part_of(text, "libkeyvault"));
    ASSERT_EQ(prox.size(), 1u) << "prox_calibrate's table";
    ASSERT_EQ(keyvault.size(), 1u) << "libkeyvault's table";
    EXPECT_EQ(first_cell_numbers(prox[0]),
              defined_codes("proxcal/proxcal_internal.h", "PROX_CAL_(?:OK|ERR)"));
    EXPECT_EQ(first_cell_numbers(keyvault[0]),
              defined_codes("hdcpkey/include/keyvault.h", "KEYVAULT_(?:OK|ERR)"));
}

}  // namespace
