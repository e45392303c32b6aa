// A check that a text is exactly one JSON value (RFC 8259 grammar, surrounding white space
// allowed), without building the value: the host passes a page's JSON text on inside an
// event of its own, and a text that is not one whole value could add members to it.
#pragma once

#include <cstddef>
#include <string_view>

// Whether `text` holds one JSON value and nothing else; nesting deeper than `maxDepth`
// arrays and objects is refused.
bool isOneJsonValue(std::string_view text, std::size_t maxDepth = 10000);
