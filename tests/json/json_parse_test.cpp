// Parser: values, error messages, recovery values and the offset where reading stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "json.h"
#include "json_parser.h"
#include "json_test_util.h"

using namespace std::string_literals;

namespace {

// The result of one parse. The offset goes in as the starting position, 0, and comes out as the
// position where reading stopped.
struct Parsed {
    JSON value;
    std::vector<std::string> messages;
    std::size_t offset = 0;
};

Parsed parse(const std::string& text) {
    Parsed p;
    // Messages are gathered in the order they are reported, so the cases can check how many there
    // are and in what order.
    p.value = parse_next(text, p.offset, [&](const std::string& m) { p.messages.push_back(m); });
    return p;
}

JSON text(const std::string& s) {
    JSON v;
    v = s;
    return v;
}

// One input with everything it must produce. An inner structure reports before the one around it:
// [{"a" 1}] gives the colon message, then the array's.
struct ParseCase {
    std::string text;
    JSON expected;
    std::vector<std::string> messages;
    std::size_t offset;
};

// Built with a length of 1, since "\0" alone would make an empty string. It is the character the
// messages name when the text has run out.
const std::string kNul("\0", 1);

// Each of these stops after the opening quote; a case adds what was found and the closing quote.
// The comparison is exact, so the different capitals in kColon matter.
const std::string kStart = "ERROR: Parse: Unknown starting character '";
const std::string kArray = "ERROR: Array: Expected ',' or ']', found '";
const std::string kColon = "Error: Object: Expected colon, found '";
const std::string kComma = "ERROR: Object: Expected comma, found '";
const std::string kHex = "ERROR: String: Expected hex character in unicode escape, found '";
// Bool and Null quote a run of the text rather than one character: tru gives 'tru' and falsy gives
// 'falsy'.
const std::string kBool = "ERROR: Bool: Expected 'true' or 'false', found '";
const std::string kNull = "ERROR: Null: Expected 'null', found '";
const std::string kExp = "ERROR: Number: Expected a number for exponent, found '";
// A number needs a character after it. "42 " reads as 42 and stops at 2, while "42" reports the
// end of the text, reads as Null and stops at 3, one past the size.
const std::string kNum = "ERROR: Number: unexpected character '";
const std::string kUnterminated = "ERROR: String: Expected closing quotation mark, found '";
const std::string kBackslash = "ERROR: String: Expected escape character, found '";

// Cases that succeed.
const ParseCase kValueCases[] = {
    {R"({"b": 1, "a": [true, null, "x"]})",
     obj({{"a", arr({true, JSON(), "x"})}, {"b", 1}}),
     {},
     32},
    {"  [ ]  ", Array(), {}, 5},
    {"{}", Object(), {}, 2},
    {"\v\f{\r\n\"a\"\t:\t1 }", obj({{"a", 1}}), {}, 14},
    {"[1, 2, 3]", arr({1, 2, 3}), {}, 9},
    {"[1.5, -2, 3e2, 12e-1]", arr({1.5, -2, 300.0, 1.2000000000000002}), {}, 21},
    {"[1e5]", arr({100000.0}), {}, 5},
    {"[1E-2]", arr({0.01}), {}, 6},
    {"[1e+2]", arr({100.0}), {}, 6},
    {"[2.5E+1 ]", arr({25.0}), {}, 9},
    {"[0, -0, 1.0, -0.5]", arr({0, 0, 1.0, -0.5}), {}, 18},
    {"[1-2, 1.2.3]", arr({1, 1.2}), {}, 12},  // conversions take the longest valid prefix
    {"[1e400]", arr({std::numeric_limits<double>::infinity()}), {}, 7},
    {"42 ", JSON(42), {}, 2},
    {"true", JSON(true), {}, 4},
    {"false", JSON(false), {}, 5},
    {"null", JSON(), {}, 4},
    {"trueX", JSON(true), {}, 4},
    {"[1] trailing", arr({1}), {}, 3},
    {R"("")", text(""), {}, 2},
    {R"("a\tb\u0041")", text("a\tb\\u0041"), {}, 12},  // \u stays undecoded
    {R"("\uABcd")", text("\\uABcd"), {}, 8},
    {R"("\q")", text("\\"), {}, 4},
    {R"("\"\\\/\b\f\n\r\t")", text("\"\\/\b\f\n\r\t"), {}, 18},
    {"\"\x01\n\xc3\xa9\0\""s, text("\x01\n\xc3\xa9\0"s), {}, 7},
    {R"({"a\nb": 1})", obj({{"a\\nb", 1}}), {}, 11},  // keys stay escaped
    {R"({"a\/b": 1})", obj({{"a/b", 1}}), {}, 11},
    {R"({"k": 1, "k": 2})", obj({{"k", 2}}), {}, 16},
    {"{null: 2}", obj({{"", 2}}), {}, 9},
    {"{true: 3}", obj({{"", 3}}), {}, 9},
    {"{[1]: 4}", obj({{"", 4}}), {}, 8},
};

