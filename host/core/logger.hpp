#pragma once
// Named loggers over one process-wide configuration, after the usual logging
// facility: basic_config() sets the threshold once (later calls do nothing),
// each line is "time LEVEL name: message" on standard error. Tests capture
// lines with LogCapture.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvu::host {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40 };

std::string_view level_name(LogLevel level);

struct LogRecord {
    std::string logger;
    LogLevel level;
    std::string message;
};

// Process-wide basic configuration: the first call sets the threshold, later
// calls change nothing. Before any call the threshold is WARNING.
void basic_config(LogLevel threshold);

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }
    bool enabled(LogLevel level) const;

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void warning(std::string_view message) const { log(LogLevel::warning, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }

  private:
    std::string name_;
};

// The host module `logger`: get_logger(name) hands out a logger of that name.
Logger get_logger(std::string name);
using GetLoggerFn = std::function<Logger(std::string)>;

class Host;
// Registers the module "logger" with "get_logger" (a GetLoggerFn).
void provide_logger(Host& host);

// While alive, every record that passes the threshold is also appended to
// `records` (in addition to the normal output). Captures nest. Records are
// appended under the logging lock, so loggers may be used from any thread;
// messages() and clear() take the same lock, records() does not (read it once
// the work being watched is over).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const noexcept { return records_; }
    // Messages of the records at `level` from logger `name` (any logger when empty).
    std::vector<std::string> messages(LogLevel level, std::string_view name = {}) const;
    void clear();

  private:
    std::vector<LogRecord> records_;
};

}  // namespace korvu::host
