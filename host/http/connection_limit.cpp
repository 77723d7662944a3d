/*
 * Derives the connection cap from the process's open-descriptor limit and counts open connections
 * against it. At startup raise_descriptor_limit lifts the soft limit, and default_max_connections
 * turns it into a cap for one shared ConnectionLimit. That limit hands a Slot to each accepted
 * connection, and destroying or move-assigning the Slot gives the place back through release,
 * which can also end a refusal episode.
 */
#include "host/http/connection_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <string>

#include "host/core/logger.hpp"

namespace korvu::host {

namespace {

std::size_t as_count(rlim_t value) {
    // An unlimited soft limit does not occur on Linux (it is capped by
    // fs.nr_open); count it as a very large one all the same.
    if (value == RLIM_INFINITY || value > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return descriptor_limit();
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            get_logger("korvu.http")
                .warning("Could not raise the open-file limit from " +
                         std::to_string(limit.rlim_cur) + " to " + std::to_string(limit.rlim_max));
        }
    }
    return descriptor_limit();
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;  // the usual soft limit
    }
    return as_count(limit.rlim_cur);
}

std::size_t default_max_connections(std::size_t descriptors) {
    // With 1024 descriptors the reserve is 256, leaving 768; with 100 it is 50, leaving 50; with 0
    // or 1 the reserve is 0 and the floor of 1 applies.
    const std::size_t reserve = std::min(reserved_descriptors, descriptors / 2);
    return std::max<std::size_t>(1, descriptors - reserve);
}

// A cap of 100 resumes at 90; below 10 the tenth rounds to 0 and the floor of 1 is used instead,
// so a cap of 5 resumes at 4 and a cap of 1 at 0.
ConnectionLimit::ConnectionLimit(std::size_t max_connections)
    : max_(std::max<std::size_t>(1, max_connections)),
      resume_at_(max_ - std::max<std::size_t>(1, max_ / 10)) {}

std::optional<ConnectionLimit::Slot> ConnectionLimit::try_acquire() {
    std::size_t current = open_.load(std::memory_order_relaxed);
    // On a failed exchange compare_exchange_weak reloads current, so the cap is checked again
    // against the latest count and racing threads cannot push it past max_.
    do {
        if (current >= max_) {
            // Only the thread that flips refusing_ from false logs, so each episode gives one
            // warning.
            if (!refusing_.exchange(true, std::memory_order_relaxed)) {
                get_logger("korvu.http")
                    .warning("Connection limit of " + std::to_string(max_) +
                             " reached: closing new connections until some end");
            }
            return std::nullopt;
        }
    } while (!open_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    return Slot(shared_from_this());
}

void ConnectionLimit::release() noexcept {
    const std::size_t now_open = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (now_open <= resume_at_) {
        refusing_.store(false, std::memory_order_relaxed);
    }
}

ConnectionLimit::Slot& ConnectionLimit::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (limit_ != nullptr) {
            limit_->release();
        }
        limit_ = std::move(other.limit_);
    }
    return *this;
}

ConnectionLimit::Slot::~Slot() {
    if (limit_ != nullptr) {
        limit_->release();
    }
}

}  // namespace korvu::host
