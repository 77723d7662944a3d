/*
 * Tests BoundedLender, which lends items up to a fixed maximum. It opens new items through a
 * caller-given coroutine, reuses the idle item given back last and closes idle items that a
 * liveness check finds dead. Acquirers that find every slot taken wait until a give-back, a
 * failure or wake_all() wakes them. The fixture steps one single-threaded io_context by hand, so
 * each interleaving is set by the test. A final stress test runs many strands on four threads and
 * checks the maximum and the counts.
 */
#include "host/core/bounded_lender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/core/runtime.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Thrown by the test openers, so that open failures can be told apart from other errors.
struct OpenFailed : std::runtime_error {
    OpenFailed() : std::runtime_error("open failed") {}
};

// Rethrows the captured exception to inspect it. This is true only for a system_error with
// operation_aborted, which is what the cancelled waiter ends with.
bool is_aborted(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// A stand-in connection that counts how many exist.
struct Fake {
    // The constructor and destructor keep the shared counter equal to the number of existing
    // Fakes. Copying is deleted so that a copy cannot unbalance it.
    Fake(int number, int& counter) : id(number), live(counter) { ++live; }
    ~Fake() { --live; }
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;
    int id;
    int& live;
    // Read by the liveness check that acquire() is given; tests clear it to make an item dead.
    bool alive = true;
};
using FakePtr = std::unique_ptr<Fake>;

// What one acquire() ended with.
struct Outcome {
    // done is set by the completion handler, which stores either the item or the error.
    bool done = false;
    FakePtr item;
    std::exception_ptr error;
};

// One single-threaded loop stepped by hand, so every interleaving is chosen by the test.
class BoundedLenderTest : public ::testing::Test {
  protected:
    // opens is counted before the post. The post suspends the open so other coroutines run while
    // it is pending, which is how a second acquirer meets a taken slot. When failing_opens is
    // positive, the open throws after that suspension and uses up one failure. A new Fake takes
    // the value of opens at that moment as its id.
    asio::awaitable<FakePtr> open_item() {
        ++opens;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (failing_opens > 0) {
            --failing_opens;
            throw OpenFailed();
        }
        co_return std::make_unique<Fake>(opens, live);
    }

    asio::awaitable<FakePtr> acquire(BoundedLender<FakePtr>& from) {
        return from.acquire([this] { return open_item(); },
                            [](const FakePtr& item) { return item->alive; });
    }

    // The handler holds out by reference, so the Outcome must outlive the loop's run of it.
    static auto record(Outcome& out) {
        return [&out](std::exception_ptr e, FakePtr item) {
            out = Outcome{true, std::move(item), e};
        };
    }

    void start(BoundedLender<FakePtr>& from, Outcome& out) {
        asio::co_spawn(io, acquire(from), record(out));
    }

    // Binds a cancellation slot so the test can cancel this one acquirer.
    void start(BoundedLender<FakePtr>& from, Outcome& out, asio::cancellation_signal& cancel) {
        asio::co_spawn(io, acquire(from), asio::bind_cancellation_slot(cancel.slot(), record(out)));
    }

    // Runs everything that is ready; waiters stay asleep.
    void settle() {
        io.restart();
        io.poll();
    }

    // Expects the acquire to finish within one settle, so a free slot or an idle item must be
    // there. It rethrows any error.
    FakePtr take(BoundedLender<FakePtr>& from) {
        Outcome out;
        start(from, out);
        settle();
        EXPECT_TRUE(out.done);
        if (out.error) {
            std::rethrow_exception(out.error);
        }
        return std::move(out.item);
    }

    // Declared first: the Fakes left in unfinished coroutines go with the loop.
    int opens = 0;          // open_item() calls
    int live = 0;           // Fake objects in existence
    int failing_opens = 0;  // the next opens that fail
    asio::io_context io;
    // The constructor argument is the maximum: one lends at most one item at a time and two at
    // most two.
    BoundedLender<FakePtr> one{1};
    BoundedLender<FakePtr> two{2};
};

// a and then b are given back; the next take gets b, the last one in, without opening, and a stays
// idle.
TEST_F(BoundedLenderTest, ReusesTheLastGivenBackItemFirst) {
    FakePtr a = take(two);
    FakePtr b = take(two);
    const int b_id = b->id;
    two.give_back(std::move(a), true);
    two.give_back(std::move(b), true);
    EXPECT_EQ(two.idle(), 2u);

    FakePtr again = take(two);
    EXPECT_EQ(again->id, b_id);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(two.open(), 2u);
    EXPECT_EQ(two.idle(), 1u);
    two.give_back(std::move(again), true);
}

// b, given back last, is tried first, found dead and closed: live drops to 1 (a only), and open()
// to 1 because its slot is freed.
TEST_F(BoundedLenderTest, DropsIdleItemsThatDiedAndOpensInTheirPlace) {
    FakePtr a = take(two);
    FakePtr b = take(two);
    const int a_id = a->id;
    b->alive = false;
    two.give_back(std::move(a), true);
    two.give_back(std::move(b), true);  // reused first, but dead

    FakePtr first = take(two);
    EXPECT_EQ(first->id, a_id);
    EXPECT_EQ(live, 1) << "the dead item must be closed";
    EXPECT_EQ(two.open(), 1u);

    // With no live idle item, the dead one is closed and a third open replaces it.
    first->alive = false;
    two.give_back(std::move(first), true);
    FakePtr second = take(two);
    EXPECT_EQ(opens, 3) << "no live idle item: a new one is opened";
    EXPECT_EQ(live, 1);
    EXPECT_EQ(two.open(), 1u);
    two.give_back(std::move(second), true);
}

// Three acquirers on a maximum of 2: two open and the third waits. A give-back then hands it that
// same item with no new open.
TEST_F(BoundedLenderTest, OpensUpToTheMaximumThenWaits) {
    Outcome outs[3];
    for (auto& out : outs) {
        start(two, out);
    }
    settle();
    EXPECT_TRUE(outs[0].done && outs[1].done);
    EXPECT_FALSE(outs[2].done);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(two.open(), 2u);

    const int first_id = outs[0].item->id;
    two.give_back(std::move(outs[0].item), true);
    settle();
    ASSERT_TRUE(outs[2].done);
    ASSERT_TRUE(outs[2].item);
    EXPECT_EQ(outs[2].item->id, first_id);
    EXPECT_EQ(opens, 2);
    two.give_back(std::move(outs[1].item), true);
    two.give_back(std::move(outs[2].item), true);
}

// Giving back with and without a waiter, keeping and dropping.
TEST_F(BoundedLenderTest, GiveBackKeepsOrFreesTheSlotAndWakesAWaiter) {
    // Keeping without a waiter leaves the item idle and its slot held. Dropping closes it and
    // frees the slot. With a waiter, a kept item goes to the waiter, and a drop makes the waiter
    // open a new item, so opens becomes 2.
    struct Case {
        const char* name;
        bool keep;
        bool waiter;
        std::size_t open_after;
        std::size_t idle_after;
        int opens_after;
        bool waiter_gets_same_item;
    };
    const Case cases[] = {
        {"keep, nobody waits", true, false, 1, 1, 1, false},
        {"drop, nobody waits", false, false, 0, 0, 1, false},
        {"keep, a waiter takes it", true, true, 1, 0, 1, true},
        {"drop, the waiter opens a new one", false, true, 1, 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh lender for each case, with opens reset by hand. live must equal open_after,
        // because each open item is either lent or idle.
        BoundedLender<FakePtr> lender(1);
        opens = 0;
        FakePtr held = take(lender);
        const int held_id = held->id;
        Outcome waiter;
        if (c.waiter) {
            start(lender, waiter);
            settle();
            ASSERT_FALSE(waiter.done);
        }
        lender.give_back(std::move(held), c.keep);
        settle();
        EXPECT_EQ(lender.open(), c.open_after);
        EXPECT_EQ(lender.idle(), c.idle_after);
        EXPECT_EQ(opens, c.opens_after);
        EXPECT_EQ(live, static_cast<int>(c.open_after));
        if (c.waiter) {
            ASSERT_TRUE(waiter.done);
            ASSERT_TRUE(waiter.item);
            EXPECT_EQ(waiter.item->id == held_id, c.waiter_gets_same_item);
            lender.give_back(std::move(waiter.item), true);
        }
        // Closes the idle item so that live is back at 0 before the next case.
        lender.close_idle();
    }
}

TEST_F(BoundedLenderTest, AFailedOpenFreesItsSlotAndWakesAWaiter) {
    failing_opens = 1;
    Outcome failing, waiting;
    // The first acquirer takes the only slot and suspends in its open; the second then finds the
    // slot taken and queues. The failure must free the slot and wake the waiter, whose own open
    // succeeds.
    start(one, failing);  // takes the only slot, then fails
    start(one, waiting);  // finds the slot taken and waits
    settle();
    ASSERT_TRUE(failing.done);
    EXPECT_THROW(std::rethrow_exception(failing.error), OpenFailed);
    ASSERT_TRUE(waiting.done) << "the failed open must wake the waiter";
    ASSERT_TRUE(waiting.item);
    EXPECT_EQ(one.open(), 1u);
    one.give_back(std::move(waiting.item), true);
}

TEST_F(BoundedLenderTest, AWaiterThatTimesOutLeavesTheQueue) {
    FakePtr held = take(one);
    Outcome timed_out;
    // The timeout needs real time, so the loop runs with run_one_for until the outcome arrives.
    // The 10 s deadline makes a lost completion fail the test instead of hanging it.
    asio::co_spawn(io, with_timeout(acquire(one), 20ms), record(timed_out));
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!timed_out.done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(100ms);
    }
    ASSERT_TRUE(timed_out.done);
    EXPECT_THROW(std::rethrow_exception(timed_out.error), TimeoutError);

    // The next waiter queues behind the one that timed out, and the give-back must reach it.
    Outcome next;
    start(one, next);
    settle();
    ASSERT_FALSE(next.done);
    one.give_back(std::move(held), true);
    settle();
    ASSERT_TRUE(next.done) << "the wake went to the waiter that had left";
    EXPECT_TRUE(next.item);
    EXPECT_EQ(one.open(), 1u);
}

TEST_F(BoundedLenderTest, AWaiterCancelledAfterItsWakeHandsTheWakeOn) {
    FakePtr held = take(one);
    const int held_id = held->id;
    asio::cancellation_signal cancel_first;
    Outcome first, second;
    start(one, first, cancel_first);
    start(one, second);
    settle();
    ASSERT_FALSE(first.done);
    ASSERT_FALSE(second.done);

    // The wake reaches the first waiter, but the cancel lands before it resumes. It ends with
    // operation_aborted and no item, and the wake passes on, so the second waiter gets the same
    // item.
    one.give_back(std::move(held), true);                  // wakes the first waiter ...
    cancel_first.emit(asio::cancellation_type::terminal);  // ... cancelled before it runs
    settle();
    ASSERT_TRUE(first.done);
    EXPECT_TRUE(is_aborted(first.error));
    EXPECT_FALSE(first.item);
    ASSERT_TRUE(second.done) << "the wake was swallowed by the cancelled waiter";
    ASSERT_TRUE(second.item);
    EXPECT_EQ(second.item->id, held_id);
    EXPECT_EQ(one.open(), 1u);
    EXPECT_EQ(one.idle(), 0u);
}

struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
};

