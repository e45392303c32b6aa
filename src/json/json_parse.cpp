// Recursive-descent JSON parser. It never stops at a syntax error: each error is reported
// once through the callback and a best-effort value is returned. Every position at or past
// the end of the text reads as the NUL byte, so no step ever reads beyond the text.
#include <cctype>
#include <cmath>
#include <string>

#include "json.h"
#include "json_escape.h"
#include "json_parser.h"

namespace {

using Callback = std::function<void(const std::string&)>;

// Past the end this gives NUL, which is no space, digit, hex digit or bracket, so loops that read
// through it stop there by themselves.
char byteAt(const std::string& text, std::size_t pos) {
    return pos < text.size() ? text[pos] : '\0';
}

// The cast is needed because std::isspace is undefined for negative values other than EOF, and a
// byte above 127 is negative where char is signed.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whitespace, ",", "]" and "}" end a number.
bool endsNumber(char c) {
    return isSpace(c) || c == ',' || c == ']' || c == '}';
}

void skipSpace(const std::string& text, std::size_t& offset) {
    while (isSpace(byteAt(text, offset))) {
        ++offset;
    }
}

// Each prefix ends with an opening quotation mark, which is closed here. The callback must hold a
// function: calling an empty one throws std::bad_function_call.
void report(const Callback& callback, const char* prefix, const std::string& found) {
    std::string message(prefix);
    message += found;
    message += '\'';
    callback(message);
}

// Goes through a one-byte string, so that a NUL found at the end of the text becomes part of the
// message instead of cutting it short.
void report(const Callback& callback, const char* prefix, char found) {
    report(callback, prefix, std::string(1, found));
}

// Moves `offset` from an opening bracket past the structure it opens, without building
// anything: strings are stepped over with their escapes, brackets of both kinds counted.
// Stops at the end of the text when the structure is never closed.
void skipStructure(const std::string& text, std::size_t& offset) {
    // The byte at the entry offset must be the opening bracket: it raises the level to 1 before a
    // closing bracket can lower it. For [{"]":1}] the level goes 1, 2, 1, 0, because the bracket
    // inside the string is not counted.
    std::size_t level = 0;
    bool inString = false;
    while (offset < text.size()) {
        const char c = text[offset++];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped byte, so that an escaped quotation mark does not end the
                // string. This can pass the end of the text, which the assignment after the loop
                // corrects.
                ++offset;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++level;
        } else if ((c == ']' || c == '}') && --level == 0) {
            return;
        }
    }
    offset = text.size();
}

// Declared ahead because the recursion is mutual: Objects and Arrays read their contents through
// it, and it calls their parsers.
JSON parseValue(const std::string& text, std::size_t& offset, const Callback& callback, int depth);

// Expects offset on the opening brace and leaves it after the closing one. On a missing colon or
// comma, offset stays on the unexpected byte and the members completed so far are returned.
JSON parseObject(const std::string& text, std::size_t& offset, const Callback& callback,
                 int depth) {
    JSON result = Object();
    ++offset;
    skipSpace(text, offset);
    if (byteAt(text, offset) == '}') {
        ++offset;
        return result;
    }
    for (;;) {
        // The key goes through the general value parser, so the grammar is not limited to Strings
        // here; toString() supplies the key text.
        JSON key = parseValue(text, offset, callback, depth);
        skipSpace(text, offset);
        if (byteAt(text, offset) != ':') {
            report(callback, "Error: Object: Expected colon, found '", byteAt(text, offset));
            return result;
        }
        ++offset;
        skipSpace(text, offset);
        result[key.toString()] = parseValue(text, offset, callback, depth);
        skipSpace(text, offset);
        const char c = byteAt(text, offset);
        if (c == ',') {
            ++offset;
        } else if (c == '}') {
            ++offset;
            return result;
        } else {
            report(callback, "ERROR: Object: Expected comma, found '", c);
            return result;
        }
    }
}

