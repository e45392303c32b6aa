// Error barrier of the exported functions: nothing thrown inside the library crosses the
// C interface; a failure becomes the function's not-ready value and one diagnostic line.
// The one exception is the unwind that ends a cancelled thread: it is let through, after the
// locks of the call have been given back on the way out, since swallowing it would abort the
// process. A call holds cancellation off (CancelHold), so that only a wait that opens a
// window for it can be where the thread ends.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>

#include "cancellation.h"
#include "log.h"

template <typename R, typename Body>
R guardedCall(const char* function, R notReady, Body&& body) {
    CancelHold hold;
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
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
void guardedCall(const char* function, Body&& body) {
    guardedCall(function, 0, [&] {
        body();
        return 0;
    });
}
