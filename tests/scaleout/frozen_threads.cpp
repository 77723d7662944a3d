/*
 * Reads a process's thread ids and each thread's current system call from /proc, and holds chosen
 * threads stopped with ptrace. The constructor seizes and interrupts each thread in turn, adding
 * it to threads_ only once it is stopped; on the first failure it lets go of those already held
 * and throws. release detaches every held thread, then collect_ended reaps those whose wait status
 * shows they ended and drops them, along with any id waitpid no longer knows.
 */
#include "tests/scaleout/frozen_threads.hpp"

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace korvu::testing {

// When the directory cannot be read, ec is set and the loop sees no entries, so a process already
// gone gives an empty list instead of throwing.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        threads.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

long waiting_in(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // "running" reads as no number.
    if (!(in >> number)) {
        return -1;
    }
    return number;
}

namespace {

// Empty when `tid` is held still now, else why not.
std::string freeze(pid_t tid) {
    // PTRACE_SEIZE attaches without stopping; the interrupt below does the stop, and waitpid with
    // __WALL collects it for a thread, not only a child process.
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        return "cannot trace thread " + std::to_string(tid) + ": " + std::strerror(errno);
    }
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 ||
        ::waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) {
        const std::string reason =
            "cannot stop thread " + std::to_string(tid) + ": " + std::strerror(errno);
        ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        return reason;
    }
    return {};
}

}  // namespace

FrozenThreads::FrozenThreads(std::vector<pid_t> threads) {
    for (const pid_t tid : threads) {
        // A tid joins threads_ only after it stopped, so release detaches exactly the threads
        // held.
        if (std::string failure = freeze(tid); !failure.empty()) {
            release();
            throw std::runtime_error(failure);
        }
        threads_.push_back(tid);
    }
}

FrozenThreads::~FrozenThreads() {
    release();
}

void FrozenThreads::release() noexcept {
    for (const pid_t tid : threads_) {
        ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    collect_ended();
}

void FrozenThreads::collect_ended() noexcept {
    std::erase_if(threads_, [](pid_t tid) {
        int status = 0;
        const pid_t reported = ::waitpid(tid, &status, __WALL | WNOHANG);
        // A negative result means the id can no longer be waited for; 0 means it is still there
        // and stays in the list.
        return reported < 0 || (reported == tid && (WIFEXITED(status) || WIFSIGNALED(status)));
    });
}

}  // namespace korvu::testing
