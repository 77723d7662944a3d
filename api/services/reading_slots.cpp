#include "api/services/reading_slots.hpp"

#include <algorithm>

#include <boost/system/system_error.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvu::plancraft {
namespace asio = boost::asio;

std::shared_ptr<ReadingSlots> ReadingSlots::create(std::size_t count) {
    return std::shared_ptr<ReadingSlots>(new ReadingSlots(count));
}

asio::awaitable<ReadingSlots::Slot> ReadingSlots::acquire() {
    if (free_ > 0 && waiters_.empty()) {
        --free_;
        co_return Slot(shared_from_this());
    }
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    waiters_.push_back(timer);
    // A waiter that goes away (its request cancelled) leaves the queue.
    struct LeaveQueue {
        ReadingSlots& slots;
        const std::shared_ptr<asio::steady_timer>& timer;
        ~LeaveQueue() {
            auto& queue = slots.waiters_;
            queue.erase(std::remove(queue.begin(), queue.end(), timer), queue.end());
        }
    } leave_queue{*this, timer};
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // release() takes the waiter it hands a slot to out of the queue; one still
    // queued was woken by a cancellation of its own.
    if (std::find(waiters_.begin(), waiters_.end(), timer) != waiters_.end()) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return Slot(shared_from_this());
}

void ReadingSlots::release() {
    if (waiters_.empty()) {
        ++free_;
        return;
    }
    const auto next = waiters_.front();
    waiters_.pop_front();
    next->cancel();
}

}  // namespace korvu::plancraft
