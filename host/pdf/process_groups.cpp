#include "host/pdf/process_groups.hpp"

#include <signal.h>

namespace korvu::host::pdf {

void ProcessGroups::add(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.insert(group);
}

void ProcessGroups::remove(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
}

void ProcessGroups::kill_all() noexcept {
    std::lock_guard lock(mutex_);
    for (const pid_t group : groups_) {
        ::killpg(group, SIGKILL);
    }
}

}  // namespace korvu::host::pdf
