#pragma once
// A bounded number of plan documents reading the database at once; the others
// wait their turn in arrival order. Documents read a plot's neighbourhood with
// many short statements: without a bound, a burst of documents takes every
// pooled connection and tiles wait behind all of their reading. The drawing
// takes turns the same way, one per drawing worker, so that a document waits
// where it can still be dropped rather than in the workers' queue. Safe to use
// from several threads: the state is under a mutex (never held across a
// co_await) and a waiter is woken by a post to its own executor.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvu::plancraft {

class ReadingSlots : public std::enable_shared_from_this<ReadingSlots> {
  public:
    // A slot held; given back when destroyed or by give_back(), once, on any
    // thread (a drawing turn goes back on the drawing worker).
    class Slot {
      public:
        explicit Slot(std::shared_ptr<ReadingSlots> slots) : slots_(std::move(slots)) {}
        ~Slot() { give_back(); }
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&&) = delete;
        void give_back() {
            if (auto slots = std::move(slots_)) {
                slots->release();
            }
        }

      private:
        std::shared_ptr<ReadingSlots> slots_;
    };

    static std::shared_ptr<ReadingSlots> create(std::size_t count);

    // Waits for a free slot (first come, first served). Must be awaited from
    // a coroutine whose executor runs one handler at a time (a strand).
    // `while_waiting`, when given, is called there every kPoll while the wait
    // lasts; an exception from it gives the wait up and passes on.
    boost::asio::awaitable<Slot> acquire(std::function<void()> while_waiting = {});

    static constexpr std::chrono::milliseconds kPoll{25};

  private:
    // One waiting document: its timer lives on the waiter's own executor and
    // is touched only there; `granted` says release() handed it a slot.
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& ex)
            : timer(ex, boost::asio::steady_timer::time_point::max()) {}
        boost::asio::steady_timer timer;
        bool granted = false;
    };

    explicit ReadingSlots(std::size_t count) : free_(count) {}
    void release();

    std::mutex mutex_;
    std::size_t free_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace korvu::plancraft