// Cases that report errors.
const ParseCase kErrorCases[] = {
    {"", JSON(), {kStart + kNul + "'"}, 0},
    {"   ", JSON(), {kStart + kNul + "'"}, 3},
    {kNul, JSON(), {kStart + kNul + "'"}, 0},
    {"x", JSON(), {kStart + "x'"}, 0},
    {"42", JSON(), {kNum + kNul + "'"}, 3},
    {"[1,]", arr({1, JSON()}), {kStart + "]'"}, 4},
    {"[1 2]", Array(), {kArray + "2'"}, 3},
    {R"({"a" 1})", Object(), {kColon + "1'"}, 5},
    {R"({"a": 1 "b": 2})", obj({{"a", 1}}), {kComma + "\"'"}, 8},
    {R"([{"a" 1}])", Array(), {kColon + "1'", kArray + "1'"}, 6},
    {R"("\uZZ12")", text(""), {kHex + "Z'"}, 2},
    {R"("\u12Z4")", text(""), {kHex + "Z'"}, 2},
    {"tru", JSON(), {kBool + "tru'"}, 0},
    {"falsy", JSON(), {kBool + "falsy'"}, 0},
    {"nul", JSON(), {kNull + "nul'"}, 0},
    {"nulL", JSON(), {kNull + "nulL'"}, 0},
    {"[1e5x]", arr({JSON()}), {kExp + "x'"}, 6},
    {"1e2", JSON(), {kExp + kNul + "'"}, 4},
    {"[1x, 2]", arr({JSON(), 2}), {kNum + "x'"}, 7},
    {"{1: 2}", Object(), {kNum + ":'", kColon + "2'"}, 4},
    // The end of the text inside structures and Strings.
    {"[1", Array(), {kNum + kNul + "'", kArray + kNul + "'"}, 3},
    {"[1.5e", Array(), {kExp + kNul + "'", kArray + kNul + "'"}, 6},
    {R"({"a": )", obj({{"a", JSON()}}), {kStart + kNul + "'", kComma + kNul + "'"}, 6},
    {R"("abc)", text("abc"), {kUnterminated + kNul + "'"}, 4},
    {R"(["abc)", Array(), {kUnterminated + kNul + "'", kArray + kNul + "'"}, 5},
    {R"("ab\)", text("ab"), {kBackslash + kNul + "'"}, 4},
    {R"("\u00)", text(""), {kHex + kNul + "'"}, 2},
};

// Uses EXPECT throughout, so one bad case does not hide the others; the trace tells which text
// failed.
void runCases(const ParseCase* begin, const ParseCase* end) {
    for (const ParseCase* c = begin; c != end; ++c) {
        SCOPED_TRACE("text: " + c->text);
        const Parsed p = parse(c->text);
        EXPECT_SAME_JSON(p.value, c->expected);
        EXPECT_EQ(p.messages, c->messages);
        EXPECT_EQ(p.offset, c->offset);
    }
}

// Each case expects no message and an offset just behind the value. For "  [ ]  " that is 5, with
// the trailing spaces left unread.
TEST(JsonParse, Values) {
    runCases(std::begin(kValueCases), std::end(kValueCases));
}

// An error does not end the reading by itself. In [1x, 2] the bad number becomes Null and the 2 is
// still read. A missing comma drops what an array had collected, so [1 2] gives an empty array,
// while an object keeps its earlier members.
TEST(JsonParse, Errors) {
    runCases(std::begin(kErrorCases), std::end(kErrorCases));
}

TEST(JsonParse, StartsAtTheGivenOffset) {
    // Offsets count from the start of the text, not from where reading began: the three characters
    // of [7] move it from 3 to 6.
    std::size_t offset = 3;
    std::vector<std::string> messages;
    const JSON v =
        parse_next("xx [7]", offset, [&](const std::string& m) { messages.push_back(m); });
    EXPECT_SAME_JSON(v, arr({7}));
    EXPECT_EQ(offset, 6u);
    EXPECT_TRUE(messages.empty());
}

