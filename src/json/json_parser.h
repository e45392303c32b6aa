// Internal entry of the JSON parser, declared for the unit's own tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "json.h"

// Greatest nesting of Arrays and Objects that the parser descends into; a deeper
// structure is reported through the callback, skipped and read as Null.
constexpr int kJsonMaxDepth = 512;

// Reads one value of any class from `text` at `offset` and leaves `offset` after it (or
// where an error stopped the reading). Errors are reported through `callback`.
JSON parse_next(const std::string& text, std::size_t& offset,
                std::function<void(const std::string&)> callback);
