/*
 * Starts and ends the browser's helper processes and their scratch directories. spawn() launches a
 * program as leader of a new process group, with its standard streams on /dev/null, only the
 * listed descriptors passed on and the signal state reset. terminate() signals the whole group,
 * waits up to a grace period, then kills and reaps the leader. When a shared ProcessGroups is
 * given, it hears of each group and each TempDir through add/remove and add_folder/remove_folder.
 * Moved-from objects hold pid -1 or an empty path, so terminate() and remove() do nothing on them.
 */
#include "host/pdf/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "host/core/errors.hpp"

namespace korvu::host::pdf {
namespace {

// Takes an error number as a value, since the posix_spawn family returns its error code instead of
// setting errno.
std::string errno_text(int code) {
    return std::system_category().message(code);
}

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnAttributes {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The posix_spawn setup calls return zero or an error number; any failure throws, naming the step
// that failed.
void check(int rc, const char* what) {
    if (rc != 0) {
        throw Error(std::string("cannot start child process: ") + what + ": " + errno_text(rc));
    }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), groups_(std::move(other.groups_)), status_(other.status_) {
    other.pid_ = -1;
    other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends and reaps any child this object already owns before taking the other's, so
        // assigning over a ChildProcess never leaves a process behind.
        terminate();
        pid_ = other.pid_;
        groups_ = std::move(other.groups_);
        status_ = other.status_;
        other.pid_ = -1;
        other.status_.reset();
    }
    return *this;
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env,
                                 const std::vector<InheritedFd>& inherited,
                                 std::shared_ptr<ProcessGroups> groups) {
    if (argv.empty()) {
        throw InvalidArgument("cannot start child process: empty command");
    }
    // The mapped descriptors are first copied above every target number, so
    // that dup2 onto a target never overwrites a source still to be mapped and
    // always yields a descriptor without close-on-exec.
    int highest_target = 2;
    // Example: child_fd 3 and 5 give highest_target 5, so the copies land at 6 or above; with
    // nothing inherited it stays 2 and closefrom starts at 3.
    for (const auto& fd : inherited) {
        highest_target = std::max(highest_target, fd.child_fd);
    }
    std::vector<UniqueFd> staged;
    staged.reserve(inherited.size());
    for (const auto& fd : inherited) {
        int copy = ::fcntl(fd.parent_fd, F_DUPFD_CLOEXEC, highest_target + 1);
        if (copy < 0) {
            throw Error("cannot start child process: dup: " + errno_text(errno));
        }
        // The staged copies are close-on-exec, so only the dup2 results reach the child; staged
        // holds them until spawn returns or throws.
        staged.emplace_back(copy);
    }

    SpawnAttributes spawn;
    // The child can neither write into the server's output nor read its input.
    check(posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0), "stdout");
    check(posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0), "stderr");
    for (std::size_t i = 0; i < inherited.size(); ++i) {
        check(posix_spawn_file_actions_adddup2(&spawn.actions, staged[i].get(),
                                               inherited[i].child_fd),
              "dup2");
    }
    // Sockets and files of the server (database, cache, listeners) stay out.
    check(posix_spawn_file_actions_addclosefrom_np(&spawn.actions, highest_target + 1),
          "closefrom");

    // The empty mask unblocks in the child whatever the spawning thread blocked; the listed
    // signals return to their default action rather than inheriting an ignore.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    check(posix_spawnattr_setsigmask(&spawn.attr, &none), "signal mask");
    check(posix_spawnattr_setsigdefault(&spawn.attr, &defaults), "signal defaults");
    // Process group 0 makes the child lead a new group whose id is its pid, which is why
    // terminate() can use killpg(pid_).
    check(posix_spawnattr_setpgroup(&spawn.attr, 0), "process group");
    check(posix_spawnattr_setflags(
              &spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
          "flags");

    // posix_spawn takes char* const[]; it does not write through them.
    auto pointers = [](const std::vector<std::string>& strings) {
        std::vector<char*> list;
        list.reserve(strings.size() + 1);
        for (const auto& s : strings) {
            list.push_back(const_cast<char*>(s.c_str()));
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv.front().c_str(), &spawn.actions, &spawn.attr, args.data(),
                           envp.data());
    if (rc != 0) {
        throw Error("cannot start " + argv.front() + ": " + errno_text(rc));
    }
    // Registered only after posix_spawn succeeded, so a failed start leaves nothing to remove.
    if (groups) {
        groups->add(pid);
    }
    return ChildProcess(pid, std::move(groups));
}

bool ChildProcess::exited() const noexcept {
    if (pid_ <= 0 || status_) {
        return true;
    }
    // WNOWAIT leaves the zombie in place: it keeps the process group id from
    // being reused until terminate() has signalled the group and reaped it.
    siginfo_t info{};
    // With WNOHANG a still-running child leaves info zeroed, so si_pid differs from pid_ and the
    // answer is false; ECHILD means there is no such child to wait for, counted as exited.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        return errno == ECHILD;
    }
    return info.si_pid == pid_;
}

UniqueFd ChildProcess::exit_notifier() const {
    // pidfd_open gives a descriptor that becomes readable once the process exits; the caller owns
    // it through the returned UniqueFd.
    long fd = ::syscall(SYS_pidfd_open, pid_, 0);
    if (fd < 0) {
        throw Error("cannot watch child process: pidfd_open: " + errno_text(errno));
    }
    return UniqueFd(static_cast<int>(fd));
}

// Blocks the calling thread up to grace, polling exited() every 5 ms; SIGKILL follows whether or
// not the group stopped in time.
void ChildProcess::terminate(std::chrono::milliseconds grace) noexcept {
    if (pid_ <= 0) {
        return;
    }
    if (!status_) {
        ::killpg(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Helpers of the group may outlive the leader; the unreaped leader
        // still pins the group id here.
        ::killpg(pid_, SIGKILL);
        // Removed from the registry before reaping, while the zombie still keeps the group id from
        // being reused.
        if (groups_) {
            groups_->remove(pid_);
        }
        int status = 0;
        // Blocking wait, retried when a signal interrupts it; the status is kept so later calls
        // skip the signals.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    pid_ = -1;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        groups_ = std::move(other.groups_);
        other.path_.clear();
    }
    return *this;
}

TempDir TempDir::create(std::string_view prefix, std::shared_ptr<ProcessGroups> groups) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the trailing six X's in place and creates the directory, failing rather
    // than reusing an existing one.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Error("cannot create temporary directory: " + errno_text(errno));
    }
    TempDir dir;
    dir.path_ = std::move(pattern);
    dir.groups_ = std::move(groups);
    if (dir.groups_) {
        dir.groups_->add_folder(dir.path_);
    }
    return dir;
}

// Clearing the path makes a second call, or one on a moved-from TempDir, do nothing.
void TempDir::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    if (groups_) {
        groups_->remove_folder(path_);
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    path_.clear();
}

}  // namespace korvu::host::pdf