// A refusing check (a server known to be down) with wake_all(): every waiter
// leaves with the check's error, and a refused woken waiter hands its wake on.
TEST_F(BoundedLenderTest, WakeAllSendsEveryWaiterThroughTheCheck) {
    bool refusing = false;
    // The third argument is a check that acquire() runs on each round, including after a wake;
    // here it throws Refused while refusing is set.
    auto checked = [&] {
        return one.acquire([this] { return open_item(); },
                           [](const FakePtr& item) { return item->alive; },
                           [&refusing] {
                               if (refusing) {
                                   throw Refused();
                               }
                           });
    };
    FakePtr held = take(one);
    Outcome first, second;
    asio::co_spawn(io, checked(), record(first));
    asio::co_spawn(io, checked(), record(second));
    settle();
    ASSERT_FALSE(first.done);
    ASSERT_FALSE(second.done);

    // No item is given back, yet wake_all() makes both waiters rerun the check, so both leave with
    // Refused and without an item.
    refusing = true;
    one.wake_all();
    settle();
    for (const Outcome* out : {&first, &second}) {
        ASSERT_TRUE(out->done);
        EXPECT_FALSE(out->item);
        EXPECT_THROW(std::rethrow_exception(out->error), Refused);
    }

    // A waiter woken by a give-back but refused passes the item to the next.
    Outcome refused, plain;
    // The refused waiter queues first, while its check still passes, and plain queues behind it.
    // Once the check refuses, the give-back wakes refused first; it throws, and the wake must go
    // on to plain.
    asio::co_spawn(io, checked(), record(refused));
    refusing = false;
    settle();
    start(one, plain);
    settle();
    refusing = true;
    one.give_back(std::move(held), true);
    settle();
    ASSERT_TRUE(refused.done);
    EXPECT_THROW(std::rethrow_exception(refused.error), Refused);
    ASSERT_TRUE(plain.done) << "the refused waiter swallowed the wake";
    EXPECT_TRUE(plain.item);
    EXPECT_EQ(one.open(), 1u);
}

