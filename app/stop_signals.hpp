#pragma once
// SIGINT and SIGTERM for korvu-server, taken on a thread of their own: the
// first begins the graceful stop, any later one ends the process at once. Not
// a handler on the event loop, so that a second signal is heard even while the
// loop is stuck or already stopped.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace korvu::app {

// Listens while it lives; the destructor ends the thread (within 0.1 s).
class SignalListener {
  public:
    SignalListener(std::function<void(int)> first, std::function<void(int)> second);
    ~SignalListener();
    SignalListener(SignalListener&&) noexcept = default;
    SignalListener& operator=(SignalListener&&) = delete;

    // Hands every signal from now on to `second`. Returns once a call of
    // `first` under way has returned, so that what `first` uses may go while
    // the listener stays.
    void retire_first() noexcept;

  private:
    struct Shared {
        std::atomic<bool> done{false};
        std::mutex mutex;
        // Under `mutex`: whether a signal still goes to `first`.
        bool first_pending = true;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

// Retires the listener's `first` when it goes. Made after what `first` uses,
// it goes before that.
class FirstSignalScope {
  public:
    explicit FirstSignalScope(SignalListener& listener) : listener_(listener) {}
    ~FirstSignalScope() { listener_.retire_first(); }
    FirstSignalScope(const FirstSignalScope&) = delete;
    FirstSignalScope& operator=(const FirstSignalScope&) = delete;

  private:
    SignalListener& listener_;
};

class StopSignals {
  public:
    // Blocks SIGINT and SIGTERM in the calling thread. Make it before any other
    // thread starts: they inherit the mask, so only a listener's thread takes
    // the signals (one that arrives earlier waits for it).
    StopSignals();

    // Calls `first` with the first signal and `second` with each later one,
    // on the listener's own thread, while the listener lives. What `second`
    // uses must outlive the listener; what `first` uses, only until the
    // listener's retire_first().
    SignalListener listen(std::function<void(int)> first, std::function<void(int)> second);
};

}  // namespace korvu::app
