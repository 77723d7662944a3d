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

asio::awaitable<ReadingSlots::Slot> ReadingSlots::acquire() {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        const std::lock_guard lock(mutex_);
        if (free_ > 0 && waiters_.empty()) {
            --free_;
            co_return Slot(shared_from_this());
        }
        waiters_.push_back(waiter);
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const std::lock_guard lock(mutex_);
    // release() takes the waiter it hands a slot to out of the queue; one not
    // granted was woken by a cancellation of its own and leaves the queue.
    if (!waiter->granted) {
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return Slot(shared_from_this());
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