// An acquirer takes the only idle item, finds it dead and gives its slot up
// on the next round (refused by its check, or its open fails); a waiter that
// queued meanwhile must be woken to take the slot. The waiter runs on a loop
// of its own, stepped from inside the liveness check so that it queues while
// the dead item still holds the slot.
TEST_F(BoundedLenderTest, AnAcquirerGivingUpADeadItemsSlotWakesAWaiter) {
    struct Case {
        const char* name;
        bool refused;  // else the open fails
    };
    const Case cases[] = {{"refused after the drop", true}, {"open fails after the drop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context waiter_io;  // declared first, as the fixture's loop
        BoundedLender<FakePtr> lender(1);
        FakePtr dead = take(lender);
        dead->alive = false;
        lender.give_back(std::move(dead), true);

        Outcome waiting, giving_up;
        int checks = 0;
        // Each call spawns the waiter on waiter_io and polls it there, so the waiter queues while
        // the dead item still holds the slot.
        auto alive = [&](const FakePtr& item) {
            asio::co_spawn(waiter_io, acquire(lender), record(waiting));
            waiter_io.poll();
            return item->alive;
        };
        // The refused case fails its second check and opens nothing; the other case has its open
        // fail. Either way the acquirer gives up the slot after dropping the dead item.
        failing_opens = c.refused ? 0 : 1;
        asio::co_spawn(io,
                       lender.acquire([this] { return open_item(); }, alive,
                                      [&] {
                                          if (++checks > 1 && c.refused) {
                                              throw Refused();
                                          }
                                      }),
                       record(giving_up));
        settle();
        ASSERT_TRUE(giving_up.done);
        EXPECT_FALSE(giving_up.item);
        EXPECT_TRUE(giving_up.error);
        EXPECT_EQ(live, 0) << "the dead item is closed";

        // Only now does the waiter's loop run its wake. Its open succeeds, because failing_opens
        // is back to 0.
        waiter_io.restart();
        waiter_io.poll();
        ASSERT_TRUE(waiting.done) << "a slot is free while the waiter sleeps";
        ASSERT_TRUE(waiting.item);
        EXPECT_EQ(lender.open(), 1u);
        // Dropped instead of kept, so live is 0 for the next case.
        lender.give_back(std::move(waiting.item), false);
    }
}

// Only a is idle, so close_idle() closes it alone. b stays lent and counted until it is given back
// with keep false.
TEST_F(BoundedLenderTest, CloseIdleClosesOnlyIdleItems) {
    FakePtr a = take(two);
    FakePtr b = take(two);
    two.give_back(std::move(a), true);
    two.close_idle();
    EXPECT_EQ(two.idle(), 0u);
    EXPECT_EQ(two.open(), 1u);
    EXPECT_EQ(live, 1);
    two.give_back(std::move(b), false);
    EXPECT_EQ(two.open(), 0u);
    EXPECT_EQ(live, 0);
}

// Many coroutines, each on its own strand of one io_context run by four
// threads, borrow and give back with failing opens, dying items and time-outs.
struct StressItem {
    // live is atomic because items are made and destroyed on several threads. lent marks an item
    // held by some borrower.
    explicit StressItem(std::atomic<int>& counter) : live(counter) { ++live; }
    ~StressItem() { --live; }
    std::atomic<int>& live;
    std::atomic<bool> lent{false};
    bool alive = true;
};
using StressPtr = std::shared_ptr<StressItem>;

struct Stress {
    static constexpr std::size_t max = 3;
    BoundedLender<StressPtr> lender{max};
    std::atomic<int> live{0};
    std::atomic<int> lent{0};
    std::atomic<int> open_calls{0};
    std::atomic<int> over_max{0};    // more than max items existed or were lent
    std::atomic<int> lent_twice{0};  // one item in two hands
    std::atomic<int> timeouts{0};
    std::atomic<int> failed_opens{0};
    std::atomic<int> other_errors{0};
    std::atomic<int> finished{0};

    // Every seventh call, by the shared count, fails. over_max is raised if more than max items
    // exist right after a new one is made.
    asio::awaitable<StressPtr> open_item() {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (++open_calls % 7 == 0) {
            throw OpenFailed();
        }
        auto item = std::make_shared<StressItem>(live);
        if (live.load() > static_cast<int>(max)) {
            ++over_max;
        }
        co_return item;
    }

    asio::awaitable<void> use_once(unsigned dice) {
        auto item = co_await lender.acquire([this] { return open_item(); },
                                            [](const StressPtr& i) { return i->alive; });
        // exchange returns the old flag, so true means another borrower already holds this item.
        if (item->lent.exchange(true)) {
            ++lent_twice;
        }
        // Checks the borrowers' own count and the lender's open count against the maximum while
        // the item is held.
        if (++lent > static_cast<int>(max) || lender.open() > max) {
            ++over_max;
        }
        // One roll in five drops the item instead of keeping it.
        const bool keep = dice % 5 != 0;
        // If the awaited post ends in an exception, the item is given back dropped, and the flags
        // are undone before rethrowing, so the counts stay balanced.
        try {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        } catch (...) {
            --lent;
            item->lent = false;
            lender.give_back(std::move(item), false);
            throw;
        }
        // One roll in eleven marks the item dead before it is kept, so its next borrower finds it
        // dead and drops it.
        if (dice % 11 == 0) {
            item->alive = false;  // dies while idle
        }
        --lent;
        item->lent = false;
        lender.give_back(std::move(item), keep);
    }

    // Each worker's generator is seeded with its own number. Roughly one round in four runs under
    // a 1 ms timeout. Timeouts and failed opens are expected; any other error is counted and must
    // stay 0.
    asio::awaitable<void> worker(unsigned seed, int rounds) {
        std::minstd_rand dice(seed);
        for (int i = 0; i < rounds; ++i) {
            const unsigned roll = static_cast<unsigned>(dice());
            try {
                if (roll % 4 == 0) {
                    co_await with_timeout(use_once(roll), 1ms);
                } else {
                    co_await use_once(roll);
                }
            } catch (const TimeoutError&) {
                ++timeouts;
            } catch (const OpenFailed&) {
                ++failed_opens;
            } catch (...) {
                ++other_errors;
            }
        }
    }
};

// 32 workers of 150 rounds each, each worker on its own strand. Its steps are serialized, while
// different workers run in parallel on four threads.
TEST(BoundedLenderStress, ManyStrandsOnFourThreadsNeverExceedTheMaximum) {
    constexpr int workers = 32;
    constexpr int rounds = 150;
    Stress stress;  // outlives the loop's unfinished coroutines
    asio::io_context io;
    for (int w = 0; w < workers; ++w) {
        asio::co_spawn(asio::make_strand(io), stress.worker(static_cast<unsigned>(w) + 1, rounds),
                       [&stress](std::exception_ptr) { ++stress.finished; });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&io] { io.run(); });
    }
    // finished is polled every 10 ms for up to 120 s. If the workers are not all done, stop() lets
    // the threads return, so the failure shows as a deadlock instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (stress.finished.load() < workers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const bool all_finished = stress.finished.load() == workers;
    if (!all_finished) {
        io.stop();
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_TRUE(all_finished) << "deadlock: " << stress.finished.load() << " of " << workers
                              << " workers finished";
    EXPECT_EQ(stress.over_max.load(), 0);
    EXPECT_EQ(stress.lent_twice.load(), 0);
    EXPECT_EQ(stress.other_errors.load(), 0);
    EXPECT_GT(stress.failed_opens.load(), 0);
    EXPECT_EQ(stress.lent.load(), 0);
    // open() equal to idle() means every lent item came back. live equal to open() means no closed
    // or opened item was missed.
    EXPECT_EQ(stress.lender.open(), stress.lender.idle()) << "an item was never given back";
    EXPECT_EQ(stress.live.load(), static_cast<int>(stress.lender.open()))
        << "the open count lost track of the items";
    EXPECT_LE(stress.lender.open(), Stress::max);
    stress.lender.close_idle();
    EXPECT_EQ(stress.live.load(), 0);
}

}  // namespace
}  // namespace korvu::host
