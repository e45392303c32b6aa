// Reading a command payload: the one-line JSON object the library writes.
#pragma once

#include <optional>
#include <string>

#include "json.h"

class Payload {
  public:
    // The payload as an object; nothing when the text is not a well-formed JSON object.
    static std::optional<Payload> parse(const std::string& text);

    // A member of the given class; false when it is missing or of another class.
    bool integer(const char* key, int& out) const;
    bool text(const char* key, std::string& out) const;
    // The held bytes of a text member, valid while the payload lives, for a caller that
    // copies them once into its own form; null when missing or of another class.
    const std::string* textRef(const char* key) const;
    bool boolean(const char* key, bool& out) const;

  private:
    explicit Payload(JSON value) : value_(std::move(value)) {}
    const JSON* member(const char* key, JSON::Class type) const;

    JSON value_;
};

// A text as a JSON string literal (also a valid JavaScript string literal).
std::string jsonQuote(const std::string& raw);
