#include "qt_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace qttest {

void startWatchdog(std::chrono::seconds limit) {
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "watchdog: the test ran longer than %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        _exit(99);
    }).detach();
}

void prepareHostEnvironment() {
    setenv("VYN_WEBVIEW_PRG", VYN_QT_HOST_PATH, 1);
    // Without a GPU the engine paints only with this; a screen capture is black otherwise.
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("VYN_HOST_TEST_ANSWER", "yes", 1);
}

void Events::collect() {
    for (vyn_data_t* event; (event = vyn_webview_get_event()) != nullptr;) {
        Event e;
        e.code = event->event.code;
        e.text = event->event.text;
        vyn_webview_free_data(event);
        e.value = JSON::Load(e.text, [](const std::string&) {});
        all_.push_back(std::move(e));
        taken_.push_back(false);
    }
}

std::optional<Event> Events::waitFor(int code, int wv, const Match& match,
                                     std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        collect();
        for (size_t i = 0; i < all_.size(); ++i) {
            const Event& e = all_[i];
            if (!taken_[i] && e.code == code &&
                (wv == kAnyWindow || integerMember(e.value, "wv") == wv) &&
                (!match || match(e.value))) {
                taken_[i] = true;
                return e;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string member(const JSON& value, const char* key) {
    if (value.JSONType() != JSON::Class::Object || !value.hasKey(key)) {
        return "";
    }
    return value.at(key).toString();
}

long integerMember(const JSON& value, const char* key, long fallback) {
    if (value.JSONType() != JSON::Class::Object || !value.hasKey(key)) {
        return fallback;
    }
    bool ok = false;
    long result = value.at(key).toInt(ok);
    return ok ? result : fallback;
}

bool boolMember(const JSON& value, const char* key) {
    return value.JSONType() == JSON::Class::Object && value.hasKey(key) && value.at(key).toBool();
}

std::pair<int, std::string> callJs(int wv, const std::string& js) {
    vyn_data_t* result = vyn_webview_call_js(wv, js.c_str());
    if (result == nullptr) {
        return {-999, ""};
    }
    std::pair<int, std::string> answer{result->jsResult.code, result->jsResult.text};
    vyn_webview_free_data(result);
    return answer;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyn-qt-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LoopbackServer::LoopbackServer(const std::string& root, const std::string& cert,
                               const std::string& key, const std::string& host) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return;
    }
    std::vector<std::string> args = {
        "python3", VYN_LOOPBACK_SERVER, "--root", root, "--lifetime", "120", "--host", host};
    if (!cert.empty()) {
        args.insert(args.end(), {"--cert", cert, "--key", key});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    FILE* out = fdopen(pipeFds[0], "r");
    if (out != nullptr) {
        if (std::fscanf(out, "%d", &port_) != 1) {
            port_ = 0;
        }
        std::fclose(out);
    }
}

LoopbackServer::~LoopbackServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string screenPixel(int x, int y) {
    std::string command = "import -window root -crop 1x1+" + std::to_string(x) + "+" +
                          std::to_string(y) + " -depth 8 txt:- 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return "";
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        text += buffer;
    }
    pclose(out);
    // The line of the one pixel reads "0,0: (255,0,0)  #FF0000  red".
    size_t hash = text.find('#', text.find(':'));
    return hash == std::string::npos ? "" : text.substr(hash, 7);
}

bool makeSelfSignedCertificate(const std::string& dir, const std::string& stem) {
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir + "/" + stem + ".key' -out '" + dir + "/" + stem + ".pem' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

long long descendantsRss() {
    // Parent of every process, then the processes reachable from this one.
    std::multimap<long, long> children;
    std::map<long, long long> rss;
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = readFile(entry.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the command: state, ppid, ... ; the 24th field is the resident pages.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long ppid = 0;
        long long pages = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 4) {
                ppid = std::atol(field.c_str());
            } else if (i == 24) {
                pages = std::atoll(field.c_str());
                break;
            }
        }
        long pid = std::atol(name.c_str());
        children.emplace(ppid, pid);
        rss[pid] = pages * page;
    }
    long long total = 0;
    std::vector<long> todo{static_cast<long>(getpid())};
    std::set<long> seen;
    while (!todo.empty()) {
        long pid = todo.back();
        todo.pop_back();
        auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it) {
            if (seen.insert(it->second).second) {
                total += rss[it->second];
                todo.push_back(it->second);
            }
        }
    }
    return total;
}

std::vector<int> rendererProcesses() {
    std::map<int, int> parents;
    std::map<int, std::string> commands;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        int pid = std::stoi(name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                parents[pid] = std::stoi(line.substr(5));
            }
        }
        std::ifstream cmdline(entry.path() / "cmdline");
        std::stringstream text;
        text << cmdline.rdbuf();
        commands[pid] = text.str();
    }
    std::vector<int> found;
    for (const auto& entry : parents) {
        bool below = false;
        for (int pid = entry.second; pid > 1 && !below;
             pid = parents.count(pid) ? parents[pid] : 0) {
            below = pid == getpid();
        }
        const std::string& command = commands[entry.first];
        bool forked = command.find("QtWebEngineProcess") != std::string::npos &&
                      commands[entry.second].find("--type=zygote") != std::string::npos;
        if (below && (forked || command.find("--type=renderer") != std::string::npos)) {
            found.push_back(entry.first);
        }
    }
    return found;
}

}  // namespace qttest