// The second object is neither read into the result nor reported as an error.
TEST(JsonParse, LoadReturnsTheFirstValue) {
    int calls = 0;
    const JSON v =
        JSON::Load(R"({"wv": 2, "title": "none"} {"x": 1})", [&](const std::string&) { ++calls; });
    EXPECT_SAME_JSON(v, obj({{"title", "none"}, {"wv", 2}}));
    EXPECT_EQ(calls, 0);
}

// These texts pass the number scan and then fail in the standard conversion, whose exception
// leaves Load without a call to the callback. Compare [1e400] among the value cases: its exponent
// fits a long, so it reads as infinity, while an exponent of twenty nines does not fit and throws.
TEST(JsonParse, ConversionFailuresPropagate) {
    const auto noReport = [](const std::string& m) { ADD_FAILURE() << m; };
    const struct {
        std::string text;
        bool outOfRange;
        // The bare function name is what libstdc++ puts into what(); another standard library may
        // word it differently. A number with a point goes through stod, while integers and
        // exponents go through stol.
        const char* what;
    } cases[] = {
        {"[-]", false, "stol"},
        {"[--1]", false, "stol"},
        {"[-.]", false, "stod"},
        {"[1e]", false, "stol"},
        {"[99999999999999999999]", true, "stol"},
        {"[1e99999999999999999999]", true, "stol"},
        {"[1" + std::string(400, '0') + ".5]", true, "stod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            JSON::Load(c.text, noReport);
            // Reached only when Load returns normally, which is a failure for each of these texts.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST(JsonParse, EmptyCallbackThrowsOnlyOnError) {
    // Calling an empty std::function throws bad_function_call. The clean text therefore shows that
    // the callback is left alone until there is something to report.
    const std::function<void(const std::string&)> none;
    EXPECT_SAME_JSON(JSON::Load("[1]", none), arr({1}));
    EXPECT_THROW(JSON::Load("[1 2]", none), std::bad_function_call);
}

// Nesting: kJsonMaxDepth levels are read; one more level is reported once, skipped and
// read as Null, and the enclosing structures carry on.
TEST(JsonParse, NestingLimit) {
    // Wraps the inner text in that many arrays: nested(2, "1") is [[1]].
    const auto nested = [](int levels, const std::string& inner) {
        return std::string(static_cast<std::size_t>(levels), '[') + inner +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    const int max = kJsonMaxDepth;

    Parsed p = parse(nested(max, "1"));
    EXPECT_TRUE(p.messages.empty());
    const JSON* v = &p.value;
    // Starts at the outermost array and steps down max - 1 times, which leaves v on the innermost
    // one. The length check comes first so that at(0) has an element to return.
    for (int level = 1; level < max; ++level) {
        ASSERT_EQ(v->length(), 1);
        v = &v->at(0);
    }
    EXPECT_SAME_JSON(*v, arr({1}));

    // The skipped part holds brackets inside Strings, escaped quotation marks included.
    const std::string deep = nested(max, R"([{"]": "\"}"}, 2], 3)");
    p = parse(deep);
    EXPECT_EQ(p.messages, (std::vector<std::string>{"ERROR: Parse: Nesting too deep, found '['"}));
    // Stopping at the very end shows that the skip ended at the right bracket. Had it taken a
    // bracket inside a String for the closing one, the levels around it would have closed too
    // early.
    EXPECT_EQ(p.offset, deep.size());
    v = &p.value;
    for (int level = 1; level < max; ++level) {
        ASSERT_EQ(v->length(), 1);
        v = &v->at(0);
    }
    EXPECT_SAME_JSON(*v, arr({JSON(), 3}));
}

TEST(JsonParse, DeepUnclosedInputIsBounded) {
    const std::string text(200000, '[');
    const Parsed p = parse(text);
    // One message for the nesting, then one from each of the kJsonMaxDepth open arrays that meets
    // the end of the text. The count depends on the limit and not on the 200000 brackets.
    ASSERT_EQ(p.messages.size(), 1u + kJsonMaxDepth);
    EXPECT_EQ(p.messages.front(), "ERROR: Parse: Nesting too deep, found '['");
    for (std::size_t i = 1; i < p.messages.size(); ++i) {
        EXPECT_EQ(p.messages[i], kArray + kNul + "'");
    }
    // An array that ends in an error loses its contents, so nothing of the nesting below the
    // outermost one is left.
    EXPECT_SAME_JSON(p.value, Array());
    EXPECT_EQ(p.offset, text.size());
}

}  // namespace
