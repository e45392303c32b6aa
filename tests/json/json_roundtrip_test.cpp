// Round trip: Load(dump(v)) for values built through the interface.
//
// Exact: Null, Booleans, Integers (the whole range), Strings of any bytes, Arrays and
// Objects of them, and keys held in escaped form (plain keys, keys from the list
// constructor). Lossy: Floats, written with six decimals; keys stored raw through
// operator[] with bytes that json_escape changes (they come back escaped); and a number
// standing alone, which the parser only ends at whitespace or a closing bracket.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "json.h"
#include "json_test_util.h"

using namespace std::string_literals;

namespace {

JSON load(const std::string& text) {
    return JSON::Load(text, [&](const std::string& m) { ADD_FAILURE() << m << " in " << text; });
}

JSON text(const std::string& s) {
    JSON v;
    v = s;
    return v;
}

std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) {
        s += static_cast<char>(b);
    }
    return s;
}

TEST(JsonRoundTrip, ExactClasses) {
    const JSON values[] = {
        JSON(),
        JSON(true),
        JSON(false),
        text(""),
        text(allBytes()),
        text("\\u0041 \\ \"quoted\" /"),
        Array(),
        Object(),
        arr({0, LONG_MIN, LONG_MAX, -1, true, JSON(), "x"}),
        arr({arr({arr({})}), Object(), obj({{"a", Array()}})}),
        obj({{"wv", 2}, {"title", "none"}, {"nil1", ""}, {"flag", false}}),
        obj({{"nested", obj({{"deeper", arr({1, "two", obj({{"k", JSON()}})})}})}}),
        JSON{"a\"b\n\\", 1, "\x01\xff", text(allBytes())},  // keys escaped by the list
        arr({1.5, -0.25, 2.0, 1e20, -0.0, 0.1}),            // Floats that six decimals hold
    };
    for (const JSON& v : values) {
        for (int depth : {-1, 0, 1, 3}) {
            for (const std::string& tab : {""s, " "s, "\t"s, "  "s}) {
                const std::string dumped = v.dump(depth, tab);
                SCOPED_TRACE(dumped);
                EXPECT_SAME_JSON(load(dumped), v);
            }
        }
    }
}

TEST(JsonRoundTrip, LossyForms) {
    // Floats keep six decimals.
    const JSON third = load(arr({1.0 / 3.0}).dump(1, " "));
    EXPECT_EQ(third.at(0).toFloat(), 0.333333);

    // A raw key comes back in escaped form.
    JSON raw;
    raw["a\nb"] = 1;
    EXPECT_TRUE(load(raw.dump(1, " ")).hasKey("a\\nb"));

    // A lone number needs a terminator after it.
    std::vector<std::string> messages;
    const JSON alone =
        JSON::Load(JSON(5).dump(1, " "), [&](const std::string& m) { messages.push_back(m); });
    EXPECT_TRUE(alone.IsNull());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_SAME_JSON(load(JSON(5).dump(1, " ") + " "), JSON(5));
}

}  // namespace
