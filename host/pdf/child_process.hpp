#pragma once
// A child process started with posix_spawn in its own process group, owned by
// value: the destructor terminates the whole group and reaps the child, so no
// browser (or one of its helpers) outlives its owner.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/unique_fd.hpp"
#include "host/pdf/process_groups.hpp"

namespace korvu::host::pdf {

// One descriptor of the parent that the child sees under the number `child_fd`.
struct InheritedFd {
    int parent_fd;
    int child_fd;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { terminate(); }

    // Starts argv[0] (an absolute path) with exactly the environment `env`
    // ("NAME=value" entries), standard input and output on /dev/null, the given
    // descriptors mapped in, every other descriptor closed, default signal
    // dispositions and its own process group, listed in `groups` (when given)
    // until it is reaped. Throws host::Error.
    static ChildProcess spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env,
                              const std::vector<InheritedFd>& inherited = {},
                              std::shared_ptr<ProcessGroups> groups = {});

    pid_t pid() const noexcept { return pid_; }
    explicit operator bool() const noexcept { return pid_ > 0; }

    // True once the child has exited (it stays unreaped until terminate()).
    bool exited() const noexcept;
    // The wait status once terminate() has reaped the child.
    std::optional<int> wait_status() const noexcept { return status_; }

    // A descriptor that becomes readable when the child exits (pidfd).
    UniqueFd exit_notifier() const;

    // Asks the process group to stop (SIGTERM), kills it (SIGKILL) after
    // `grace`, and reaps the child. The default kills at once: the reap then
    // takes milliseconds, short enough for an event loop thread. Safe to call
    // more than once.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) noexcept;

  private:
    ChildProcess(pid_t pid, std::shared_ptr<ProcessGroups> groups) noexcept
        : pid_(pid), groups_(std::move(groups)) {}
    pid_t pid_ = -1;
    std::shared_ptr<ProcessGroups> groups_;
    std::optional<int> status_;
};

// A private temporary directory, removed with its content by the destructor.
class TempDir {
  public:
    TempDir() = default;
    TempDir(TempDir&& other) noexcept
        : path_(std::move(other.path_)), groups_(std::move(other.groups_)) {
        other.path_.clear();
    }
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { remove(); }

    // Creates a directory with mode 0700 below the system temporary folder,
    // listed in `groups` (when given) until it is removed, so that killing
    // the groups removes it too.
    static TempDir create(std::string_view prefix, std::shared_ptr<ProcessGroups> groups = {});
    const std::string& path() const noexcept { return path_; }

  private:
    void remove() noexcept;
    std::string path_;
    std::shared_ptr<ProcessGroups> groups_;
};

}  // namespace korvu::host::pdf
