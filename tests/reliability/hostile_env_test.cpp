// A hostile environment: named objects planted under the library's names, links planted at
// the host's log path, and huge arguments. Each ends in a sound, stated outcome.
#include <fcntl.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "library_fixture.h"
#include "names.h"

namespace reliability {
namespace {

constexpr uid_t kOtherUid = 65533;
constexpr uid_t kUnprivilegedUid = 65534;

std::string devShm(const std::string& name) {
    return "/dev/shm/" + name;
}

// The /dev/shm file names of this process's objects: segment, lock, queue semaphore 2.
struct Names {
    std::string segment, lock, queue2;
};
Names namesOf(pid_t pid) {
    const std::string segment =
        protocol::segmentName(static_cast<unsigned long>(pid), protocol::PidFormat::Hex);
    return {segment, protocol::lockName(segment), protocol::queueSemaphoreName(segment, 2)};
}

// Plants an object under `name` with mode 0666 holding a marker (a count of 3 for a
// semaphore), owned by `owner` when that is not -1.
bool plant(const std::string& name, bool semaphore, int owner) {
    std::string file;
    if (semaphore) {
        sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666, 3);
        if (sem == SEM_FAILED) {
            return false;
        }
        sem_close(sem);
        file = devShm("sem." + name);
    } else {
        int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd == -1 || write(fd, "planted", 7) != 7) {
            return false;
        }
        close(fd);
        file = devShm(name);
    }
    return chmod(file.c_str(), 0666) == 0 &&
           (owner == -1 || chown(file.c_str(), static_cast<uid_t>(owner), 0) == 0);
}

std::string fileOf(const std::string& name, bool semaphore) {
    return devShm(semaphore ? "sem." + name : name);
}

class HostileEnvironmentTest : public LibraryTest {};

// Objects found under the library's names are never used: the creator removes them and
// creates its own exclusively, mode 0600, with fresh counts.
TEST_F(HostileEnvironmentTest, PlantedObjectsAreReplacedByFreshPrivateOnes) {
    const Names names = namesOf(getpid());
    const struct {
        const char* label;
        std::string name;
        bool semaphore;
        bool otherOwner;
    } cases[] = {{"segment with a wide mode", names.segment, false, false},
                 {"lock with a wide mode and count 3", names.lock, true, false},
                 {"result queue semaphore with count 3", names.queue2, true, false},
                 {"segment of another user", names.segment, false, true},
                 {"lock of another user", names.lock, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.otherOwner && geteuid() != 0) {
            continue;  // planting for another user needs root; the unprivileged test covers it
        }
        ASSERT_TRUE(plant(c.name, c.semaphore, c.otherOwner ? static_cast<int>(kOtherUid) : -1));
        ASSERT_TRUE(vyn_webview_valid());
        struct stat info {};
        ASSERT_EQ(stat(fileOf(c.name, c.semaphore).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(vyn_webview_set_url(1, "u"), 6);
        // The lock admits one holder at a time: its count is 1 while it is free.
        sem_t* lock = sem_open(names.lock.c_str(), 0);
        ASSERT_NE(lock, SEM_FAILED);
        int count = -1;
        sem_getvalue(lock, &count);
        sem_close(lock);
        EXPECT_EQ(count, 1);
        vyn_webview_cleanup();
    }
}

// Every /dev/shm file of the run whose segment is `segment`.
std::vector<std::string> filesOfRun(const std::string& segment) {
    std::vector<std::string> files = {devShm(segment), fileOf(protocol::lockName(segment), true)};
    for (int queue = 1; queue <= 3; ++queue) {
        files.push_back(fileOf(protocol::queueSemaphoreName(segment, queue), true));
    }
    return files;
}
size_t existing(const std::vector<std::string>& files) {
    size_t count = 0;
    for (const std::string& file : files) {
        count += access(file.c_str(), F_OK) == 0 ? 1 : 0;
    }
    return count;
}

// A child that stays alive until the returned descriptor is closed, after `setUp` ran in
// it; -1 when it could not be started. setUp's false ends the child at once.
int childUntilReleased(pid_t& child, const std::function<bool()>& setUp) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    child = fork();
    if (child == 0) {
        alarm(60);
        close(ready[0]);
        close(release[1]);
        const char ok = setUp() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || ok == 0) {
            _exit(1);
        }
        char byte;
        (void)!read(release[0], &byte, 1);
        _exit(0);  // without cleanup, as a crash would end it
    }
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    const bool started = child > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!started) {
        close(release[1]);
        return -1;
    }
    return release[1];
}

