#pragma once
// Threads of a child process held still with ptrace, each on its own: the rest
// of the process runs on. For a test that needs a thread of the server that
// never moves on again (a join on it never returns) without any hook in the
// server. Needs the right to trace the child (root, or the child's parent
// under the default ptrace scope).
#include <sys/types.h>

#include <string>
#include <vector>

namespace korvu::testing {

// The thread ids of process `pid`.
std::vector<pid_t> threads_of(pid_t pid);

// The number of the system call thread `tid` of `pid` waits in, or -1 while it
// runs (or is gone).
long waiting_in(pid_t pid, pid_t tid);

class FrozenThreads {
  public:
    // Stops each of `threads`; throws std::runtime_error, with the reason, when
    // one cannot be stopped.
    explicit FrozenThreads(std::vector<pid_t> threads);
    // Lets go of the threads still there.
    ~FrozenThreads();
    FrozenThreads(const FrozenThreads&) = delete;
    FrozenThreads& operator=(const FrozenThreads&) = delete;

    // Collects the frozen threads that have ended with their process: the
    // process's own end is reported to its parent only after that.
    void collect_ended() noexcept;

  private:
    void release() noexcept;
    std::vector<pid_t> threads_;
};

}  // namespace korvu::testing
