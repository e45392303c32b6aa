// Error barrier of the exported functions: nothing thrown inside the library crosses the
// C interface; a failure becomes the function's not-ready value and one diagnostic line.
#pragma once

#include <exception>
#include <new>

#include "log.h"

template <typename R, typename Body>
R guardedCall(const char* function, R notReady, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        logMessage(kLogError, "%s: out of memory\n", function);
    } catch (const std::exception& e) {
        logMessage(kLogError, "%s: %s\n", function, e.what());
    } catch (...) {
        logMessage(kLogError, "%s: unexpected failure\n", function);
    }
    return notReady;
}

template <typename Body>
void guardedCall(const char* function, Body&& body) noexcept {
    guardedCall(function, 0, [&] {
        body();
        return 0;
    });
}
