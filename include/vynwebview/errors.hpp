// Exceptions of the C++ API: each names the call that failed and why.
//
//   vyn::Error                 every failure of this API
//   ├── vyn::NotReady          the host did not start, died, or the segment failed
//   ├── vyn::AppClosed         the App was closed; it does not start again
//   ├── vyn::HostNotFound      no host program to start
//   └── vyn::HostError         the host refused; code() is its result code
//       ├── vyn::ScriptError   the page's script threw; message() is the page's text
//       ├── vyn::WindowClosed  the window (or its App) is closed
//       ├── vyn::RendererGoneError  the page's renderer process ended while the script ran
//       └── vyn::Cancelled     the evaluation was cancelled
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vyn {

class Error : public std::runtime_error {
  public:
    Error(std::string function, const std::string& what)
        : std::runtime_error(what), function_(std::move(function)) {}
    // The call that failed, e.g. "evaluate" or "window".
    const std::string& function() const noexcept { return function_; }

  private:
    std::string function_;
};

class NotReady : public Error {
  public:
    explicit NotReady(std::string function, std::string cause = "")
        : Error(function, function + ": the library is not ready (" +
                              (cause.empty() ? "host program not started or gone; see the "
                                               "diagnostic line on standard error"
                                             : cause) +
                              ")"),
          cause_(std::move(cause)) {}
    const std::string& cause() const noexcept { return cause_; }

  private:
    std::string cause_;
};

class AppClosed : public Error {
  public:
    explicit AppClosed(std::string function) : Error(function, function + ": the App is closed") {}
};

class HostNotFound : public Error {
  public:
    HostNotFound(std::string function, const std::string& detail)
        : Error(function, function + ": no host program: " + detail) {}
};

// The name of a host result code, as in vynwebview.h.
inline std::string code_name(int code) {
    switch (code) {
        case 0:
            return "VYN_OK";
        case -1:
            return "VYN_ERROR_NO_WINDOW";
        case -2:
            return "VYN_ERROR_BAD_ARGUMENT";
        case -3:
            return "VYN_ERROR_SCRIPT";
        case -4:
            return "VYN_ERROR_SCRIPT_LOST";
        case -5:
            return "VYN_ERROR_UNKNOWN_COMMAND";
        default:
            return "code " + std::to_string(code);
    }
}

class HostError : public Error {
  public:
    HostError(std::string function, int code, std::string detail = "")
        : HostError(function, code, detail,
                    function + ": the host refused with " + vyn::code_name(code) + " (" +
                        std::to_string(code) + ")" + (detail.empty() ? "" : ": " + detail)) {}
    int code() const noexcept { return code_; }
    std::string code_name() const { return vyn::code_name(code_); }
    // The host's text, or what the App knows of the refusal.
    const std::string& detail() const noexcept { return detail_; }

  protected:
    HostError(std::string function, int code, std::string detail, const std::string& what)
        : Error(std::move(function), what), code_(code), detail_(std::move(detail)) {}

  private:
    int code_;
    std::string detail_;
};

class ScriptError : public HostError {
  public:
    ScriptError(const std::string& function, const std::string& message)
        : HostError(function, -3, message, function + ": the script threw: " + message) {}
    // The page's text of the exception, e.g. "Error: boom".
    const std::string& message() const noexcept { return detail(); }
};

class WindowClosed : public HostError {
  public:
    WindowClosed(const std::string& function, const std::string& detail)
        : HostError(function, -1, detail, function + ": " + detail) {}
};

// The window stays and can be given a page again (navigate, set_html).
class RendererGoneError : public HostError {
  public:
    RendererGoneError(const std::string& function, const std::string& detail)
        : HostError(function, -4, detail, function + ": " + detail) {}
};

class Cancelled : public HostError {
  public:
    explicit Cancelled(const std::string& function)
        : HostError(function, -4, "the evaluation was cancelled",
                    function + ": the evaluation was cancelled") {}
};

}  // namespace vyn