// Two processes of the same id in different pid namespaces that share /dev/shm: the other
// one's run is live and holds its segment locked. This run refuses to start, with one line,
// and leaves the other run's objects as they are; once that run has ended, the next start
// replaces them.
TEST_F(HostileEnvironmentTest, SegmentHeldByALiveRunIsLeftAloneAndTheStartRefused) {
    const Names names = namesOf(getpid());
    pid_t other = 0;
    const int release = childUntilReleased(other, [&names] {
        const int fd = shm_open(names.segment.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        sem_t* lock = sem_open(names.lock.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, 5);
        return fd != -1 && lock != SEM_FAILED && write(fd, "live run", 8) == 8 &&
               flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_NE(release, -1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(vyn_webview_valid());
    EXPECT_EQ(vyn_webview_set_url(1, "u"), VYN_NOT_READY);
    vyn_webview_cleanup();
    std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("is in use by a live run"), std::string::npos) << lines[0];
    // The other run's objects are untouched: the segment's contents, the lock's count.
    char marker[9] = {};
    const int fd = shm_open(names.segment.c_str(), O_RDONLY, 0);
    EXPECT_EQ(pread(fd, marker, 8, 0), 8);
    close(fd);
    EXPECT_STREQ(marker, "live run");
    sem_t* lock = sem_open(names.lock.c_str(), 0);
    int count = -1;
    ASSERT_NE(lock, SEM_FAILED);
    sem_getvalue(lock, &count);
    sem_close(lock);
    EXPECT_EQ(count, 5);

    close(release);
    ASSERT_EQ(waitpid(other, nullptr, 0), other);
    EXPECT_TRUE(vyn_webview_valid());
    EXPECT_EQ(vyn_webview_set_url(1, "u"), 6);
}

// A run whose process ended without cleanup leaves its segment and four semaphores; the
// next start of this user removes them, and leaves those of a run still alive.
TEST_F(HostileEnvironmentTest, ObjectsOfARunThatEndedWithoutCleanupAreRemovedByTheNextStart) {
    pid_t crashed = 0;
    const int release = childUntilReleased(crashed, [] { return vyn_webview_valid(); });
    ASSERT_NE(release, -1);
    const std::vector<std::string> files = filesOfRun(namesOf(crashed).segment);
    EXPECT_EQ(existing(files), 5u);
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(existing(files), 5u) << "a live run's objects were removed";
    vyn_webview_cleanup();

    close(release);
    ASSERT_EQ(waitpid(crashed, nullptr, 0), crashed);
    EXPECT_EQ(existing(files), 5u);
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(existing(files), 0u);
}

// Semaphores whose segment is gone (removed by hand) and the private object of a claim that
// was never finished: the next start after their process ended removes them, and leaves
// them alone while it lives.
TEST_F(HostileEnvironmentTest, SemaphoresWithoutTheirSegmentAndLeftoverClaimsAreRemoved) {
    pid_t crashed = 0;
    const int release = childUntilReleased(crashed, [] { return vyn_webview_valid(); });
    ASSERT_NE(release, -1);
    const Names names = namesOf(crashed);
    std::vector<std::string> files = filesOfRun(names.segment);
    ASSERT_EQ(existing(files), 5u);
    ASSERT_EQ(shm_unlink(names.segment.c_str()), 0);
    const std::string claim = names.segment + ".claim-1-0-0";
    const int fd = shm_open(claim.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_NE(fd, -1);
    close(fd);
    files.front() = devShm(claim);
    ASSERT_EQ(existing(files), 5u);
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(existing(files), 5u) << "objects of a live process were removed";
    vyn_webview_cleanup();

    close(release);
    ASSERT_EQ(waitpid(crashed, nullptr, 0), crashed);
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(existing(files), 0u);
    EXPECT_EQ(access(devShm(names.segment).c_str(), F_OK), -1);
}

// Without the right to remove another user's object, the library does not start: it never
// opens, maps or posts an object somebody else controls. Runs in a child that gives up root.
TEST_F(HostileEnvironmentTest, ObjectOfAnotherUserThatCannotBeRemovedLeavesTheLibraryNotReady) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant an object for another user";
    }
    const struct {
        const char* label;
        int which;  // 0 segment, 1 lock, 2 result queue semaphore
    } cases[] = {{"segment", 0}, {"lock", 1}, {"result queue semaphore", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string errors = std::string(TEST_TMP_DIR) + "/planted.stderr";
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            alarm(20);
            const Names names = namesOf(getpid());
            const std::string& name = c.which == 0   ? names.segment
                                      : c.which == 1 ? names.lock
                                                     : names.queue2;
            const bool semaphore = c.which != 0;
            bool planted = plant(name, semaphore, static_cast<int>(kOtherUid));
            int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(fd, 2);
            if (!planted || setgid(kUnprivilegedUid) != 0 || setuid(kUnprivilegedUid) != 0) {
                _exit(10);
            }
            int status = 0;
            status |= vyn_webview_valid() ? 1 : 0;
            status |= vyn_webview_set_url(1, "u") != VYN_NOT_READY ? 2 : 0;
            struct stat info {};
            status |= stat(fileOf(name, semaphore).c_str(), &info) != 0 ? 4 : 0;
            status |= info.st_uid != kOtherUid || (info.st_mode & 0777) != 0666 ? 8 : 0;
            vyn_webview_cleanup();
            _exit(status);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 ready, 2 command sent, 4/8 object changed";
        std::ifstream in(errors);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
        EXPECT_NE(text.find("File exists"), std::string::npos) << text;
        const Names left = namesOf(child);
        shm_unlink(left.segment.c_str());
        sem_unlink(left.lock.c_str());
        sem_unlink(left.queue2.c_str());
        std::remove(errors.c_str());
    }
}

// What may be planted at the log path, and what the launch makes of it: the planted entry is
// removed (never followed), the log is a fresh private file, and the file a link pointed at
// is left as it was. A directory cannot be removed: the host starts with its output dropped.
struct LogPathCase {
    const char* label;
    int kind;  // 0 symbolic link, 1 dangling symbolic link, 2 hard link, 3 directory, 4 fifo
};
const LogPathCase kLogPathCases[] = {{"symbolic link to a file", 0},
                                     {"dangling symbolic link", 1},
                                     {"hard link to a file", 2},
                                     {"directory", 3},
                                     {"named pipe", 4}};

// Plants one case at `log`; returns the path of the file a link points at ("" for none).
std::string plantAtLogPath(const LogPathCase& c, const std::string& log, const std::string& dir) {
    const std::string target = dir + "/precious";
    std::remove(log.c_str());
    rmdir(log.c_str());
    {
        std::ofstream out(target);
        out << "precious";
    }
    switch (c.kind) {
        case 0:
            return symlink(target.c_str(), log.c_str()) == 0 ? target : "";
        case 1:
            std::remove(target.c_str());
            return symlink(target.c_str(), log.c_str()) == 0 ? target : "";
        case 2:
            return link(target.c_str(), log.c_str()) == 0 ? target : "";
        case 3:
            mkdir(log.c_str(), 0700);
            return "";
        default:
            mkfifo(log.c_str(), 0600);
            return "";
    }
}

// Checks the outcome of one case; returns a description of what is wrong, "" when sound.
std::string checkLogPath(const LogPathCase& c, const std::string& log, const std::string& target) {
    if (!vyn_webview_valid()) {
        return "host did not start";
    }
    struct stat info {};
    if (lstat(log.c_str(), &info) != 0) {
        return "log path gone";
    }
    if (c.kind == 3) {
        return S_ISDIR(info.st_mode) && handler->logFile.empty() ? "" : "directory not reported";
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0777) != 0600 || info.st_nlink != 1 ||
        info.st_uid != getuid() || handler->logFile != log) {
        return "log is not a fresh private file";
    }
    if (c.kind == 1) {
        return access(target.c_str(), F_OK) == 0 ? "dangling link was followed" : "";
    }
    if (!target.empty()) {
        std::ifstream in(target);
        std::string content;
        std::getline(in, content);
        if (content != "precious") {
            return "linked file changed: " + content;
        }
    }
    return "";
}

// The log path under the home directory of the password entry, where the launch looks first.
TEST_F(HostileEnvironmentTest, EntryPlantedAtTheLogPathIsNeverFollowed) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string log = std::string(entry->pw_dir) + "/.vyn-webview.log";
    const std::string dir = std::string(TEST_TMP_DIR) + "/hostile-log";
    mkdir(dir.c_str(), 0700);
    for (const LogPathCase& c : kLogPathCases) {
        SCOPED_TRACE(c.label);
        const std::string target = plantAtLogPath(c, log, dir);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(checkLogPath(c, log, target), "");
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(lines.size(), c.kind == 3 ? 1u : 0u);
        vyn_webview_cleanup();
    }
    rmdir(log.c_str());
    std::remove((dir + "/precious").c_str());
}

// The same through $HOME, which the launch uses when the user has no password entry: a
// child takes a user id without one, so the real fallback path runs, not a test hook.
TEST_F(HostileEnvironmentTest, EntryPlantedAtTheLogPathUnderHomeIsNeverFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as a user without a password entry";
    }
    uid_t uid = 54321;
    while (getpwuid(uid) != nullptr) {
        ++uid;
    }
    const std::string home = std::string(TEST_TMP_DIR) + "/hostile-home";
    for (const LogPathCase& c : kLogPathCases) {
        SCOPED_TRACE(c.label);
        mkdir(home.c_str(), 0700);
        const std::string log = home + "/.vyn-webview.log";
        const std::string target = plantAtLogPath(c, log, home);
        std::string reportPath = std::string(TEST_TMP_DIR) + "/hostile-home.report";
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            alarm(20);
            chown(home.c_str(), uid, uid);
            chown((home + "/precious").c_str(), uid, uid);
            lchown(log.c_str(), uid, uid);
            setenv("HOME", home.c_str(), 1);
            setenv("VYN_STUB_JOURNAL", (home + "/journal").c_str(), 1);
            int fd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (setgid(uid) != 0 || setuid(uid) != 0 || fd == -1) {
                _exit(10);
            }
            std::string problem = checkLogPath(c, log, target);
            vyn_webview_cleanup();
            if (write(fd, problem.data(), problem.size()) < 0) {
                _exit(11);
            }
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(reportPath);
        std::string problem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(problem, "");
        std::remove(log.c_str());
        rmdir(log.c_str());
        std::remove((home + "/precious").c_str());
        std::remove((home + "/journal").c_str());
        std::remove(reportPath.c_str());
        rmdir(home.c_str());
    }
}

