#pragma once
// A korvu-server child process for tests: started with the test's environment
// plus some overrides, its output kept in a log file, stopped on destruction.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvu::testing {

class ServerProcess {
  public:
    // Starts `binary` in `work_dir` (where no .env is read by accident), its
    // standard output and error in `log_file`. `overrides` are NAME=value
    // entries that replace the test's own values of those names.
    ServerProcess(const std::string& binary, const std::filesystem::path& work_dir,
                  std::filesystem::path log_file, const std::vector<std::string>& overrides);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The port of the "listening on http://host:port" line, once it is in the
    // log; throws with the log's text when the process ends or `limit` passes.
    std::uint16_t wait_until_listening(std::chrono::seconds limit);

    std::string log_text() const;

    pid_t pid() const { return pid_; }
    // Sends `signal` to the server.
    void signal(int signal) const;
    // The wait status once the server has ended, or none when `limit` passes
    // first (it then keeps running).
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    std::filesystem::path log_file_;
};

}  // namespace korvu::testing
