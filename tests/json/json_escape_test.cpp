// The escape kernels (portable, SSE2, AVX2) against a byte-by-byte reference of the
// writer's escape: same size, same bytes, nothing written past the escaped size; and the
// scan for a quotation mark or backslash against a plain search.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json.h"
#include "json_escape.h"

namespace {

using jsonescape::Kernel;

// The writer's escape, one byte at a time.
std::string referenceEscape(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<Kernel> availableKernels() {
    std::vector<Kernel> kernels;
    for (Kernel k : {Kernel::Portable, Kernel::Sse2, Kernel::Avx2}) {
        if (jsonescape::kernelAvailable(k)) {
            kernels.push_back(k);
        }
    }
    return kernels;
}

const char* nameOf(Kernel k) {
    return k == Kernel::Portable ? "portable" : k == Kernel::Sse2 ? "sse2" : "avx2";
}

constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\x5a';

// Checks every kernel and the active entry points on `raw`.
void expectEscapesLikeReference(const std::string& raw) {
    const std::string expected = referenceEscape(raw);
    for (Kernel k : availableKernels()) {
        SCOPED_TRACE(nameOf(k));
        ASSERT_EQ(jsonescape::escapedSizeWith(k, raw), expected.size());
        // The output buffer is exactly the escaped size, followed by guard bytes that a
        // store past the end would change.
        std::string buffer(expected.size() + kGuard, kGuardByte);
        char* end = jsonescape::escapeIntoWith(k, buffer.data(), raw);
        ASSERT_EQ(end, buffer.data() + expected.size());
        ASSERT_EQ(buffer.substr(0, expected.size()), expected);
        ASSERT_EQ(buffer.substr(expected.size()), std::string(kGuard, kGuardByte));
    }
    ASSERT_EQ(jsonescape::escapedSize(raw), expected.size());
    ASSERT_EQ(json_escape(raw), expected);
    JSON value;
    value = raw;
    ASSERT_EQ(value.dump(1, " "), "\"" + expected + "\"");
}

TEST(JsonEscape, TheWidestKernelIsActive) {
    EXPECT_TRUE(jsonescape::kernelAvailable(Kernel::Portable));
#if defined(__x86_64__)
    EXPECT_TRUE(jsonescape::kernelAvailable(Kernel::Sse2));
#endif
    EXPECT_EQ(jsonescape::activeKernel(), availableKernels().back());
}

// Every byte value at every position of texts that cross the 16-, 32- and 64-byte steps
// of the kernels, in a filler of plain bytes and in a filler of escaped bytes.
TEST(JsonEscape, EveryByteAtEveryPosition) {
    for (char filler : {'a', '"'}) {
        for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 97u, 130u}) {
            for (int b = 0; b < 256; ++b) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string raw(length, filler);
                    raw[at] = static_cast<char>(b);
                    SCOPED_TRACE(testing::Message() << "filler " << filler << " length " << length
                                                    << " byte " << b << " at " << at);
                    expectEscapesLikeReference(raw);
                    if (testing::Test::HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

TEST(JsonEscape, AdversarialTexts) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    const std::string cases[] = {
        "",
        std::string(1000, '"'),  // every byte escaped: the output doubles
        std::string(1000, '\\'),
        std::string(999, '\n') + "x",
        std::string(4096, '\x0b'),  // vertical tab: between escaped bytes, copied
        std::string(200, '\x07') + std::string(200, '\x0e'),  // just outside 8..13
        std::string(300, '\x88'),                             // 8 above 0x80: no signed comparison
        allBytes + allBytes + allBytes,
        std::string(1 << 20, 'x') + "\"",  // one escape at the very end of a long text
    };
    for (const std::string& raw : cases) {
        SCOPED_TRACE(raw.size());
        expectEscapesLikeReference(raw);
    }
}

TEST(JsonEscape, RandomTexts) {
    std::mt19937_64 rng(20261218);
    // Byte sources from all bytes to mostly escaped ones.
    const std::string dense = "\"\\\b\t\n\f\r\x0bz";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = rng() % (round % 10 == 0 ? 20000 : 300);
        const int mix = round % 3;
        std::string raw(length, '\0');
        for (char& c : raw) {
            const std::uint64_t r = rng();
            c = mix == 0   ? static_cast<char>(r)
                : mix == 1 ? dense[r % dense.size()]
                           : (r % 40 == 0 ? dense[(r >> 8) % dense.size()] : 'a' + r % 26);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectEscapesLikeReference(raw);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(JsonEscape, FindQuoteOrBackslash) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 200, 'a');
        for (char& c : text) {
            const std::uint64_t r = rng() % 100;
            c = r == 0 ? '"' : r == 1 ? '\\' : static_cast<char>(0x80 | (r & 0x7f));
        }
        const std::size_t from = text.empty() ? 0 : rng() % text.size();
        std::size_t expected = text.find_first_of("\"\\", from);
        expected = expected == std::string::npos ? text.size() : expected;
        for (Kernel k : availableKernels()) {
            const char* base = text.data();
            ASSERT_EQ(
                jsonescape::findQuoteOrBackslashWith(k, base + from, base + text.size()) - base,
                static_cast<std::ptrdiff_t>(expected))
                << nameOf(k) << " round " << round;
        }
    }
}

}  // namespace
