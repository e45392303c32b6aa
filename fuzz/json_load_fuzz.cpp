// Fuzz target for JSON::Load. Besides memory and undefined-behaviour faults it checks
// that the text written for a parsed value reads back without reports into a value
// that is written the same way (values holding an infinity or not-a-number aside, whose
// words the parser does not read), and that every escape kernel this CPU runs escapes the
// input into the same bytes as the portable one, within an output of exactly that size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "json.h"
#include "json_escape.h"

namespace {

bool hasNonFinite(const JSON& v) {
    switch (v.JSONType()) {
        case JSON::Class::Float:
            return !std::isfinite(v.toFloat());
        case JSON::Class::Array:
            for (const JSON& e : v.ArrayRange()) {
                if (hasNonFinite(e)) {
                    return true;
                }
            }
            return false;
        case JSON::Class::Object:
            for (const auto& member : v.ObjectRange()) {
                if (hasNonFinite(member.second)) {
                    return true;
                }
            }
            return false;
        default:
            return false;
    }
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "json_load_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

void checkEscapeKernels(const std::string& text) {
    using jsonescape::Kernel;
    const std::size_t size = jsonescape::escapedSizeWith(Kernel::Portable, text);
    // Exactly sized heap buffers, so that the sanitizer sees any store past the end.
    std::unique_ptr<char[]> expected(new char[size + 1]);
    jsonescape::escapeIntoWith(Kernel::Portable, expected.get(), text);
    for (Kernel kernel : {Kernel::Sse2, Kernel::Avx2}) {
        if (!jsonescape::kernelAvailable(kernel)) {
            continue;
        }
        if (jsonescape::escapedSizeWith(kernel, text) != size) {
            fail("escaped size differs between kernels", text);
        }
        std::unique_ptr<char[]> out(new char[size + 1]);
        if (jsonescape::escapeIntoWith(kernel, out.get(), text) != out.get() + size ||
            std::memcmp(out.get(), expected.get(), size) != 0) {
            fail("escaped bytes differ between kernels", text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkEscapeKernels(text);
    try {
        const JSON value = JSON::Load(text, [](const std::string& message) {
            if (message.empty() || message.back() != '\'') {
                fail("malformed report", message);
            }
        });
        const std::string written = value.dump(1, " ");
        if (hasNonFinite(value)) {
            return 0;
        }
        // A space ends a number that stands alone.
        const JSON again = JSON::Load(written + " ", [&](const std::string& message) {
            fail("report while reading written text", message + " in " + written);
        });
        if (again.dump(1, " ") != written) {
            fail("written text changed on reading", written + " / " + again.dump(1, " "));
        }
    } catch (const std::invalid_argument&) {
        // A number text that does not convert: documented behaviour.
    } catch (const std::out_of_range&) {
        // A number beyond the range of its conversion: documented behaviour.
    }
    return 0;
}
