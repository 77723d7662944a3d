/*
 * Takes SIGINT and SIGTERM synchronously on a thread of its own. StopSignals blocks both in the
 * constructing thread, so every thread started later inherits the mask and the signals wait for
 * sigtimedwait on the listener's thread. The listener passes the first signal to `first` under the
 * shared mutex and any later one to `second`. The destructor stops the loop through `done` and
 * joins the thread.
 */
#include "app/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <utility>

namespace korvu::app {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

SignalListener::SignalListener(std::function<void(int)> first, std::function<void(int)> second)
    : thread_([shared = shared_, first = std::move(first), second = std::move(second)] {
          const sigset_t set = stop_set();
          // Woken now and then to notice the destructor.
          const timespec poll{0, 100'000'000};
          // A 100 ms timeout bounds how long the destructor's join waits after setting done.
          while (!shared->done) {
              const int signal = sigtimedwait(&set, nullptr, &poll);
              if (signal < 0) {
                  continue;  // the time passed, or EINTR
              }
              {
                  std::lock_guard lock(shared->mutex);
                  // `first` runs with the mutex held, so retire_first blocks until a call already
                  // under way has returned.
                  if (shared->first_pending) {
                      shared->first_pending = false;
                      first(signal);
                      continue;
                  }
              }
              // `second` runs outside the lock, so it may block or exit without holding up
              // retire_first.
              second(signal);
          }
      }) {}

SignalListener::~SignalListener() {
    // A moved-from listener has no joinable thread (and no Shared), so its destructor does
    // nothing.
    if (thread_.joinable()) {
        shared_->done = true;
        thread_.join();
    }
}

void SignalListener::retire_first() noexcept {
    std::lock_guard lock(shared_->mutex);
    shared_->first_pending = false;
}

StopSignals::StopSignals() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalListener StopSignals::listen(std::function<void(int)> first,
                                   std::function<void(int)> second) {
    return SignalListener(std::move(first), std::move(second));
}

}  // namespace korvu::app
