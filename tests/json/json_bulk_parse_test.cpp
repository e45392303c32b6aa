// The parser's bulk string scanning against a byte-at-a-time reader of the same rules:
// the same held bytes, the same end offset and the same error, for strings of random
// escapes (well-formed and not), around the scanning kernels' block sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json.h"
#include "json_parser.h"

namespace {

struct Read {
    std::string held;
    std::size_t offset;
    std::string error;
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The string at `offset` (an opening quotation mark), one byte at a time.
Read referenceString(const std::string& text, std::size_t offset) {
    Read r{{}, offset, {}};
    for (;;) {
        if (++r.offset >= text.size()) {
            r.offset = text.size();
            r.error = "ERROR: String: Expected closing quotation mark, found '";
            r.error += '\0';
            r.error += '\'';
            return r;
        }
        const char c = text[r.offset];
        if (c == '"') {
            ++r.offset;
            return r;
        }
        if (c != '\\') {
            r.held += c;
            continue;
        }
        if (++r.offset >= text.size()) {
            r.offset = text.size();
            r.error = "ERROR: String: Expected escape character, found '";
            r.error += '\0';
            r.error += '\'';
            return r;
        }
        const char e = text[r.offset];
        const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        if (from.find(e) != std::string::npos) {
            r.held += to[from.find(e)];
        } else if (e == 'u') {
            for (std::size_t i = 1; i <= 4; ++i) {
                const char h = r.offset + i < text.size() ? text[r.offset + i] : '\0';
                if (!isHex(h)) {
                    r.held.clear();
                    r.error = "ERROR: String: Expected hex character in unicode escape, found '";
                    r.error += h;
                    r.error += '\'';
                    return r;
                }
            }
            r.held += text.substr(r.offset - 1, 6);
            r.offset += 4;
        } else {
            r.held += '\\';
        }
    }
}

TEST(JsonBulkParse, StringsReadLikeOneByteAtATime) {
    std::mt19937_64 rng(5);
    const std::string alphabet = "\"\\\\\\u0aF9/bnrtq\n\x80\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string text = "\"";
        const std::size_t length = rng() % (round % 50 == 0 ? 5000 : 80);
        const bool sparse = rng() % 2 == 0;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t r = rng();
            text += sparse && r % 16 != 0 ? static_cast<char>('a' + r % 26)
                                          : alphabet[(r >> 8) % alphabet.size()];
        }
        const Read expected = referenceString(text, 0);
        std::string error;
        std::size_t offset = 0;
        JSON value = parse_next(text, offset, [&](const std::string& m) { error = m; });
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(value.JSONType(), JSON::Class::String);
        ASSERT_EQ(*value.heldText(), expected.held);
        ASSERT_EQ(error, expected.error);
        // A failed unicode escape stops at its 'u'; the reference does not track that.
        if (expected.error.find("hex") == std::string::npos) {
            ASSERT_EQ(offset, expected.offset);
        }
    }
}

// heldText gives the bytes toString hands out escaped, for a String only.
TEST(JsonBulkParse, HeldTextIsTheRawString) {
    const std::string page = std::string(100000, 'p') + "\"\\\n" + std::string(100, 'q');
    JSON doc;
    doc["html"] = page;
    JSON loaded = JSON::Load(doc.dump(1, " "), [](const std::string& m) { FAIL() << m; });
    ASSERT_NE(loaded.at("html").heldText(), nullptr);
    EXPECT_EQ(*loaded.at("html").heldText(), page);
    EXPECT_EQ(loaded.at("html").toString(), json_escape(page));
    EXPECT_EQ(JSON(3).heldText(), nullptr);
    EXPECT_EQ(Object().heldText(), nullptr);
}

}  // namespace
