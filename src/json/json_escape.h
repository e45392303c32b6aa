// The escaped form of a text (the bytes between the quotation marks of a JSON string) and
// the scan for the end of a string literal, with vector kernels chosen once at run time:
// AVX2 where the CPU has it, SSE2 on every x86-64, a portable byte loop elsewhere. Every
// kernel gives exactly the same bytes.
//
// Backspace, tab, line feed, form feed, carriage return, quotation mark and backslash are
// written as two-character escapes; every other byte is copied unchanged.
#pragma once

#include <cstddef>
#include <string_view>

#include "json_export.h"

namespace jsonescape {

// Bytes of the escaped form of `text`.
VYN_JSON_API std::size_t escapedSize(std::string_view text) noexcept;

// Writes the escaped form of `text` to `out`, which must have room for escapedSize(text)
// bytes (nothing past them is touched; no terminator is written); returns the end of it.
VYN_JSON_API char* escapeInto(char* out, std::string_view text) noexcept;

// As escapeInto, with the escaped size already known: a text without escapes is copied.
VYN_JSON_API char* escapeInto(char* out, std::string_view text, std::size_t escaped) noexcept;

// The first quotation mark or backslash in [from, end), or end.
VYN_JSON_API const char* findQuoteOrBackslash(const char* from, const char* end) noexcept;

// The kernels by name, so that each one can be checked against the others.
enum class Kernel { Portable, Sse2, Avx2 };

// Whether this build and this CPU can run `kernel`.
VYN_JSON_API bool kernelAvailable(Kernel kernel) noexcept;
// The kernel that the functions above use.
VYN_JSON_API Kernel activeKernel() noexcept;

// The functions above through one given kernel; an unavailable one falls back to Portable.
VYN_JSON_API std::size_t escapedSizeWith(Kernel kernel, std::string_view text) noexcept;
VYN_JSON_API char* escapeIntoWith(Kernel kernel, char* out, std::string_view text) noexcept;
VYN_JSON_API const char* findQuoteOrBackslashWith(Kernel kernel, const char* from,
                                                  const char* end) noexcept;

}  // namespace jsonescape
