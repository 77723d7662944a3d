#pragma once
// The process groups of the browsers one renderer has running, kept apart from
// the renderer's strand so that a process about to exit can kill them from any
// thread, even while the event loop is stuck or stopped.
#include <sys/types.h>

#include <mutex>
#include <set>

namespace korvu::host::pdf {

class ProcessGroups {
  public:
    void add(pid_t group);
    // Before the group's leader is reaped, so that kill_all() never signals a
    // group id that has been handed out again.
    void remove(pid_t group);
    // SIGKILL to every group listed. The leaders stay listed until their owner
    // reaps them.
    void kill_all() noexcept;

  private:
    std::mutex mutex_;
    std::set<pid_t> groups_;
};

}  // namespace korvu::host::pdf
