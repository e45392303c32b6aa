// Launch of the host program on Windows: CreateProcessA with a quoted command line, the
// log file in TEMP as standard output and error, and the host's own directory as its
// working directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "handle.h"
#include "host_process.h"
#include "log.h"
#include "unique_handle.h"

namespace {

std::string logPathFromTemp() {
    const char* temp = std::getenv("TEMP");
    return std::string(temp != nullptr ? temp : "C:\\") + "\\vynwebview.log";
}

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

}  // namespace

bool runVynWebview(Handle_t* handle) {
    const char* program = hostProgramPath();
    if (program == nullptr) {
        return false;
    }
    DWORD attributes = GetFileAttributesA(program);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reportUnusableHostPath(program);
        return false;
    }
    const std::string workingDirectory = basedir(program);
    char size[16];
    std::snprintf(size, sizeof size, "%d", static_cast<int>(handle->shmSize));

    handle->logFile = logPathFromTemp();
    UniqueHandle log = createLogFile(handle->logFile);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    // Without a log the host's output goes nowhere (its writes fail harmlessly).
    HANDLE output = log ? log.get() : nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;

    // The quotes keep a path with spaces one argument.
    const std::string commandLine =
        std::string("\"") + program + "\" " + handle->name + " " + size + " 1 2 3";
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
        return false;
    }
    // Only the process handle is needed, to notice the host's end; the thread handle and
    // this copy of the log handle (the host has its own now) are closed.
    CloseHandle(created.hThread);
    handle->hostPid = static_cast<int32_t>(created.dwProcessId);
    handle->host = std::make_unique<Win32ChildProcess>(created.hProcess, created.dwProcessId);
    return true;
}
