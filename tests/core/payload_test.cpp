// The command payload writer gives byte for byte the text of the JSON writer's
// dump(1, " ") for the same members.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "json.h"
#include "payload.h"

namespace {

// One payload member, with kind choosing the field that counts: text for Text, number for Integer,
// and number as zero or non-zero for Boolean.
struct Member {
    enum Kind { Text, Integer, Boolean } kind;
    std::string key;
    std::string text;
    long number;
};

// Feeds the same members in the same order to a Payload and to a JSON object, then compares length
// and bytes. A new kind needs a case on both sides of the switch, or the two outputs drift apart.
void check(const std::vector<Member>& members) {
    Payload payload;
    JSON value = Object();
    for (const Member& m : members) {
        switch (m.kind) {
            case Member::Text:
                // The payload gets a C string while the JSON value gets the whole std::string, so
                // a text with a NUL inside would differ here. Callers keep NUL out of their texts.
                payload.text(m.key.c_str(), m.text.c_str());
                value[m.key] = m.text;
                break;
            case Member::Integer:
                payload.integer(m.key.c_str(), m.number);
                value[m.key] = m.number;
                break;
            case Member::Boolean:
                payload.boolean(m.key.c_str(), m.number != 0);
                value[m.key] = m.number != 0;
                break;
        }
    }
    const std::string expected = value.dump(1, " ");
    // The length is compared on its own, so a wrong size shows up even where the text matches.
    EXPECT_EQ(payload.length(), expected.size());
    EXPECT_EQ(payload.str(), expected);
}

Member text(const char* key, std::string value) {
    return {Member::Text, key, std::move(value), 0};
}
Member integer(const char* key, long value) {
    return {Member::Integer, key, "", value};
}
Member boolean(const char* key, bool value) {
    return {Member::Boolean, key, "", value};
}

// Each inner list is one payload, the empty list being an object without members. LONG_MIN is
// among the integers because its magnitude does not fit in a long, so a writer that simply negates
// a negative number would overflow on it.
TEST(PayloadTest, MatchesTheJsonWriterForCommandShapes) {
    const std::vector<std::vector<Member>> cases = {
        {},
        {integer("wv", 2), text("title", "none")},
        {integer("wv", 3), text("url", "https://example.org/a?b=c"), text("nil1", "none"),
         text("nil2", "none"), text("nil3", "none")},
        {integer("wv", 1), text("nil", "none"), text("nil1", "none"), text("nil2", "none"),
         text("nil3", "none")},
        {integer("wv", -20), integer("x", -20), integer("y", LONG_MIN), text("nil2", "none"),
         text("nil3", "none")},
        {text("boilerplate_js", ""), boolean("has_pem_cert", false), text("pem_cert", "")},
        {text("boilerplate_js", "x"), boolean("has_pem_cert", true), text("pem_cert", "PEM")},
        {integer("wv", 0), text("token", "t"), integer("context", LONG_MAX)},
        // A key set again keeps its place and takes the new value.
        {integer("wv", 1), text("js", "a"), text("js", "b")},
    };
    for (const auto& members : cases) {
        check(members);
    }
}

TEST(PayloadTest, EscapesEveryByteAsTheJsonWriterDoes) {
    std::string all;
    // Counting starts at 1, since check() passes the text as a C string and a zero byte would end
    // it there.
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    check({text("js", all)});
    // Escapable bytes at every position of an 8-byte word, next to plain bytes and each
    // other, and texts shorter than a word.
    for (const char special : std::string("\b\t\n\f\r\"\\\x0b\x01")) {
        // Positions 0 to 16 cover two whole 8-byte words and the first byte of a third.
        for (size_t at = 0; at < 17; ++at) {
            std::string s(17, 'a');
            s[at] = special;
            // The second member stops just before the special byte, so it is a plain run of 0 to
            // 16 letters, which exercises the short tails.
            check({text("html", s), text("t", s.substr(0, at))});
            // Now the text is nothing but the special byte, repeated at times. With at = 16 and a
            // quotation mark, 16 bytes grow to 32; with at = 0 the text is empty.
            s.assign(at, special);
            check({text("html", s)});
        }
    }
}

// Each line is 38 bytes with 6 that gain a backslash, so it escapes to 44. The loop stops at 27595
// lines: 1048610 bytes raw and 1214180 escaped.
TEST(PayloadTest, EscapedLengthAndTextAgreeOnALargePage) {
    std::string page;
    while (page.size() < (1 << 20)) {
        page += "<p class=\"t\">line\twith \\ escapes</p>\r\n";
    }
    const std::string expected = json_escape(page);
    EXPECT_EQ(escapedLength(page.data(), page.size()), expected.size());
    // The buffer has exactly the escaped length, because writeEscaped is given no capacity. Its
    // return value must therefore be the end of the buffer.
    std::string written(expected.size(), '\0');
    EXPECT_EQ(writeEscaped(written.data(), page.data(), page.size()),
              written.data() + written.size());
    EXPECT_EQ(written, expected);
}

}  // namespace
