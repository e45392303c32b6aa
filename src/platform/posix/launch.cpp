// Launch of the host program on Linux: posix_spawn with the log file as standard output
// and standard error, and the environment of the moment plus this process's id.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_launch.h"
#include "log.h"
#include "names.h"
#include "protocol.h"
#include "sys.h"

extern char** environ;

namespace {

// The user's home directory: the password entry of the real user, else $HOME. The entry is
// read into a buffer of this call's own: getpwuid's shared one sits under a lock of the C
// library that a child forked while another thread holds it would wait on for ever.
std::string homeDirectory() {
    passwd storage{};
    passwd* entry = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &storage, buffer.data(), buffer.size(), &entry) == 0 &&
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0') {
        return entry->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// Opens the fresh log file once: standard output and standard error of the host share this
// one open file description, and so one file position, so that their lines interleave
// instead of overwriting each other. The path is never followed through a symbolic link,
// and the file is created anew with mode 0600.
int openLogFile(const std::string& path) {
    int fd = -1;
    // Another process starting its host at the same moment may create the file between
    // the removal and the creation; then the removal is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        unlink(path.c_str());
        // Readable too: the run reads its host's last lines through a copy of it.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd != -1 || errno != EEXIST) {
            break;
        }
    }
    if (fd == -1) {
        logMessage(kLogError, "cannot create log file %s: %s\n", path.c_str(),
                   std::strerror(errno));
        return -1;
    }
    return sysAboveStdio(fd, path.c_str());
}

// A descriptor of the log's own file, read at an explicit offset, so that the host's file
// position (which it shares with its standard output) never moves.
class PosixHostLog final : public HostLog {
  public:
    explicit PosixHostLog(int fd) : fd_(fd) {}
    ~PosixHostLog() override { close(fd_); }
    PosixHostLog(const PosixHostLog&) = delete;
    PosixHostLog& operator=(const PosixHostLog&) = delete;

    std::string tail(size_t bytes) const override {
        struct stat info {};
        if (fstat(fd_, &info) != 0 || info.st_size <= 0) {
            return std::string();
        }
        const off_t size = info.st_size;
        const off_t from = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
        std::string text(static_cast<size_t>(size - from), '\0');
        ssize_t got;
        do {
            got = pread(fd_, text.data(), text.size(), from);
        } while (got == -1 && errno == EINTR);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text;
    }

  private:
    int fd_;
};

class FileActions {
  public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class Fd {
  public:
    ~Fd() {
        if (fd != -1) {
            close(fd);
        }
    }
    int fd = -1;
};

}  // namespace

bool hostProgramUsable(const char* program) {
    struct stat info {};
    return access(program, X_OK) == 0 && stat(program, &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string hostLogPath() {
    std::string home = homeDirectory();
    return home.empty() ? std::string() : home + "/.vyn-webview.log";
}

LaunchedHost launchHost(const char* program, const std::string& segment, uint64_t size,
                        const std::string& logPath) {
    LaunchedHost launched;
    std::string sizeText = std::to_string(size);
    std::string path = program;
    std::string name = segment;
    std::string queues[] = {std::to_string(protocol::kCommandQueue),
                            std::to_string(protocol::kResultQueue),
                            std::to_string(protocol::kEventQueue)};
    char* argv[] = {path.data(),      name.data(),      sizeText.data(), queues[0].data(),
                    queues[1].data(), queues[2].data(), nullptr};

    FileActions actions;
    if (actions.get() == nullptr) {
        return launched;
    }
    Fd log;
    if (!logPath.empty()) {
        log.fd = openLogFile(logPath);
    }
    if (log.fd != -1) {
        launched.logFile = logPath;
        const int reader = fcntl(log.fd, F_DUPFD_CLOEXEC, 3);
        if (reader != -1) {
            launched.log = std::make_unique<PosixHostLog>(reader);
        }
        posix_spawn_file_actions_adddup2(actions.get(), log.fd, 1);
        posix_spawn_file_actions_adddup2(actions.get(), log.fd, 2);
    } else {
        // A launch without a log file is still a launch; the host's output is discarded.
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    }
    // The environment of the moment, with this process's id for the host's parent watch
    // in place of any such entry it holds.
    const std::string parentEntry = std::string(protocol::kParentProcessVariable) + "=" +
                                    std::to_string(static_cast<long>(getpid()));
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, parentEntry.c_str(),
                         std::strlen(protocol::kParentProcessVariable) + 1) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(const_cast<char*>(parentEntry.c_str()));
    environment.push_back(nullptr);
    pid_t pid = 0;
    // The spawn reports why the program could not be run (a missing #! interpreter, a
    // file that is no program) by its result, not through errno.
    const int error = posix_spawn(&pid, program, actions.get(), nullptr, argv, environment.data());
    if (error != 0) {
        logMessage(kLogError, "cannot start %s: %s\n", program, std::strerror(error));
        return launched;
    }
    launched.process = std::make_unique<PosixChildProcess>(pid);
    return launched;
}
