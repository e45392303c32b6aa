// The command table against the command list of the API reference, which callers and host
// writers read: every code there names the function the table gives it, and the reference
// lists every command of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_codes.h"
#include "host_ops.h"
#include "names.h"
#include "protocol.h"

namespace {

// Cuts the cell at commas and trims spaces, not tabs, from each item. An item of nothing but
// spaces is dropped, so "a, , b" gives two items and a blank cell gives an empty list.
std::vector<std::string> splitList(const std::string& cell) {
    std::vector<std::string> items;
    std::stringstream stream(cell);
    std::string item;
    while (std::getline(stream, item, ',')) {
        size_t first = item.find_first_not_of(' ');
        size_t last = item.find_last_not_of(' ');
        if (first != std::string::npos) {
            items.push_back(item.substr(first, last - first + 1));
        }
    }
    return items;
}

// "6, 7, 8" or "13–18" (an en dash) as the codes they name.
std::vector<int> codesOf(const std::string& cell) {
    std::vector<int> codes;
    const std::string dash = "\xe2\x80\x93";
    size_t at = cell.find(dash);
    // A cell with a dash is read wholly as one range, so a range and a list cannot share a cell.
    // The dash takes three bytes in UTF-8, hence dash.size() and not 1 to reach the second number;
    // atoi skips the spaces before it. " 13–18 " gives six codes, as both ends count.
    if (at != std::string::npos) {
        int first = std::atoi(cell.substr(0, at).c_str());
        int last = std::atoi(cell.substr(at + dash.size()).c_str());
        for (int code = first; code <= last; ++code) {
            codes.push_back(code);
        }
        return codes;
    }
    for (const std::string& item : splitList(cell)) {
        codes.push_back(std::atoi(item.c_str()));
    }
    return codes;
}

// "`set_url`, `set_html`" or "`vyn_webview_valid`" as full function names.
std::vector<std::string> functionsOf(const std::string& cell) {
    std::vector<std::string> names;
    for (std::string item : splitList(cell)) {
        // The length test keeps a lone backtick, which is its own front and back, from making
        // size() - 2 wrap round.
        if (item.size() >= 2 && item.front() == '`' && item.back() == '`') {
            item = item.substr(1, item.size() - 2);
        }
        // rfind from position 0 can match only there, so this is a prefix test. `set_url` becomes
        // vyn_webview_set_url, while vyn_webview_valid stays as it is.
        names.push_back(item.rfind("vyn_webview_", 0) == 0 ? item : "vyn_webview_" + item);
    }
    return names;
}

// Code to function name, from the rows of the reference's "## Commands" table.
std::map<int, std::string> documentedCommands() {
    // A file that cannot be opened gives no lines and so an empty map, which the calling test
    // rules out before it compares.
    std::ifstream file(API_DOC);
    std::map<int, std::string> commands;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        // Only second-level headings switch the section: "### " has a # where this looks for the
        // space, so subsections of the commands still count. The heading must match to the last
        // character.
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Commands";
            continue;
        }
        if (!inSection || line.rfind("| ", 0) != 0 || line.rfind("| Code", 0) == 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream stream(line.substr(1));
        std::string cell;
        while (std::getline(stream, cell, '|')) {
            cells.push_back(cell);
        }
        if (cells.size() < 2) {
            continue;
        }
        std::vector<int> codes = codesOf(cells[0]);
        std::vector<std::string> names = functionsOf(cells[1]);
        // Codes and names pair by position, so "6, 7, 8" needs three names. A mismatch is reported
        // but not fatal, and the loop below stops at the shorter list so that neither index runs
        // past its end.
        EXPECT_EQ(codes.size(), names.size()) << line;
        for (size_t i = 0; i < codes.size() && i < names.size(); ++i) {
            EXPECT_TRUE(commands.emplace(codes[i], names[i]).second)
                << "code listed twice: " << line;
        }
    }
    return commands;
}

TEST(ProtocolTableTest, TheApiReferenceListsTheCommandsOfTheTable) {
    std::map<int, std::string> documented = documentedCommands();
    ASSERT_FALSE(documented.empty()) << "no command table found in " << API_DOC;
    std::map<int, std::string> table;
    for (const protocol::CommandInfo& command : protocol::kCommands) {
        EXPECT_TRUE(table.emplace(command.code, command.function).second)
            << "code " << command.code << " has two rows";
    }
    EXPECT_EQ(documented, table);
}

