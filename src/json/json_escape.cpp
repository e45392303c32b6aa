// Escape kernels. The vector kernels test 16 or 32 bytes at once for the seven bytes that
// are escaped; a block without any is stored as it is. In a block with escapes, each run
// before an escape is copied with one full-width store (the bytes stored past the run are
// overwritten by what follows), so the kernels only run while enough input remains that
// every full-width load stays inside the text and every store inside the output, whose
// size is the escaped size of the input still to come. The last bytes go through the
// portable loop.
#include "json_escape.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#define VYN_JSON_X86 1
#include <immintrin.h>
#endif

namespace jsonescape {
namespace {

// The letter after the backslash of each escaped byte; 0 for a byte copied unchanged.
struct EscapeTable {
    char letter[256] = {};
    constexpr EscapeTable() {
        letter[static_cast<unsigned char>('\b')] = 'b';
        letter[static_cast<unsigned char>('\t')] = 't';
        letter[static_cast<unsigned char>('\n')] = 'n';
        letter[static_cast<unsigned char>('\f')] = 'f';
        letter[static_cast<unsigned char>('\r')] = 'r';
        letter[static_cast<unsigned char>('"')] = '"';
        letter[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable kEscapes;

using Byte = unsigned char;

std::size_t countPortable(const Byte* p, const Byte* end) noexcept {
    std::size_t count = 0;
    for (; p != end; ++p) {
        count += kEscapes.letter[*p] != 0 ? 1 : 0;
    }
    return count;
}

char* escapePortable(char* out, const Byte* p, const Byte* end) noexcept {
    for (; p != end; ++p) {
        const char letter = kEscapes.letter[*p];
        if (letter != 0) {
            out[0] = '\\';
            out[1] = letter;
            out += 2;
        } else {
            *out++ = static_cast<char>(*p);
        }
    }
    return out;
}

const Byte* findPortable(const Byte* p, const Byte* end) noexcept {
    while (p != end && *p != '"' && *p != '\\') {
        ++p;
    }
    return p;
}

#ifdef VYN_JSON_X86

// 0xff in each byte that is escaped: 8..13 except 11 (vertical tab), '"' and '\\'.
inline __m128i escapeMask16(__m128i v) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(8));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(5)), shifted);
    const __m128i verticalTab = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0b));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_or_si128(_mm_andnot_si128(verticalTab, control), _mm_or_si128(quote, backslash));
}

inline __m128i load16(const Byte* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(char* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

inline std::size_t sumBytes16(__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Set bits of a 16-bit mask (x86-64 does not have the popcount instruction everywhere).
inline unsigned popcount16(unsigned m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0f0fu;
    return (m + (m >> 8)) & 0x1fu;
}

std::size_t countSse2(const Byte* p, const Byte* end) noexcept {
    const Byte* const start = p;
    std::size_t count = 0;
    while (end - p >= 16) {
        // Each byte lane counts up to 255 hits before the lanes are summed.
        std::size_t blocks = static_cast<std::size_t>(end - p) / 16;
        blocks = blocks < 255 ? blocks : 255;
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, p += 16) {
            lanes = _mm_sub_epi8(lanes, escapeMask16(load16(p)));
        }
        count += sumBytes16(lanes);
    }
    if (p != end && start + 16 <= end) {
        // The last 16 bytes of the text, less those counted already.
        const unsigned rest = static_cast<unsigned>(end - p);
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(escapeMask16(load16(end - 16))));
        return count + popcount16(mask >> (16 - rest));
    }
    return count + countPortable(p, end);
}

// Escapes one 16-byte block at `p` whose escaped bytes are the set bits of `mask`.
inline char* escapeBlock16(char* out, const Byte* p, unsigned mask) {
    const Byte* run = p;
    while (mask != 0) {
        const Byte* at = p + __builtin_ctz(mask);
        mask &= mask - 1;
        store16(out, load16(run));
        out += at - run;
        out[0] = '\\';
        out[1] = kEscapes.letter[*at];
        out += 2;
        run = at + 1;
    }
    store16(out, load16(run));
    return out + (p + 16 - run);
}

char* escapeSse2(char* out, const Byte* p, const Byte* end) noexcept {
    // A block needs 16 more bytes behind it for the loads and stores of its runs.
    while (end - p >= 32) {
        const __m128i v = load16(p);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(escapeMask16(v)));
        if (mask == 0) {
            store16(out, v);
            out += 16;
        } else {
            out = escapeBlock16(out, p, mask);
        }
        p += 16;
    }
    return escapePortable(out, p, end);
}

const Byte* findSse2(const Byte* p, const Byte* end) noexcept {
    while (end - p >= 16) {
        const __m128i v = load16(p);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
    return findPortable(p, end);
}

// AVX2 processors all have the popcount instruction as well.
#define VYN_AVX2 __attribute__((target("avx2,popcnt")))

VYN_AVX2 inline __m256i escapeMask32(__m256i v) {
    const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(8));
    const __m256i control =
        _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(5)), shifted);
    const __m256i verticalTab = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0b));
    const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
    const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
    return _mm256_or_si256(_mm256_andnot_si256(verticalTab, control),
                           _mm256_or_si256(quote, backslash));
}

