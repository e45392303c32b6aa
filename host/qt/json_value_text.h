// A check that a text is exactly one JSON value (RFC 8259 grammar, surrounding white space
// allowed), without building the value: the host passes a page's JSON text on inside an
// event of its own, and a text that is not one whole value could add members to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `text` holds one JSON value and nothing else; nesting deeper than `maxDepth`
// arrays and objects is refused.
bool isOneJsonValue(std::string_view text, std::size_t maxDepth = 10000);

// Turns UTF-8 text into the JSON text that the page's JSON.stringify gives for it (a
// string without surrogates): quotation marks around it, and escaped within it the
// quotation mark, the backslash and the control characters (\b \f \n \r \t, the others as
// \u00xx). In place when nothing needs escaping, which is what large texts mostly are.
void makeJsonString(std::string& text);