// The rows of the host reference's table under `heading` whose cells `codeCell` and
// `nameCell` hold a number and a `VYN_...` name, as code to name.
std::map<int, std::string> documentedCodes(const std::string& heading, size_t codeCell,
                                           size_t nameCell) {
    std::ifstream file(HOST_DOC);
    std::map<int, std::string> codes;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        // Here a heading of any level opens or closes the section, so `heading` must carry its own
        // # marks and a subsection ends the one above it.
        if (line.rfind("#", 0) == 0) {
            inSection = line == heading;
            continue;
        }
        if (!inSection || line.rfind("| ", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream stream(line.substr(1));
        std::string cell;
        while (std::getline(stream, cell, '|')) {
            size_t first = cell.find_first_not_of(' ');
            size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? std::string()
                                                       : cell.substr(first, last - first + 1));
        }
        if (cells.size() <= std::max(codeCell, nameCell)) {
            continue;
        }
        const std::string& name = cells[nameCell];
        if (name.size() < 3 || name.front() != '`' || name.back() != '`') {
            continue;  // the heading row and its rule
        }
        EXPECT_TRUE(
            codes.emplace(std::atoi(cells[codeCell].c_str()), name.substr(1, name.size() - 2))
                .second)
            << "code listed twice: " << line;
    }
    return codes;
}

// Taking the array by reference lets the compiler deduce N, so the loop covers the whole table
// however many rows it gains.
template <size_t N>
std::map<int, std::string> tableOf(const protocol::CodeInfo (&rows)[N]) {
    std::map<int, std::string> table;
    for (const protocol::CodeInfo& row : rows) {
        EXPECT_TRUE(table.emplace(row.code, row.name).second) << row.name;
    }
    return table;
}

TEST(ProtocolTableTest, TheHostReferenceListsTheEventAndResultCodesOfTheTables) {
    EXPECT_EQ(documentedCodes("## Events", 0, 1), tableOf(protocol::kEvents));
    EXPECT_EQ(documentedCodes("### Codes (in `include/vynwebview.h`)", 1, 0),
              tableOf(protocol::kResults));
}

// The op names in the first cell of the host reference's "## Host requests" table.
std::set<std::string> documentedHostOps() {
    std::ifstream file(HOST_DOC);
    std::set<std::string> ops;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        if (line.rfind("#", 0) == 0) {
            inSection = line == "## Host requests";
            continue;
        }
        if (!inSection || line.rfind("| `", 0) != 0) {
            continue;
        }
        // The line starts with a bar, a space and a backtick, so the name begins at index 3. For
        // "| `abc` |" the closing backtick is at 6 and substr takes 3 characters.
        size_t end = line.find('`', 3);
        EXPECT_TRUE(ops.insert(line.substr(3, end - 3)).second) << "op listed twice: " << line;
    }
    return ops;
}

TEST(ProtocolTableTest, TheHostReferenceListsTheOpsOfTheTable) {
    std::set<std::string> table;
    for (const protocol::HostOpInfo& row : protocol::kHostOps) {
        EXPECT_TRUE(table.insert(row.name).second) << row.name << " has two rows";
        // Lookup by name must return the address of the row itself, not of an equal copy, and the
        // op must lead back to the same name.
        EXPECT_EQ(protocol::findHostOp(row.name), &row);
        EXPECT_STREQ(protocol::hostOpName(row.op), row.name);
    }
    EXPECT_EQ(documentedHostOps(), table);
    EXPECT_EQ(protocol::findHostOp("no-such-op"), nullptr);
}

TEST(ProtocolTableTest, PropertiesComeFromTheRows) {
    EXPECT_TRUE(protocol::commandWaits(protocol::kPing));
    EXPECT_FALSE(protocol::commandWaits(protocol::kClose));
    EXPECT_FALSE(protocol::commandWaits(protocol::kSetOuToken));
    EXPECT_TRUE(protocol::commandHasWindow(protocol::kMessageBox));
    EXPECT_FALSE(protocol::commandHasWindow(protocol::kSetLogLevel));
    // Codes outside the table answer false to all three questions, so the two property lookups
    // must cope with a code that has no row. kFarewell is a named constant and yet no command.
    for (int unknown : {0, -1, 28, protocol::kFarewell}) {
        EXPECT_FALSE(protocol::isCommand(unknown)) << unknown;
        EXPECT_FALSE(protocol::commandWaits(unknown)) << unknown;
        EXPECT_FALSE(protocol::commandHasWindow(unknown)) << unknown;
    }
}

}  // namespace

namespace {

// The names are part of the format: a host finds the objects under exactly these.
TEST(ProtocolNamesTest, NamesDerivedFromTheSegment) {
    // 0x1a2b is 6699, so the first two checks name the same process in both formats: lower-case
    // hex without a prefix, and decimal.
    EXPECT_EQ(protocol::segmentName(0x1a2b, protocol::PidFormat::Hex), "vynwebview-1a2b");
    EXPECT_EQ(protocol::segmentName(6699, protocol::PidFormat::Decimal), "vynwebview-6699");
    EXPECT_EQ(protocol::lockName("vynwebview-1a2b"), "sem_vynwebview-1a2b");
    EXPECT_EQ(protocol::queueSemaphoreName("vynwebview-1a2b", 2), "sem_vynwebview-1a2b_2");
}

}  // namespace
