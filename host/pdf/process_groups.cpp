#include "host/pdf/process_groups.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace korvu::host::pdf {
namespace {

// True once the unreaped child `pid` has ended; it stays a zombie.
bool ended(pid_t pid) noexcept {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        return errno != EINTR;
    }
    return info.si_pid == pid;
}

void remove_tree(const std::string& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    } catch (...) {
        // Out of memory: the folder stays, nothing else is at stake.
    }
}

}  // namespace

void ProcessGroups::add(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.insert(group);
}

void ProcessGroups::remove(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
}

void ProcessGroups::add_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(path);
}

void ProcessGroups::remove_folder(const std::string& path) noexcept {
    std::lock_guard lock(mutex_);
    remove_tree(path);
    folders_.erase(path);
}

void ProcessGroups::kill_all() noexcept {
    std::lock_guard lock(mutex_);
    for (const pid_t group : groups_) {
        ::killpg(group, SIGKILL);
    }
    // A browser still running may still write to its folder. The leaders
    // cannot be reaped meanwhile: their owners unlist them first, under the
    // lock held here.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    for (const pid_t group : groups_) {
        while (!ended(group) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (const auto& folder : folders_) {
        remove_tree(folder);
    }
    folders_.clear();
}

}  // namespace korvu::host::pdf
