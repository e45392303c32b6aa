#include "payload.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The letter after the backslash for the bytes the writer escapes, 0 for the others.
constexpr char escapeLetter(unsigned char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        case '"':
            return '"';
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when one of the eight bytes of w may need an escape: a byte below 14 (every
// control escape lies there), a quotation mark or a backslash. Exact in the sense that
// zero means none does; the bytes of a flagged word are then looked at one by one.
inline uint64_t mayEscape(uint64_t w) {
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    const uint64_t below14 = (w - kOnes * 14) & ~w & kHighs;
    return below14 | ((quote - kOnes) & ~quote & kHighs) |
           ((backslash - kOnes) & ~backslash & kHighs);
}

#if defined(__SSE2__)
// Bit i is set when byte i of the 16 at p is one the writer escapes.
inline unsigned escapeMask16(__m128i v) {
    // The control escapes are the bytes 8 to 13 without 11: v - 8 is at most 5 unsigned.
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(8));
    __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(5)), shifted);
    controls = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)), controls);
    const __m128i quotes =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, quotes)));
}

inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The first byte in [p, end) that the writer escapes, or end.
const char* nextEscape(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (unsigned mask = escapeMask16(load16(p))) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
#endif
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (mayEscape(w) != 0) {
            for (int i = 0; i < 8; ++i) {
                if (escapeLetter(static_cast<unsigned char>(p[i])) != 0) {
                    return p + i;
                }
            }
        }
        p += 8;
    }
    while (p != end && escapeLetter(static_cast<unsigned char>(*p)) == 0) {
        ++p;
    }
    return p;
}

size_t decimalLength(long value) {
    char digits[24];
    return static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

}  // namespace

size_t escapedLength(const char* text, size_t length) {
    size_t total = length;
    const char* p = text;
    const char* end = text + length;
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        for (unsigned mask = escapeMask16(load16(p)); mask != 0; mask &= mask - 1) {
            ++total;
        }
    }
#endif
    for (p = nextEscape(p, end); p != end; p = nextEscape(p + 1, end)) {
        ++total;
    }
    return total;
}

char* writeEscaped(char* out, const char* text, size_t length) {
    const char* end = text + length;
    const char* run = text;
#if defined(__SSE2__)
    // Sixteen bytes are stored at once and the part after an escapable byte is written
    // again. The output never runs short of them: what is left of it is at least as long
    // as what is left of the input.
    while (end - run >= 16) {
        const __m128i v = load16(run);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned mask = escapeMask16(v);
        if (mask == 0) {
            run += 16;
            out += 16;
            continue;
        }
        const int plain = __builtin_ctz(mask);
        run += plain;
        out += plain;
        *out++ = '\\';
        *out++ = escapeLetter(static_cast<unsigned char>(*run++));
    }
#endif
    for (const char* p = nextEscape(run, end); p != end; p = nextEscape(run, end)) {
        std::memcpy(out, run, static_cast<size_t>(p - run));
        out += p - run;
        *out++ = '\\';
        *out++ = escapeLetter(static_cast<unsigned char>(*p));
        run = p + 1;
    }
    std::memcpy(out, run, static_cast<size_t>(end - run));
    return out + (end - run);
}

void Payload::add(const Member& member) {
    // Insertion in ascending key order, as the writer orders an object's members; a key
    // set again replaces its member.
    size_t at = 0;
    while (at < count_ && std::strcmp(members_[at].key, member.key) < 0) {
        ++at;
    }
    if (at < count_ && std::strcmp(members_[at].key, member.key) == 0) {
        members_[at] = member;
        return;
    }
    if (count_ == kMaxMembers) {
        return;
    }
    for (size_t i = count_; i > at; --i) {
        members_[i] = members_[i - 1];
    }
    members_[at] = member;
    ++count_;
}

void Payload::text(const char* key, const char* value) {
    add({key, std::strlen(key), Kind::Text, value, std::strlen(value), 0});
}

void Payload::integer(const char* key, long value) {
    add({key, std::strlen(key), Kind::Integer, nullptr, 0, value});
}

void Payload::boolean(const char* key, bool value) {
    add({key, std::strlen(key), Kind::Boolean, nullptr, 0, value ? 1 : 0});
}

// The form is "{ ", then per member (", " before all but the first) one space of
// indentation, the quoted key, " : " and the value, then " }".
size_t Payload::length() const {
    size_t total = 4;  // "{ " and " }"
    for (size_t i = 0; i < count_; ++i) {
        const Member& m = members_[i];
        total += (i > 0 ? 2 : 0) + 1 + m.keyLength + 5;  // ", ", pad, "key" and " : "
        switch (m.kind) {
            case Kind::Text:
                total += 2 + escapedLength(m.text, m.textLength);
                break;
            case Kind::Integer:
                total += decimalLength(m.number);
                break;
            case Kind::Boolean:
                total += m.number != 0 ? 4 : 5;
                break;
        }
    }
    return total;
}

void Payload::write(char* out) const {
    *out++ = '{';
    *out++ = ' ';
    for (size_t i = 0; i < count_; ++i) {
        const Member& m = members_[i];
        if (i > 0) {
            *out++ = ',';
            *out++ = ' ';
        }
        *out++ = ' ';
        *out++ = '"';
        std::memcpy(out, m.key, m.keyLength);
        out += m.keyLength;
        std::memcpy(out, "\" : ", 4);
        out += 4;
        switch (m.kind) {
            case Kind::Text:
                *out++ = '"';
                out = writeEscaped(out, m.text, m.textLength);
                *out++ = '"';
                break;
            case Kind::Integer:
                out = std::to_chars(out, out + 24, m.number).ptr;
                break;
            case Kind::Boolean:
                std::memcpy(out, m.number != 0 ? "true" : "false", m.number != 0 ? 4 : 5);
                out += m.number != 0 ? 4 : 5;
                break;
        }
    }
    *out++ = ' ';
    *out = '}';
}

std::string Payload::str() const {
    std::string text(length(), '\0');
    write(text.data());
    return text;
}
