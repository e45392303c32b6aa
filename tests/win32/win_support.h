// Test support on Windows: paths, the environment, named objects and child processes.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace wintest {

// The build hands its paths over in the build machine's form; under Wine a Unix path is
// reached through drive Z:.
inline std::string winPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// Sets (or, with value null, removes) an entry of the environment the children inherit.
inline void setEnv(const std::string& name, const char* value) {
    _putenv((name + "=" + (value != nullptr ? value : "")).c_str());
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// An empty directory: created, or emptied of the plain files an earlier run left in it.
inline std::string freshDirectory(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((path + "\\" + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    return path;
}

using testsupport::messages;

// The count of a named semaphore, read by taking every unit and giving them back;
// -1 when there is no semaphore of that name.
inline int semaphoreCount(const std::string& name) {
    HANDLE sem = OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
    if (sem == nullptr) {
        return -1;
    }
    LONG count = 0;
    while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) {
        ++count;
    }
    if (count > 0) {
        ReleaseSemaphore(sem, count, nullptr);
    }
    CloseHandle(sem);
    return static_cast<int>(count);
}

// Length of the view over a whole named mapping (whole pages); 0 when none exists.
inline size_t mappingLength(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) {
        return 0;
    }
    size_t length = 0;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(view, &info, sizeof info) == sizeof info) {
            length = info.RegionSize;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return length;
}

inline bool objectExists(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping != nullptr) {
        CloseHandle(mapping);
        return true;
    }
    return semaphoreCount(name) != -1;
}

// What a child process left behind.
struct Run {
    DWORD exitCode = 0;
    bool finished = false;  // false: the watchdog ended it
    std::string output;     // standard output and error
};

// Runs a command line with its output in a file, ended by the watchdog after timeoutMs.
inline Run runProcess(const std::string& commandLine, const std::string& outputFile,
                      DWORD timeoutMs) {
    Run run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION created{};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &created)) {
        CloseHandle(out);
        run.output = "CreateProcessA failed: " + std::to_string(GetLastError());
        return run;
    }
    CloseHandle(out);
    CloseHandle(created.hThread);
    run.finished = WaitForSingleObject(created.hProcess, timeoutMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(created.hProcess, 99);
        WaitForSingleObject(created.hProcess, INFINITE);
    }
    GetExitCodeProcess(created.hProcess, &run.exitCode);
    CloseHandle(created.hProcess);
    run.output = readFile(outputFile);
    return run;
}

}  // namespace wintest
