// The README's table of result codes and log lines stays the code's: each
// log line it quotes is a format string of the deliverables' sources, each
// ERROR line they log is in the table, and the codes of
// prox_calibrate and libkeyvault are those their headers define.
#include <gtest/gtest.h>

#include <filesystem>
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
    const std::string table = section();
    ASSERT_FALSE(table.empty()) << "no section " << kHeading << " in README.md";
    const std::string code = sources("proxcal") + sources("hdcpkey") + sources("wakegesture");
    const std::set<std::string> quoted = matches(table, std::regex("`(\"[^`]*\")`"));
    EXPECT_GE(quoted.size(), 10u);
    for (const std::string &line : quoted) {
        EXPECT_NE(code.find(line), std::string::npos) << line << " is in no source";
    }
    const std::regex logged("ANDROID_LOG_ERROR,\\s*\\w+,\\s*(\"(?:[^\"\\\\]|\\\\.)*\")");
    for (const char *folder : {"proxcal", "hdcpkey", "wakegesture"}) {
        for (const std::string &line : matches(sources(folder), logged)) {
            EXPECT_TRUE(quoted.count(line)) << folder << " logs " << line << ", not in the table";
        }
    }
}

TEST(ReadmeResultCodes, CodesAreTheHeadersCodes) {
    const auto all = tables(section());
    ASSERT_EQ(all.size(), 3u) << "prox_calibrate, libkeyvault and touchwake";
    EXPECT_EQ(first_cell_numbers(all[0]),
              defined_codes("proxcal/proxcal_internal.h", "PROX_CAL_(?:OK|ERR)"));
    EXPECT_EQ(first_cell_numbers(all[1]),
              defined_codes("hdcpkey/include/keyvault.h", "KEYVAULT_(?:OK|ERR)"));
}

}  // namespace
