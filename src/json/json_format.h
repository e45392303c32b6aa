// The text format of the JSON writer, in one place: every piece of punctuation, padding
// and scalar form that JSON::dump and JSONFlatObject write. Each piece goes to a sink,
// either one that only counts the bytes (so that a text is sized exactly before it is
// written) or one that writes them in place; both see the same calls.
#pragma once

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "json_escape.h"

namespace jsonformat {

// Counts the bytes that a WriteSink would write.
struct SizeSink {
    std::size_t size = 0;

    void put(char) { ++size; }
    void put(const char*, std::size_t count) { size += count; }
    // The escaped form of `raw`.
    void escaped(std::string_view raw) { size += jsonescape::escapedSize(raw); }
    // The escaped form of `raw`, whose escaped size is known.
    void escaped(std::string_view, std::size_t escapedSize) { size += escapedSize; }
};

// Writes to a buffer sized by a SizeSink that saw the same calls.
struct WriteSink {
    char* at;

    void put(char c) { *at++ = c; }
    void put(const char* bytes, std::size_t count) {
        // Keys and punctuation are a few bytes: copied here rather than by a library call.
        if (count <= 16) {
            for (std::size_t i = 0; i < count; ++i) {
                at[i] = bytes[i];
            }
        } else {
            std::memcpy(at, bytes, count);
        }
        at += count;
    }
    void escaped(std::string_view raw) { at = jsonescape::escapeInto(at, raw); }
    void escaped(std::string_view raw, std::size_t escapedSize) {
        at = jsonescape::escapeInto(at, raw, escapedSize);
    }
};

// The depth of the members and elements of a value at `depth`.
inline int innerDepth(int depth) {
    return depth < INT_MAX ? depth + 1 : depth;
}

// `tab` repeated `depth` times, less its first `skip` characters.
template <typename Sink>
void pad(Sink& sink, int depth, std::string_view tab, std::size_t skip) {
    if (depth <= 0 || tab.empty()) {
        return;
    }
    if (skip == 0) {
        for (int i = 0; i < depth; ++i) {
            sink.put(tab.data(), tab.size());
        }
        return;
    }
    const std::size_t total = static_cast<std::size_t>(depth) * tab.size();
    for (std::size_t i = skip; i < total; ++i) {
        sink.put(tab[i % tab.size()]);
    }
}

template <typename Sink>
void null(Sink& sink) {
    sink.put("null", 4);
}

template <typename Sink>
void boolean(Sink& sink, bool value) {
    if (value) {
        sink.put("true", 4);
    } else {
        sink.put("false", 5);
    }
}

template <typename Sink>
void integer(Sink& sink, long value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    sink.put(buf, static_cast<std::size_t>(res.ptr - buf));
}

template <typename Sink>
void floating(Sink& sink, double value) {
    // "%f" of the largest double has 317 characters.
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%f", value);
    if (n > 0) {
        sink.put(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                               : sizeof buf - 1);
    }
}

// A string whose raw bytes are `raw`.
template <typename Sink>
void string(Sink& sink, std::string_view raw) {
    sink.put('"');
    sink.escaped(raw);
    sink.put('"');
}

// The same, with the escaped size known.
template <typename Sink>
void string(Sink& sink, std::string_view raw, std::size_t escapedSize) {
    sink.put('"');
    sink.escaped(raw, escapedSize);
    sink.put('"');
}

template <typename Sink>
void openObject(Sink& sink) {
    sink.put("{ ", 2);
}

// What stands before a member's value; `key` is written as it is (keys are held escaped).
template <typename Sink>
void memberKey(Sink& sink, bool first, int depth, std::string_view tab, std::string_view key) {
    if (!first) {
        sink.put(", ", 2);
    }
    pad(sink, depth, tab, 0);
    sink.put('"');
    sink.put(key.data(), key.size());
    sink.put("\" : ", 4);
}

template <typename Sink>
void closeObject(Sink& sink, int depth, std::string_view tab) {
    sink.put(' ');
    // The closing brace is indented by the pad less its first two characters.
    pad(sink, depth, tab, 2);
    sink.put('}');
}

template <typename Sink>
void openArray(Sink& sink) {
    sink.put('[');
}

template <typename Sink>
void element(Sink& sink, bool first) {
    if (!first) {
        sink.put(", ", 2);
    }
}

template <typename Sink>
void closeArray(Sink& sink) {
    sink.put(']');
}

}  // namespace jsonformat
