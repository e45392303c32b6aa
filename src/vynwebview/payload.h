// Text of a command payload, written straight to its destination. A payload is a flat
// JSON object of texts, integers and booleans; this writes exactly the bytes that the
// JSON writer's dump(1, " ") gives for it (members in ascending key order, the writer's
// escapes), without building a value, a member map or intermediate strings: the length
// is known before anything is written, so the text can be written once, in place.
#pragma once

#include <cstddef>
#include <string>

class Payload {
  public:
    static constexpr size_t kMaxMembers = 8;

    // Keys are the library's own ASCII names; they are written as given. Texts are
    // NUL-terminated and must stay alive while the payload is used.
    void text(const char* key, const char* value);
    void integer(const char* key, long value);
    void boolean(const char* key, bool value);

    // Exact length of the text in bytes.
    size_t length() const;
    // Writes the length() bytes of the text to `out` (no terminator).
    void write(char* out) const;
    std::string str() const;

  private:
    enum class Kind { Text, Integer, Boolean };
    struct Member {
        const char* key;
        size_t keyLength;
        Kind kind;
        const char* text;
        size_t textLength;
        long number;
    };
    void add(const Member& member);

    Member members_[kMaxMembers];
    size_t count_ = 0;
};

// Length of the escaped form of text[0, length) and the escaped form itself, as the JSON
// writer escapes the text of a string value.
size_t escapedLength(const char* text, size_t length);
char* writeEscaped(char* out, const char* text, size_t length);
