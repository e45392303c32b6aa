#include "json_value_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Whether any of eight bytes is a quote, a backslash or a control character: the exact
// answer of the usual bit tricks, which tell only that some byte is.
bool anySpecial(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto anyZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t below = (bytes - kOnes * 0x20) & ~bytes & kHigh;
    return (below | anyZero(bytes ^ (kOnes * '"')) | anyZero(bytes ^ (kOnes * '\\'))) != 0;
}

bool special(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The offset of the first byte of `text` that a JSON string must escape, or its size.
std::size_t firstSpecial(std::string_view text) {
    std::size_t at = 0;
    std::uint64_t bytes = 0;
    while (text.size() - at >= sizeof bytes) {
        std::memcpy(&bytes, text.data() + at, sizeof bytes);
        if (anySpecial(bytes)) {
            break;
        }
        at += sizeof bytes;
    }
    while (at < text.size() && !special(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool whole(std::size_t maxDepth) {
        // Open arrays ('[') and objects ('{'), innermost last; no recursion, so a deep
        // text cannot exhaust the stack.
        std::vector<char> open;
        space();
        for (;;) {
            // A value is expected here.
            if (!more()) {
                return false;
            }
            char c = text_[at_];
            if (c == '[' || c == '{') {
                if (open.size() >= maxDepth) {
                    return false;
                }
                ++at_;
                space();
                if (more() && text_[at_] == (c == '[' ? ']' : '}')) {
                    ++at_;  // empty: the value is complete
                } else {
                    open.push_back(c);
                    if (c == '{' && !key()) {
                        return false;
                    }
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // A value is complete: close what it completes, then expect the next one.
            for (;;) {
                space();
                if (open.empty()) {
                    return !more();
                }
                if (!more()) {
                    return false;
                }
                char next = text_[at_++];
                char top = open.back();
                if (next == ',') {
                    space();
                    if (top == '{' && !key()) {
                        return false;
                    }
                    break;
                }
                if (next != (top == '[' ? ']' : '}')) {
                    return false;
                }
                open.pop_back();
            }
        }
    }

  private:
    bool more() const { return at_ < text_.size(); }

    void space() {
        while (more() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                          text_[at_] == '\r')) {
            ++at_;
        }
    }

    // A member's name and its colon, white space around them.
    bool key() {
        space();
        if (!more() || text_[at_] != '"' || !string()) {
            return false;
        }
        space();
        if (!more() || text_[at_] != ':') {
            return false;
        }
        ++at_;
        space();
        return true;
    }

    bool scalar() {
        char c = text_[at_];
        if (c == '"') {
            return string();
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return number();
        }
        return word("true") || word("false") || word("null");
    }

    bool word(std::string_view name) {
        if (text_.substr(at_, name.size()) != name) {
            return false;
        }
        at_ += name.size();
        return true;
    }

    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool digits() {
        std::size_t start = at_;
        while (more() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool number() {
        if (text_[at_] == '-') {
            ++at_;
        }
        if (more() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (more() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (more() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (more() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    // Steps over the bytes of a string that stand for themselves, eight at a time where
    // it can: a large value is mostly such bytes.
    void plainBytes() { at_ += firstSpecial(text_.substr(at_)); }

    // A string from its opening quote; the text is UTF-8 already, so bytes of 0x80 and
    // above pass as they are.
    bool string() {
        ++at_;
        while (more()) {
            plainBytes();
            if (!more()) {
                return false;
            }
            auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                continue;
            }
            if (!more()) {
                return false;
            }
            char e = text_[at_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (!more() || !hex(text_[at_++])) {
                        return false;
                    }
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool isOneJsonValue(std::string_view text, std::size_t maxDepth) {
    return Scanner(text).whole(maxDepth);
}

void makeJsonString(std::string& text) {
    std::size_t at = firstSpecial(text);
    if (at == text.size()) {
        text.insert(text.begin(), '"');
        text += '"';
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string json;
    json.reserve(text.size() + text.size() / 8 + 16);
    json += '"';
    std::size_t from = 0;
    while (at < text.size()) {
        json.append(text, from, at - from);
        const auto c = static_cast<unsigned char>(text[at]);
        const char* shortForm = c == '"'    ? "\\\""
                                : c == '\\' ? "\\\\"
                                : c == '\b' ? "\\b"
                                : c == '\f' ? "\\f"
                                : c == '\n' ? "\\n"
                                : c == '\r' ? "\\r"
                                : c == '\t' ? "\\t"
                                            : nullptr;
        if (shortForm != nullptr) {
            json += shortForm;
        } else {
            json += "\\u00";
            json += kHex[c >> 4];
            json += kHex[c & 15];
        }
        from = at + 1;
        at = from + firstSpecial(std::string_view(text).substr(from));
    }
    json.append(text, from, std::string::npos);
    json += '"';
    text = std::move(json);
}