// Unlike an Object, an Array with a missing separator loses its contents: [1 2] reports the 2 and
// gives an empty Array. In [1,] the value parser reports the closing bracket and yields Null
// without moving, so index 1 becomes Null and the bracket then ends the Array normally.
JSON parseArray(const std::string& text, std::size_t& offset, const Callback& callback, int depth) {
    JSON result = Array();
    ++offset;
    skipSpace(text, offset);
    if (byteAt(text, offset) == ']') {
        ++offset;
        return result;
    }
    for (unsigned index = 0;; ++index) {
        result[index] = parseValue(text, offset, callback, depth);
        skipSpace(text, offset);
        const char c = byteAt(text, offset);
        if (c == ',') {
            ++offset;
        } else if (c == ']') {
            ++offset;
            return result;
        } else {
            report(callback, "ERROR: Array: Expected ',' or ']', found '", c);
            return Array();
        }
    }
}

// Expects offset on the opening quotation mark. When the text ends too early, what was gathered so
// far is still returned; a malformed unicode escape gives an empty String instead.
JSON parseString(const std::string& text, std::size_t& offset, const Callback& callback) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::string held;
    // Runs between escapes are found by the vector scan and appended at once.
    const char* p = begin + offset + 1;
    for (;;) {
        // After an escape that finishes the text, p equals end; the scan is then skipped and the
        // String is treated as unclosed.
        const char* stop = p < end ? jsonescape::findQuoteOrBackslash(p, end) : end;
        held.append(p, static_cast<std::size_t>(stop - p));
        if (stop == end) {
            // No closing quotation mark: the String ends with the text.
            offset = text.size();
            report(callback, "ERROR: String: Expected closing quotation mark, found '", '\0');
            break;
        }
        if (*stop == '"') {
            offset = static_cast<std::size_t>(stop - begin) + 1;
            break;
        }
        // Tested before the escape is read, since stop[1] would otherwise lie beyond the last
        // byte.
        if (stop + 1 == end) {
            // A backslash as the last byte: the String ends with the text.
            offset = text.size();
            report(callback, "ERROR: String: Expected escape character, found '", '\0');
            break;
        }
        p = stop + 2;
        switch (const char e = stop[1]) {
            case '"':
            case '\\':
            case '/':
                held += e;
                break;
            case 'b':
                held += '\b';
                break;
            case 'f':
                held += '\f';
                break;
            case 'n':
                held += '\n';
                break;
            case 'r':
                held += '\r';
                break;
            case 't':
                held += '\t';
                break;
            case 'u': {
                // Kept undecoded: the text holds the six characters of the escape.
                const std::size_t at = static_cast<std::size_t>(stop + 1 - begin);
                // A cut-off escape fails here on the NUL read past the end, so the six-byte append
                // below stays within the text.
                for (std::size_t i = 1; i <= 4; ++i) {
                    const char h = byteAt(text, at + i);
                    if (!isHex(h)) {
                        // Leaves offset on the u rather than after the String, and drops the text
                        // gathered so far.
                        offset = at;
                        report(callback,
                               "ERROR: String: Expected hex character in unicode escape, found '",
                               h);
                        JSON empty;
                        empty = "";
                        return empty;
                    }
                }
                held.append(stop, 6);
                p += 4;
                break;
            }
            default:
                // An unknown escape keeps its backslash and drops the character after it.
                held += '\\';
                break;
        }
    }
    JSON result;
    result = std::move(held);
    return result;
}

// Whether the bytes from `offset` spell `word`.
bool matches(const std::string& text, std::size_t offset, const char* word) {
    for (std::size_t i = 0; word[i] != '\0'; ++i) {
        if (byteAt(text, offset + i) != word[i]) {
            return false;
        }
    }
    return true;
}

// The test is needed because substr throws std::out_of_range for a start beyond the text; a count
// that runs past the end is shortened by substr itself.
std::string bytesFrom(const std::string& text, std::size_t offset, std::size_t count) {
    return offset < text.size() ? text.substr(offset, count) : std::string();
}

// On a mismatch offset does not move and the result stays Null, so the caller meets the same byte
// again.
JSON parseBool(const std::string& text, std::size_t& offset, const Callback& callback) {
    JSON result;
    if (matches(text, offset, "true")) {
        result = true;
        offset += 4;
    } else if (matches(text, offset, "false")) {
        result = false;
        offset += 5;
    } else {
        report(callback, "ERROR: Bool: Expected 'true' or 'false', found '",
               bytesFrom(text, offset, 5));
    }
    return result;
}

