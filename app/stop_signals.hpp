#pragma once
// SIGINT and SIGTERM for korvu-server, taken on a thread of their own: the
// first begins the graceful stop, any later one ends the process at once. Not
// a handler on the event loop, so that a second signal is heard even while the
// loop is stuck or already stopped.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace korvu::app {

// Listens while it lives; the destructor ends the thread (within 0.1 s).
class SignalListener {
  public:
    SignalListener(std::function<void(int)> first, std::function<void(int)> second);
    ~SignalListener();
    SignalListener(const SignalListener&) = delete;
    SignalListener& operator=(const SignalListener&) = delete;

  private:
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

class StopSignals {
  public:
    // Blocks SIGINT and SIGTERM in the calling thread. Make it before any other
    // thread starts: they inherit the mask, so only a listener's thread takes
    // the signals (one that arrives earlier waits for it).
    StopSignals();

    // Calls `first` with the first signal and `second` with each later one,
    // on the listener's own thread, while the listener lives. Make it after
    // what the callbacks use, so that it ends first.
    SignalListener listen(std::function<void(int)> first, std::function<void(int)> second);
};

}  // namespace korvu::app
