#pragma once
// A bounded number of plan documents reading the database at once; the others
// wait their turn in arrival order. Documents read a plot's neighbourhood with
// many short statements: without a bound, a burst of documents takes every
// pooled connection and tiles wait behind all of their reading. Used on the
// event loop thread only.
#include <cstddef>
#include <deque>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvu::plancraft {

class ReadingSlots : public std::enable_shared_from_this<ReadingSlots> {
  public:
    // A slot held; given back when destroyed or by give_back(), once.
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

    // Waits for a free slot (first come, first served).
    boost::asio::awaitable<Slot> acquire();

  private:
    explicit ReadingSlots(std::size_t count) : free_(count) {}
    void release();

    std::size_t free_;
    // Each waiter's timer, cancelled to hand it a slot.
    std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

}  // namespace korvu::plancraft
