#pragma once
// Lends reusable items (database or Redis connections) to coroutines, never
// more than a fixed number open at once.
//
// acquire() takes the most recently given back idle item (dropping the ones
// that are no longer alive), else opens a new one while fewer than max() are
// open, else waits until one is given back or a slot is freed. An acquirer
// that gives up a slot it took (a dead item dropped, an open or a check that
// fails, a cancellation) frees it and wakes the next waiter. give_back() keeps
// the item for reuse or drops it (freeing its slot), and wakes the first waiter.
//
// Threads: acquire() may be awaited and give_back() called concurrently from
// any thread. The counts, the idle items and the queue of waiters are guarded
// by one mutex, which is never held across a suspension, around the user's
// open/alive functions, or while an item is destroyed. The coroutine awaiting
// acquire() must run on an executor that serialises its handlers (a strand, or
// an io_context run by one thread); that is the executor a waiter sleeps on.
//
// Waking: each waiter waits on a timer of its own, made on its coroutine's
// executor, that never expires. A waker takes the waiter out of the queue and
// marks it woken under the mutex, then posts the timer's cancel() to the
// waiter's executor, so the timer is only ever touched there. A woken waiter
// goes round again; it has no reserved item, so it may find that another
// acquirer took it first and queue again at the back.
//
// Refusing: acquire() may be given a check that runs at the start of every
// round (before anything is taken, without the lock) and refuses by throwing,
// for example while the server is known to be down. wake_all() ends every
// wait, so that each waiter goes round and meets the check. A woken waiter
// that is refused hands its wake on to the next waiter.
//
// Cancellation (for example by with_timeout): the wait ends with
// operation_aborted. A waiter still queued leaves the queue. A waiter that was
// woken but is cancelled before it ran hands the wake to the next waiter, so a
// given-back item or a freed slot is never left unused while others wait.
//
// The lender must outlive every acquire() in flight and all items lent.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvu::host {

template <class Item>
class BoundedLender {
  public:
    explicit BoundedLender(std::size_t max) : max_(max) { idle_.reserve(max_); }
    BoundedLender(const BoundedLender&) = delete;
    BoundedLender& operator=(const BoundedLender&) = delete;

    // `open_fn()` returns an awaitable<Item> that opens a new item (it may
    // throw: the slot is freed and the error passes through); `alive_fn(Item&)`
    // tells whether an idle item can still serve. Both are called without the
    // lock. Throws system_error(operation_aborted) when cancelled while waiting.
    template <class OpenFn, class AliveFn>
    boost::asio::awaitable<Item> acquire(OpenFn open_fn, AliveFn alive_fn) {
        return acquire(std::move(open_fn), std::move(alive_fn), [] {});
    }

    // As above; `check()` runs at the start of every round and refuses the
    // item by throwing (the exception passes through).
    template <class OpenFn, class AliveFn, class CheckFn>
    boost::asio::awaitable<Item> acquire(OpenFn open_fn, AliveFn alive_fn, CheckFn check) {
        namespace asio = boost::asio;
        const auto ex = co_await asio::this_coro::executor;
        bool was_woken = false;
        for (;;) {
            try {
                check();
            } catch (...) {
                if (was_woken) {
                    pass_wake_on();  // the wake was meant for an acquirer that can use it
                }
                throw;
            }
            std::optional<Item> candidate;
            std::shared_ptr<Waiter> waiter;
            bool may_open = false;
            {
                std::lock_guard lock(mutex_);
                if (!idle_.empty()) {
                    candidate.emplace(std::move(idle_.back()));
                    idle_.pop_back();
                } else if (open_ < max_) {
                    ++open_;
                    may_open = true;
                } else {
                    waiter = std::make_shared<Waiter>(ex);
                    waiters_.push_back(waiter);
                }
            }

            if (candidate) {
                bool alive = false;
                try {
                    alive = alive_fn(*candidate);
                } catch (...) {
                    candidate.reset();
                    free_slot();
                    throw;
                }
                if (alive) {
                    co_return std::move(*candidate);
                }
                // Closed by the other side meanwhile: close it here too and
                // free its slot for a waiter, since the check may refuse the
                // next round; that round competes for the slot like anyone.
                candidate.reset();
                free_slot();
                continue;
            }

            if (may_open) {
                try {
                    co_return co_await open_fn();
                } catch (...) {
                    free_slot();
                    throw;
                }
            }

            std::exception_ptr wait_error;
            try {
                co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
            } catch (...) {
                // Cancelled before the wait began (the coroutine refuses new waits then).
                wait_error = std::current_exception();
            }
            const auto state = co_await asio::this_coro::cancellation_state;
            const bool cancelled = state.cancelled() != asio::cancellation_type::none;
            bool woken = false;
            std::shared_ptr<Waiter> next;
            {
                std::lock_guard lock(mutex_);
                woken = waiter->woken;
                if (!woken) {
                    std::erase(waiters_, waiter);
                } else if (cancelled || wait_error) {
                    next = pop_waiter_locked();
                }
            }
            wake(std::move(next));
            if (wait_error) {
                std::rethrow_exception(wait_error);
            }
            if (!woken || cancelled) {
                throw boost::system::system_error(asio::error::operation_aborted);
            }
            was_woken = true;
        }
    }