// Arguments of 8 MB: carried when the payload fits the segment, refused with a logged error
// when its escaped form does not; the library stays ready either way.
TEST_F(HostileEnvironmentTest, HugeArgumentsAreCarriedOrRefusedWithoutHarm) {
    unsetenv("VYN_STUB_JOURNAL");
    const std::string plain(8u << 20, 't');
    const std::string quotes(8u << 20, '"');
    const std::string controls(8u << 20, '\x01');
    ASSERT_TRUE(vyn_webview_valid());
    const struct {
        const char* label;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"title", [&] { return vyn_webview_set_title(1, plain.c_str()); }, 20},
        {"page of control bytes", [&] { return vyn_webview_set_html(1, controls.c_str()); }, 7},
        {"page of quotation marks, 16 MB escaped",
         [&] { return vyn_webview_set_html(1, quotes.c_str()); }, VYN_NOT_READY},
        {"three 8 MB dialog arguments",
         [&] { return vyn_webview_file_open(1, plain.c_str(), plain.c_str(), plain.c_str()); },
         VYN_NOT_READY},
        {"script whose result is as large",
         [&] {
             vyn_data_t* result = vyn_webview_call_js(1, plain.c_str());
             int code = result == nullptr ? -1 : result->jsResult.code;
             bool whole = result != nullptr &&
                          std::string(result->jsResult.text).find(plain) != std::string::npos;
             vyn_webview_free_data(result);
             return whole ? code : -2;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_LT(secondsSince(start), 20.0);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(lines.size(), c.expected == VYN_NOT_READY ? 1u : 0u);
        EXPECT_TRUE(vyn_webview_valid());
    }
}

}  // namespace
}  // namespace reliability
