/*
 * Holds one process-wide logging state guarded by a single mutex: the threshold, a flag that lets
 * only the first basic_config call set it, and the list of active captures. Each Logger call takes
 * the lock, drops records below the threshold, appends the record to every capture and then prints
 * the line to standard error, all under the lock. LogCapture adds a pointer to its own vector when
 * it is built and removes it in its destructor.
 */
#include "host/core/logger.hpp"

#include "host/core/registry.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace korvu::host {
namespace {

// The process-wide logging configuration: the threshold and the active captures.
struct LogState {
    std::mutex mutex;
    bool configured = false;
    LogLevel threshold = LogLevel::warning;
    // Raw pointers into live LogCapture objects. Each one is valid only until its capture's
    // destructor erases it.
    std::vector<std::vector<LogRecord>*> captures;
};

LogState& state() {
    // A function-local static is built once, on first use, even when several threads race to reach
    // it.
    static LogState s;
    return s;
}

std::string timestamp() {
    using clock = std::chrono::system_clock;
    const auto now = clock::now();
    const std::time_t t = clock::to_time_t(now);
    // The remainder gives the milliseconds within the current second. For example, 1234 ms past
    // the epoch yields 234, which prints as ",234".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
    return out;
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::error:
            return "ERROR";
    }
    // Reached only for a value outside the four enumerators.
    return "UNKNOWN";
}

void basic_config(LogLevel threshold) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.configured) {
        s.configured = true;
        s.threshold = threshold;
    }
}

bool Logger::enabled(LogLevel level) const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return level >= s.threshold;
}

void Logger::log(LogLevel level, std::string_view message) const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Scoped enums compare by their underlying numbers, so with a WARNING threshold (30) INFO (20)
    // is dropped and ERROR (40) passes.
    if (level < s.threshold) {
        return;
    }
    for (auto* capture : s.captures) {
        capture->push_back({name_, level, std::string(message)});
    }
    // Printing inside the lock keeps lines from different threads from mixing.
    std::fprintf(stderr, "%s %.*s %s: %.*s\n", timestamp().c_str(),
                 static_cast<int>(level_name(level).size()), level_name(level).data(),
                 name_.c_str(), static_cast<int>(message.size()), message.data());
}

Logger get_logger(std::string name) {
    return Logger(std::move(name));
}

void provide_logger(Host& host) {
    host.provide("logger", "get_logger", GetLoggerFn(get_logger));
}

LogCapture::LogCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(&records_);
}

LogCapture::~LogCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // std::erase removes every copy of this pointer, so a destroyed capture is never written to
    // again.
    std::erase(s.captures, &records_);
}

void LogCapture::clear() {
    std::lock_guard lock(state().mutex);
    records_.clear();
}

std::vector<std::string> LogCapture::messages(LogLevel level, std::string_view name) const {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (r.level == level && (name.empty() || r.logger == name)) {
            out.push_back(r.message);
        }
    }
    return out;
}

}  // namespace korvu::host
