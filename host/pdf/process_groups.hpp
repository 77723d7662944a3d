#pragma once
// The process groups of the browsers one renderer has running, and their
// profile folders, kept apart from the renderer's strand so that a process
// about to exit can kill them and remove their folders from any thread, even
// while the event loop is stuck or stopped.
#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

namespace korvu::host::pdf {

class ProcessGroups {
  public:
    void add(pid_t group);
    // Before the group's leader is reaped, so that kill_all() never signals a
    // group id that has been handed out again.
    void remove(pid_t group);

    // A folder the browsers write to, removed by kill_all() after the kill.
    void add_folder(const std::string& path);
    // Removes the folder with its content and its listing.
    void remove_folder(const std::string& path) noexcept;

    // SIGKILL to every group listed, then, once their leaders have ended,
    // every folder listed removed. The leaders stay listed until their owner
    // reaps them.
    void kill_all() noexcept;

  private:
    std::mutex mutex_;
    std::set<pid_t> groups_;
    std::set<std::string> folders_;
};

}  // namespace korvu::host::pdf
