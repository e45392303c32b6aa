// An Object of flat members (texts, integers, floats, booleans) written straight into a
// caller's buffer at its exact, pre-computed size: no JSON value is built and nothing is
// allocated. The bytes are those of JSON::dump(depth, tab) for the Object that assigning
// the same members to a JSON value in the same order would build (members in ascending
// key order, a repeated key keeping its last value), through the same writer.
//
//     JSONFlatObject payload;                      // dump(1, " ") layout
//     payload.set(JSONMember::integer("wv", wv));
//     payload.set(JSONMember::text("url", url));
//     const std::size_t size = payload.size();     // exact, no terminator
//     payload.write(buffer);                       // writes exactly size bytes
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "json_export.h"

// One member: a key, written as it is between the quotation marks (as a JSON value holds
// its keys, in escaped form), and its value. A member refers to its key and text without
// copying them: they must outlive every use of the member.
class VYN_JSON_API JSONMember {
  public:
    enum class Kind { Text, Integer, Float, Boolean };

    // A text of raw bytes, escaped when written.
    static JSONMember text(std::string_view key, std::string_view value) noexcept;
    // A null text cannot become a JSON string: throws std::invalid_argument, as assigning
    // a null text to a JSON value does.
    static JSONMember text(std::string_view key, const char* value);
    static JSONMember integer(std::string_view key, long value) noexcept;
    static JSONMember floating(std::string_view key, double value) noexcept;
    static JSONMember boolean(std::string_view key, bool value) noexcept;

    std::string_view key() const noexcept { return key_; }
    Kind kind() const noexcept { return kind_; }

  private:
    friend class JSONFlatObject;
    JSONMember() = default;
    // A member of that key and kind with every field set.
    static JSONMember make(std::string_view key, Kind kind) noexcept;

    // The factories set every field.
    std::string_view key_;
    Kind kind_;
    std::string_view text_;
    // Escaped size of the text, filled in when the object is sized.
    mutable std::size_t escaped_;
    union {
        long integer_;
        double float_;
        bool boolean_;
    };
};

class VYN_JSON_API JSONFlatObject {
  public:
    // Members an object holds (the command payloads have at most six).
    static constexpr std::size_t kCapacity = 16;

    // The layout of dump(depth, tab); `tab` is referred to, not copied.
    explicit JSONFlatObject(int depth = 1, std::string_view tab = " ") noexcept;

    // Adds `member` in key order, or replaces the value of the member with its key.
    // Throws std::length_error when a new key finds the object full.
    JSONFlatObject& set(const JSONMember& member);

    // Exact size of the text in bytes (no terminator). Sizing scans each text once; the
    // result is kept until the next set().
    std::size_t size() const noexcept;

    // Writes the text, exactly size() bytes, to `out` and returns the end of it.
    char* write(char* out) const noexcept;

    // The text as a string (for callers that want one; allocates).
    std::string dump() const;

    std::size_t count() const noexcept { return count_; }

  private:
    template <typename Sink>
    void render(Sink& sink) const;

    // Slots whose members are constructed as they are set, so that the unused ones cost
    // nothing when an object is made.
    union Slot {
        Slot() noexcept {}
        JSONMember member;
    };
    Slot slots_[kCapacity];
    std::size_t count_ = 0;
    int depth_;
    std::string_view tab_;
    mutable std::size_t size_ = 0;
    mutable bool sized_ = false;
};
