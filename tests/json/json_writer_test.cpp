// Text writer: the exact text of dump(depth, tab) and operator<<.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>
#include <string>

#include "json.h"
#include "json_test_util.h"

using namespace std::string_literals;

namespace {

// One row of the dump table. The value comes from a function, so it is built when the row runs and
// not while the table is initialised.
struct DumpCase {
    const char* name;
    std::function<JSON()> make;
    int depth;
    std::string tab;
    // A std::string and not a char pointer, because one expected text contains a NUL byte.
    std::string expected;
};

// Stores the key through operator[], which keeps it unescaped. The row with a quote in its key
// depends on this.
JSON single(const std::string& key, JSON value) {
    JSON o;
    o[key] = std::move(value);
    return o;
}

// Assigning a std::string carries its length along, so a NUL inside the text is kept.
JSON text(const std::string& s) {
    JSON v;
    v = s;
    return v;
}

// The limits of long depend on its width, so the expected digits are chosen for 8 or 4 bytes.
const std::string kLongMin = sizeof(long) == 8 ? "-9223372036854775808" : "-2147483648";
const std::string kLongMax = sizeof(long) == 8 ? "9223372036854775807" : "2147483647";

// Object rows follow one pattern: "{ ", the tab repeated depth times, the members, a space, the
// same padding without its first two characters, then "}". At depth 3 with a one-space tab that
// gives three spaces of padding before the key and one extra space before the brace. With the tab
// "abc" at depth 1 only "c" is left at the end. A depth of zero or below gives no padding.
const DumpCase kDumpCases[] = {
    // Scalars.
    {"null", [] { return JSON(); }, 1, " ", "null"},
    {"true", [] { return JSON(true); }, 1, " ", "true"},
    {"false", [] { return JSON(false); }, 1, " ", "false"},
    {"zero", [] { return JSON(0); }, 1, " ", "0"},
    {"negative", [] { return JSON(-42); }, 1, " ", "-42"},
    {"long min", [] { return JSON(LONG_MIN); }, 1, " ", kLongMin},
    {"long max", [] { return JSON(LONG_MAX); }, 1, " ", kLongMax},
    {"float one", [] { return JSON(1.0); }, 1, " ", "1.000000"},
    {"float tiny", [] { return JSON(1e-7); }, 1, " ", "0.000000"},
    {"float half", [] { return JSON(1.5); }, 1, " ", "1.500000"},
    {"float negative", [] { return JSON(-0.25); }, 1, " ", "-0.250000"},
    {"float rounded", [] { return JSON(2.0 / 3.0); }, 1, " ", "0.666667"},
    {"float huge", [] { return JSON(1e20); }, 1, " ", "100000000000000000000.000000"},
    {"float negative zero", [] { return JSON(-0.0); }, 1, " ", "-0.000000"},
    {"float from float", [] { return JSON(0.5f); }, 1, " ", "0.500000"},
    // Texts.
    {"empty text", [] { return text(""); }, 1, " ", "\"\""},
    {"escapes", [] { return text("\"\\\n\t"); }, 1, " ", R"("\"\\\n\t")"},
    {"other escapes", [] { return text("\b\f\r"); }, 1, " ", R"("\b\f\r")"},
    {"raw bytes", [] { return text("\x01/\x7f\x1f"); }, 1, " ", "\"\x01/\x7f\x1f\""},
    {"embedded NUL", [] { return text("a\0b"s); }, 1, " ", "\"a\0b\""s},
    {"utf-8", [] { return text("\xc3\xa9"); }, 1, " ", "\"\xc3\xa9\""},
    {"unicode escape text", [] { return text("\\u0041"); }, 1, " ", R"("\\u0041")"},
    // Arrays.
    {"empty array", [] { return Array(); }, 1, " ", "[]"},
    {"array",
     [] {
         return arr({1, 2});
     },
     1, " ", "[1, 2]"},
    {"nested arrays",
     [] {
         // Elements are separated by a comma and a space at every level, and an empty Array has
         // nothing between its brackets.
         return arr({Array(), arr({JSON()})});
     },
     1, " ", "[[], [null]]"},
    {"object in array", [] { return arr({single("a", 1)}); }, 1, " ", R"([{   "a" : 1 }])"},
    {"array at depth 3",
     [] {
         // Depth has no effect on an Array's own layout, so this has the same form as it would at
         // depth 1.
         return arr({1, "x"});
     },
     3, " ", R"([1, "x"])"},
    // Objects: depth and tab.
    {"empty object", [] { return Object(); }, 1, " ", "{  }"},
    {"empty object depth 0", [] { return Object(); }, 0, " ", "{  }"},
    {"empty object depth 3", [] { return Object(); }, 3, " ", "{   }"},
    {"depth 0", [] { return single("a", 1); }, 0, " ", R"({ "a" : 1 })"},
    {"depth 1", [] { return single("a", 1); }, 1, " ", R"({  "a" : 1 })"},
    {"depth 3", [] { return single("a", 1); }, 3, " ", R"({    "a" : 1  })"},
    {"depth -5", [] { return single("a", 1); }, -5, " ", R"({ "a" : 1 })"},
    {"tab of two", [] { return single("a", 1); }, 1, "  ", R"({   "a" : 1 })"},
    {"tab of two depth 2", [] { return single("a", 1); }, 2, "  ", R"({     "a" : 1   })"},
    {"tab of tabs", [] { return single("a", 1); }, 2, "\t\t", "{ \t\t\t\t\"a\" : 1 \t\t}"},
    {"tab of one char depth 2", [] { return single("a", 1); }, 2, "-", R"({ --"a" : 1 })"},
    {"tab three chars", [] { return single("a", 1); }, 1, "abc", R"({ abc"a" : 1 c})"},
    {"empty tab", [] { return single("a", 1); }, 4, "", R"({ "a" : 1 })"},
    // Objects: keys and members.
    {"key order",
     [] {
         // Members are written in key order, so "token" comes first although it was added last.
         return obj({{"wv", 1}, {"token", "t"}});
     },
     1, " ", R"({  "token" : "t",  "wv" : 1 })"},
    {"byte order of keys",
     [] {
         // The order compares bytes, which puts capitals before small letters.
         return obj({{"b", 1}, {"a", 2}, {"B", 3}});
     },
     1, " ", R"({  "B" : 3,  "a" : 2,  "b" : 1 })"},
    {"key written as held", [] { return single("a\"b", 1); }, 1, " ", R"({  "a"b" : 1 })"},
    {"escaped key from list",
     [] {
         // The list constructor escapes the newline when it stores the key, and the writer copies
         // keys as held, so the output shows a backslash and an n.
         return JSON{"a\nb", 1};
     },
     1, " ", R"({  "a\nb" : 1 })"},
    {"worked example",
     [] {
         return obj({{"wv", 2}, {"title", "none"}});
     },
     1, " ", R"({  "title" : "none",  "wv" : 2 })"},
    {"nested example",
     [] {
         // The inner Object is written one level deeper, with two spaces of padding in place of
         // one. The Array beside it is not padded.
         return obj({{"a", arr({1, 2})}, {"b", single("c", true)}});
     },
     1, " ", R"({  "a" : [1, 2],  "b" : {   "c" : true } })"},
    {"command payload",
     [] {
         // Values are escaped during writing, so the quotes in the url gain backslashes, while the
         // empty texts stay as "" and are not left out.
         return obj(
             {{"wv", 3}, {"url", "https://x/?q=\"1\""}, {"nil1", ""}, {"nil2", ""}, {"nil3", ""}});
     },
     1, " ",
     R"({  "nil1" : "",  "nil2" : "",  "nil3" : "",  "url" : "https://x/?q=\"1\"",  "wv" : 3 })"},
    {"three levels", [] { return single("x", single("y", single("z", Object()))); }, 1, " ",
     R"({  "x" : {   "y" : {    "z" : {    }  } } })"},
};

TEST(JsonWriter, DumpTable) {
    for (const DumpCase& c : kDumpCases) {
        // All rows share one assertion, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make().dump(c.depth, c.tab), c.expected);
    }
}

TEST(JsonWriter, EscapesExactlySevenBytes) {
    // The loop covers every byte value, so a byte escaped by mistake fails just as a missing
    // escape does.
    for (int b = 0; b < 256; ++b) {
        // The count-and-character constructor gives a one-byte string even for byte 0, where a C
        // string would be empty.
        const std::string in(1, static_cast<char>(b));
        std::string expected;
        switch (b) {
            case 0x08:
                expected = "\\b";
                break;
            case 0x09:
                expected = "\\t";
                break;
            case 0x0a:
                expected = "\\n";
                break;
            case 0x0c:
                expected = "\\f";
                break;
            case 0x0d:
                expected = "\\r";
                break;
            case 0x22:
                expected = "\\\"";
                break;
            case 0x5c:
                expected = "\\\\";
                break;
            // Everything else passes through unchanged, including the remaining control bytes, the
            // slash and the bytes from 0x80 up.
            default:
                expected = in;
                break;
        }
        SCOPED_TRACE(b);
        EXPECT_EQ(json_escape(in), expected);
        // Writing must escape exactly once: a quote gives four characters, the two outer quotes
        // around a backslash and a quote.
        EXPECT_EQ(text(in).dump(1, " "), "\"" + expected + "\"");
    }
    EXPECT_EQ(json_escape(""), "");
    EXPECT_EQ(json_escape("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(JsonWriter, StreamInsertionWritesDumpOnly) {
    const JSON values[] = {JSON(), obj({{"wv", 2}, {"title", "none"}}), arr({1, "x"})};
    for (const JSON& v : values) {
        std::ostringstream out;
        // The bar directly after the value would expose any newline or padding added by the
        // operator. The comparison also fixes its layout to depth 1 with a one-space tab.
        out << v << '|';
        EXPECT_EQ(out.str(), v.dump(1, " ") + "|");
    }
}

}  // namespace