VYN_AVX2 inline __m256i load32(const Byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VYN_AVX2 inline void store32(char* out, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

VYN_AVX2 std::size_t countAvx2(const Byte* p, const Byte* end) noexcept {
    const Byte* const start = p;
    std::size_t count = 0;
    while (end - p >= 32) {
        std::size_t blocks = static_cast<std::size_t>(end - p) / 32;
        blocks = blocks < 255 ? blocks : 255;
        __m256i lanes = _mm256_setzero_si256();
        for (std::size_t i = 0; i < blocks; ++i, p += 32) {
            lanes = _mm256_sub_epi8(lanes, escapeMask32(load32(p)));
        }
        const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(half)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
    }
    if (p != end && start + 32 <= end) {
        // The last 32 bytes of the text, less those counted already.
        const unsigned rest = static_cast<unsigned>(end - p);
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_epi8(escapeMask32(load32(end - 32))));
        return count + static_cast<std::size_t>(__builtin_popcount(mask >> (32 - rest)));
    }
    return count + countSse2(p, end);
}

VYN_AVX2 char* escapeAvx2(char* out, const Byte* p, const Byte* end) noexcept {
    while (end - p >= 64) {
        const __m256i v = load32(p);
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(escapeMask32(v)));
        if (mask == 0) {
            store32(out, v);
            out += 32;
        } else {
            const Byte* run = p;
            while (mask != 0) {
                const Byte* at = p + __builtin_ctz(mask);
                mask &= mask - 1;
                store32(out, load32(run));
                out += at - run;
                out[0] = '\\';
                out[1] = kEscapes.letter[*at];
                out += 2;
                run = at + 1;
            }
            store32(out, load32(run));
            out += p + 32 - run;
        }
        p += 32;
    }
    return escapeSse2(out, p, end);
}

VYN_AVX2 const Byte* findAvx2(const Byte* p, const Byte* end) noexcept {
    while (end - p >= 32) {
        const __m256i v = load32(p);
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 32;
    }
    return findSse2(p, end);
}

bool cpuHasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}

#endif  // VYN_JSON_X86

struct Kernels {
    Kernel kernel;
    std::size_t (*count)(const Byte*, const Byte*) noexcept;
    char* (*escape)(char*, const Byte*, const Byte*) noexcept;
    const Byte* (*find)(const Byte*, const Byte*) noexcept;
};

const Kernels& kernelsOf(Kernel kernel) noexcept {
    static const Kernels portable{Kernel::Portable, countPortable, escapePortable, findPortable};
#ifdef VYN_JSON_X86
    static const Kernels sse2{Kernel::Sse2, countSse2, escapeSse2, findSse2};
    static const Kernels avx2{Kernel::Avx2, countAvx2, escapeAvx2, findAvx2};
    if (kernel == Kernel::Avx2 && cpuHasAvx2()) {
        return avx2;
    }
    if (kernel == Kernel::Sse2 || kernel == Kernel::Avx2) {
        return sse2;
    }
#endif
    (void)kernel;
    return portable;
}

// Chosen once: the widest kernel this CPU runs.
const Kernels& active() noexcept {
    static const Kernels& chosen = kernelsOf(Kernel::Avx2);
    return chosen;
}

const Byte* bytes(const char* p) {
    return reinterpret_cast<const Byte*>(p);
}

}  // namespace

std::size_t escapedSize(std::string_view text) noexcept {
    return text.size() + active().count(bytes(text.data()), bytes(text.data()) + text.size());
}

char* escapeInto(char* out, std::string_view text) noexcept {
    return active().escape(out, bytes(text.data()), bytes(text.data()) + text.size());
}

char* escapeInto(char* out, std::string_view text, std::size_t escaped) noexcept {
    if (escaped == text.size()) {
        if (!text.empty()) {
            std::memcpy(out, text.data(), text.size());
        }
        return out + text.size();
    }
    return escapeInto(out, text);
}

const char* findQuoteOrBackslash(const char* from, const char* end) noexcept {
    return reinterpret_cast<const char*>(active().find(bytes(from), bytes(end)));
}

bool kernelAvailable(Kernel kernel) noexcept {
    return kernelsOf(kernel).kernel == kernel;
}

Kernel activeKernel() noexcept {
    return active().kernel;
}

std::size_t escapedSizeWith(Kernel kernel, std::string_view text) noexcept {
    return text.size() +
           kernelsOf(kernel).count(bytes(text.data()), bytes(text.data()) + text.size());
}

char* escapeIntoWith(Kernel kernel, char* out, std::string_view text) noexcept {
    return kernelsOf(kernel).escape(out, bytes(text.data()), bytes(text.data()) + text.size());
}

const char* findQuoteOrBackslashWith(Kernel kernel, const char* from, const char* end) noexcept {
    return reinterpret_cast<const char*>(kernelsOf(kernel).find(bytes(from), bytes(end)));
}

}  // namespace jsonescape
