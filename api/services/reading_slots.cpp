#include "api/services/reading_slots.hpp"

#include <algorithm>

#include <boost/system/system_error.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvu::plancraft {
namespace asio = boost::asio;

std::shared_ptr<ReadingSlots> ReadingSlots::create(std::size_t count) {
    return std::shared_ptr<ReadingSlots>(new ReadingSlots(count));
}

asio::awaitable<ReadingSlots::Slot> ReadingSlots::acquire(std::function<void()> while_waiting) {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        const std::lock_guard lock(mutex_);
        if (free_ > 0 && waiters_.empty()) {
            --free_;
            co_return Slot(shared_from_this());
        }
        waiters_.push_back(waiter);
    }
    for (;;) {
        // release() cancels the timer through this strand, so a slot granted
        // while the waiter polls still wakes the wait armed next.
        if (while_waiting) {
            waiter->timer.expires_after(kPoll);
        }
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        std::exception_ptr given_up;
        if (ec != asio::error::operation_aborted) {
            // A poll: ask whether to go on waiting (outside the lock).
            try {
                while_waiting();
            } catch (...) {
                given_up = std::current_exception();
            }
        }
        const bool aborted = ec == asio::error::operation_aborted;
        bool granted = false;
        {
            const std::lock_guard lock(mutex_);
            granted = waiter->granted;
            // release() takes the waiter it hands a slot to out of the queue;
            // one not granted that stops waiting leaves by itself.
            if (!granted && (given_up || aborted)) {
                waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter),
                               waiters_.end());
            }
        }
        if (granted) {
            Slot slot(shared_from_this());
            if (given_up) {
                std::rethrow_exception(given_up);  // the slot goes on to the next
            }
            co_return slot;
        }
        if (given_up) {
            std::rethrow_exception(given_up);
        }
        if (aborted) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

void ReadingSlots::release() {
    std::shared_ptr<Waiter> next;
    {
        const std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++free_;
            return;
        }
        next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
    }
    asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace korvu::plancraft
