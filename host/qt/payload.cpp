#include "payload.h"

#include <climits>
#include <stdexcept>

std::optional<Payload> Payload::parse(const std::string& text) {
    bool failed = false;
    JSON value;
    try {
        value = JSON::Load(text, [&failed](const std::string&) { failed = true; });
    } catch (const std::exception&) {
        // Number conversions that fail throw; such a payload is as bad as a syntax error.
        return std::nullopt;
    }
    if (failed || value.JSONType() != JSON::Class::Object) {
        return std::nullopt;
    }
    return Payload(std::move(value));
}

const JSON* Payload::member(const char* key, JSON::Class type) const {
    if (!value_.hasKey(key)) {
        return nullptr;
    }
    const JSON& found = value_.at(key);
    return found.JSONType() == type ? &found : nullptr;
}

bool Payload::integer(const char* key, int& out) const {
    const JSON* found = member(key, JSON::Class::Integer);
    if (found == nullptr) {
        return false;
    }
    long value = found->toInt();
    if (value < INT_MIN || value > INT_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

const std::string* Payload::textRef(const char* key) const {
    const JSON* found = member(key, JSON::Class::String);
    // The held bytes as they are: toString would escape them only to be undone again.
    return found != nullptr ? found->heldText() : nullptr;
}

bool Payload::text(const char* key, std::string& out) const {
    const std::string* held = textRef(key);
    if (held == nullptr) {
        return false;
    }
    out = *held;
    return true;
}

bool Payload::boolean(const char* key, bool& out) const {
    const JSON* found = member(key, JSON::Class::Boolean);
    if (found == nullptr) {
        return false;
    }
    out = found->toBool();
    return true;
}

std::string jsonQuote(const std::string& raw) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else if (c == 0xe2 && i + 2 < raw.size() &&
                           static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(raw[i + 2]) & 0xfe) == 0xa8) {
                    // U+2028 and U+2029 end a line in older JavaScript string literals.
                    out += (raw[i + 2] & 1) ? "\\u2029" : "\\u2028";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
                break;
        }
    }
    out += '"';
    return out;
}
