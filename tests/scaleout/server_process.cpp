/*
 * Starts the server binary with posix_spawn in a working directory, with stdout and stderr both
 * going to a truncated log file and an environment that is the test's own with the overridden
 * names replaced. The port is learned by polling the log for the listening line, and log_text
 * rereads the whole file each time. pid_ is the only shared state: set by the spawn, then set to
 * -1 once the child is reaped, and checked by every method so the child is waited for once. The
 * destructor sends SIGTERM, waits up to 15 s, then kills.
 */
#include "tests/scaleout/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvu::testing {
namespace {

using namespace std::chrono_literals;

// With no '=' the whole entry is the name, since find returns npos.
std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The test's environment without the overridden names, then the overrides.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool overridden = false;
        // An inherited entry is dropped when any override has the same name, so "REDIS_DB=11"
        // replaces the test's own REDIS_DB.
        for (const auto& o : overrides) {
            overridden = overridden || name_of(o) == name_of(entry);
        }
        if (!overridden) {
            env.emplace_back(entry);
        }
    }
    // Overrides go last, after all inherited entries, in the order given.
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Reaps the child when it has ended; true then.
bool reaped(pid_t pid) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs.
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& binary, const std::filesystem::path& work_dir,
                             std::filesystem::path log_file,
                             const std::vector<std::string>& overrides)
    : log_file_(std::move(log_file)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open, so stderr shares the log file's descriptor.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> env = child_environment(overrides);
    std::vector<char*> envp;
    // envp and argv point into env and program, which must live until posix_spawn returns.
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = binary;
    std::vector<char*> argv{program.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + binary);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // 15 s for a clean stop; after that SIGKILL and a blocking wait, so no zombie is left.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!reaped(pid_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::uint16_t ServerProcess::wait_until_listening(std::chrono::seconds limit) {
    static const std::regex listening(R"(listening on http://[^ ]*:(\d+))");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log_text();
        if (std::regex_search(text, match, listening)) {
            return static_cast<std::uint16_t>(std::stoi(match[1].str()));
        }
        // A child that ended before the line appeared is reaped here; pid_ = -1 keeps the
        // destructor from signalling it.
        if (reaped(pid_)) {
            pid_ = -1;
            throw std::runtime_error("korvu-server stopped before listening:\n" + log_text());
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("korvu-server did not report a port in time:\n" + log_text());
}

void ServerProcess::signal(int signal) const {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

std::optional<int> ServerProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        // The raw wait status is returned for the caller to decode with WIFEXITED and the like;
        // nullopt means the child did not end in time or was already reaped.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

std::string ServerProcess::log_text() const {
    std::ifstream in(log_file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace korvu::testing
