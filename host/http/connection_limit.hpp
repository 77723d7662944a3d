#pragma once
// The cap on client connections served at once, and its default from the
// process's descriptor limit. Past the cap a new connection is closed at once,
// so idle clients cannot use up the descriptors that the database and Redis
// pools, the renderer and new clients need.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace korvu::host {

// Descriptors kept back from client connections: the PostgreSQL and Redis
// pools, the renderer's child processes and pipes, the listening socket, the
// event loop's own descriptors, standard streams and temporary files.
inline constexpr std::size_t reserved_descriptors = 256;

// Raises the soft limit on open descriptors to the hard limit and returns the
// soft limit then in force (unchanged when raising fails).
std::size_t raise_descriptor_limit();

// The soft limit on open descriptors in force now.
std::size_t descriptor_limit();

// The connection cap that leaves `reserved_descriptors` of `descriptors` for
// everything else (half of them when the limit is very low); at least 1.
std::size_t default_max_connections(std::size_t descriptors);

// Counts the open connections against a cap. The counter is atomic so that
// event loops on several threads can share one limit. Create it with
// std::make_shared: each slot keeps the limit alive, however late the
// connection holding it is destroyed.
class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
  public:
    // Held by one open connection; gives its place back when destroyed.
    class Slot {
      public:
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

      private:
        friend class ConnectionLimit;
        explicit Slot(std::shared_ptr<ConnectionLimit> limit) noexcept : limit_(std::move(limit)) {}
        std::shared_ptr<ConnectionLimit> limit_;  // none once moved from
    };

    explicit ConnectionLimit(std::size_t max_connections);
    ConnectionLimit(const ConnectionLimit&) = delete;
    ConnectionLimit& operator=(const ConnectionLimit&) = delete;

    // A place for a new connection, or none when the cap is reached (the
    // caller closes the connection). The first refusal of an episode logs one
    // warning; the episode ends once the open connections fall a tenth of the
    // cap below it, so a server held at its cap does not log per connection.
    std::optional<Slot> try_acquire();

    std::size_t open() const noexcept { return open_.load(std::memory_order_relaxed); }
    std::size_t max() const noexcept { return max_; }

  private:
    void release() noexcept;

    const std::size_t max_;
    const std::size_t resume_at_;  // open connections at which an episode ends
    std::atomic<std::size_t> open_{0};
    std::atomic<bool> refusing_{false};
};

}  // namespace korvu::host