// The result is Null either way; a failure shows only in the report and the unmoved offset.
JSON parseNull(const std::string& text, std::size_t& offset, const Callback& callback) {
    if (matches(text, offset, "null")) {
        offset += 4;
    } else {
        report(callback, "ERROR: Null: Expected 'null', found '", bytesFrom(text, offset, 4));
    }
    return JSON();
}

// Gathers the characters first and converts them once the end is known. The offset passes each
// byte as it is read, so for "12," read from 0 it is 3 when the comma ends the loop, and is then
// stepped back to 2.
JSON parseNumber(const std::string& text, std::size_t& offset, const Callback& callback) {
    std::string digits;
    bool integral = true;
    char c;
    for (;;) {
        c = byteAt(text, offset++);
        if (c == '-' || isDigit(c)) {
            digits += c;
        } else if (c == '.') {
            digits += c;
            integral = false;
        } else {
            break;
        }
    }
    bool hasExponent = false;
    long exponent = 0;
    if (c == 'e' || c == 'E') {
        hasExponent = true;
        std::string expDigits;
        if (byteAt(text, offset) == '-') {
            expDigits += '-';
            ++offset;
        } else if (byteAt(text, offset) == '+') {
            ++offset;
        }
        for (;;) {
            c = byteAt(text, offset++);
            if (isDigit(c)) {
                expDigits += c;
            } else if (endsNumber(c)) {
                break;
            } else {
                report(callback, "ERROR: Number: Expected a number for exponent, found '", c);
                return JSON();
            }
        }
        exponent = std::stol(expDigits);
    } else if (!endsNumber(c)) {
        report(callback, "ERROR: Number: unexpected character '", c);
        return JSON();
    }
    // The terminating byte is left for the caller.
    --offset;

    JSON result;
    if (!integral) {
        // Without an exponent the factor is 10 to the power 0, which changes nothing. 1.5e2 gives
        // 1.5 * 100 = 150.
        result = std::stod(digits) * std::pow(10.0, static_cast<double>(exponent));
    } else if (hasExponent) {
        // An exponent makes a number without a dot floating as well: 2e3 becomes 1000.0 * 2.0 =
        // 2000.0, and a negative exponent can leave a fraction.
        result =
            std::pow(10.0, static_cast<double>(exponent)) * static_cast<double>(std::stol(digits));
    } else {
        // Converted as a long directly, because a double cannot hold every large integer exactly.
        result = std::stol(digits);
    }
    return result;
}

// The first byte after the whitespace alone selects the parser, which then starts with offset on
// that byte.
JSON parseValue(const std::string& text, std::size_t& offset, const Callback& callback, int depth) {
    skipSpace(text, offset);
    const char c = byteAt(text, offset);
    switch (c) {
        case '{':
        case '[':
            // The top value has depth 0, so 512 nested levels are entered and the 513th is
            // refused. This bounds the recursion, and skipping the whole structure lets the
            // enclosing one continue after it.
            if (depth >= kJsonMaxDepth) {
                report(callback, "ERROR: Parse: Nesting too deep, found '", c);
                skipStructure(text, offset);
                return JSON();
            }
            return c == '{' ? parseObject(text, offset, callback, depth + 1)
                            : parseArray(text, offset, callback, depth + 1);
        case '"':
            return parseString(text, offset, callback);
        case 't':
        case 'f':
            return parseBool(text, offset, callback);
        case 'n':
            return parseNull(text, offset, callback);
        default:
            if (c == '-' || isDigit(c)) {
                return parseNumber(text, offset, callback);
            }
            // The byte is not consumed, so the caller's own test for a separator or closing
            // bracket sees it next.
            report(callback, "ERROR: Parse: Unknown starting character '", c);
            return JSON();
    }
}

}  // namespace

// Nesting is counted afresh from 0 for each call, whatever the starting offset.
JSON parse_next(const std::string& text, std::size_t& offset,
                std::function<void(const std::string&)> callback) {
    return parseValue(text, offset, callback, 0);
}

// Reads the first value only; bytes after it are neither read nor reported.
JSON JSON::Load(const std::string& text, std::function<void(const std::string&)> callback) {
    std::size_t offset = 0;
    return parse_next(text, offset, std::move(callback));
}
