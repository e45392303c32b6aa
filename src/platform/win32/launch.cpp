// Launch of the host program on Windows: CreateProcessA with a quoted command line, the
// log file in TEMP as standard output and error, and the host's own directory as its
// working directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_launch.h"
#include "log.h"
#include "path.h"
#include "protocol.h"
#include "unique_handle.h"

namespace {

// Created (or emptied) for writing, shared with readers, and inheritable: the host writes
// its standard output and error through this one handle.
UniqueHandle createLogFile(const std::string& path) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = nullptr;
    inheritable.bInheritHandle = TRUE;
    UniqueHandle file(CreateFileA(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        logMessage(kLogError, "cannot create log file %s (error = %ld)\n", path.c_str(),
                   static_cast<long>(GetLastError()));
    }
    return file;
}

// The log read back by its path (the host's handle shares it with readers).
class Win32HostLog final : public HostLog {
  public:
    explicit Win32HostLog(std::string path) : path_(std::move(path)) {}

    std::string tail(size_t bytes) const override {
        std::ifstream file(path_, std::ios::binary);
        if (!file) {
            return std::string();
        }
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        const std::streamoff from = size > static_cast<std::streamoff>(bytes)
                                        ? size - static_cast<std::streamoff>(bytes)
                                        : 0;
        file.seekg(from);
        std::string text(static_cast<size_t>(size - from), '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(file.gcount()));
        return text;
    }

  private:
    std::string path_;
};

}  // namespace

bool hostProgramUsable(const char* program) {
    DWORD attributes = GetFileAttributesA(program);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string hostLogPath() {
    const char* temp = std::getenv("TEMP");
    return std::string(temp != nullptr ? temp : "C:\\") + "\\vynwebview.log";
}

LaunchedHost launchHost(const char* program, const std::string& segment, uint64_t size,
                        const std::string& logPath) {
    LaunchedHost launched;
    const std::string workingDirectory = basedir(program);
    char sizeText[16];
    std::snprintf(sizeText, sizeof sizeText, "%d", static_cast<int>(size));

    // The path is reported whether or not the file could be created.
    launched.logFile = logPath;
    UniqueHandle log = createLogFile(logPath);
    if (log) {
        launched.log = std::make_unique<Win32HostLog>(logPath);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    // Without a log the host's output goes nowhere (its writes fail harmlessly).
    HANDLE output = log ? log.get() : nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;

    // The quotes keep a path with spaces one argument.
    const std::string commandLine = std::string("\"") + program + "\" " + segment + " " + sizeText +
                                    " " + std::to_string(protocol::kCommandQueue) + " " +
                                    std::to_string(protocol::kResultQueue) + " " +
                                    std::to_string(protocol::kEventQueue);
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    PROCESS_INFORMATION created{};
    // A path without a directory part runs the host in the caller's directory, where it
    // was found, rather than handing an empty directory name to the system.
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                        &created)) {
        logMessage(kLogError, "Cannot create process '%s' (error = %ld)\n", commandLine.c_str(),
                   static_cast<long>(GetLastError()));
        return launched;
    }
    // Only the process handle is needed, to notice the host's end; the thread handle and
    // this copy of the log handle (the host has its own now) are closed.
    CloseHandle(created.hThread);
    launched.process = std::make_unique<Win32ChildProcess>(created.hProcess, created.dwProcessId);
    return launched;
}