    // Hands back an item that acquire() lent. `keep` puts it among the idle
    // items; otherwise it is destroyed here (before its slot is freed, so never
    // more than max() items exist). Either way the first waiter is woken.
    void give_back(Item item, bool keep) {
        if (!keep) {
            [[maybe_unused]] Item dropped = std::move(item);
        }
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            if (keep) {
                idle_.push_back(std::move(item));
            } else {
                --open_;
            }
            next = pop_waiter_locked();
        }
        wake(std::move(next));
    }

    // Ends every wait at once: each waiter goes round again (and meets the
    // check given to acquire()).
    void wake_all() {
        std::deque<std::shared_ptr<Waiter>> woken;
        {
            std::lock_guard lock(mutex_);
            woken.swap(waiters_);
            for (auto& w : woken) {
                w->woken = true;
            }
        }
        for (auto& w : woken) {
            wake(std::move(w));
        }
    }

    // Destroys every idle item and frees their slots (at shutdown). Items
    // lent out are not affected. Nobody is woken: a queued waiter exists only
    // while no item is idle or a wake is already on its way.
    void close_idle() {
        std::vector<Item> closing;
        closing.reserve(max_);
        {
            std::lock_guard lock(mutex_);
            std::move(idle_.begin(), idle_.end(), std::back_inserter(closing));
            open_ -= idle_.size();
            idle_.clear();
        }
    }

    // Items open: idle ones, lent ones and ones being opened.
    std::size_t open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    std::size_t idle() const {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }
    std::size_t max() const noexcept { return max_; }

  private:
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& ex)
            : timer(ex, boost::asio::steady_timer::time_point::max()) {}
        boost::asio::steady_timer timer;  // used only on its executor
        bool woken = false;               // guarded by the lender's mutex
    };

    // With the mutex held: the first waiter, taken out of the queue and marked
    // woken; null when nobody waits.
    std::shared_ptr<Waiter> pop_waiter_locked() {
        if (waiters_.empty()) {
            return nullptr;
        }
        auto first = std::move(waiters_.front());
        waiters_.pop_front();
        first->woken = true;
        return first;
    }

    // Without the mutex: ends the wait of a waiter taken by pop_waiter_locked().
    static void wake(std::shared_ptr<Waiter> waiter) {
        if (!waiter) {
            return;
        }
        auto ex = waiter->timer.get_executor();
        boost::asio::post(ex, [waiter = std::move(waiter)] { waiter->timer.cancel(); });
    }

    // A woken waiter that will not take anything: the next one may.
    void pass_wake_on() {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            next = pop_waiter_locked();
        }
        wake(std::move(next));
    }

    // A slot whose item never came to be (a failed open): free it, wake one.
    void free_slot() {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            --open_;
            next = pop_waiter_locked();
        }
        wake(std::move(next));
    }

    const std::size_t max_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::vector<Item> idle_;  // the last given back is reused first
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace korvu::host
