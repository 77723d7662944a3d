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
    : thread_([done = done_, first = std::move(first), second = std::move(second)] {
          const sigset_t set = stop_set();
          // Woken now and then to notice the destructor.
          const timespec poll{0, 100'000'000};
          bool stopping = false;
          while (!*done) {
              const int signal = sigtimedwait(&set, nullptr, &poll);
              if (signal < 0) {
                  continue;  // the time passed, or EINTR
              }
              if (!stopping) {
                  stopping = true;
                  first(signal);
              } else {
                  second(signal);
              }
          }
      }) {}

SignalListener::~SignalListener() {
    *done_ = true;
    thread_.join();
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
