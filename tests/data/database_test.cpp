/*
 * Exercises the PostgreSQL layer against the suite's throwaway database. Pool::create makes a pool
 * with a bound on its size, tied to an executor. session hands out a session whose first execute
 * starts a transaction, and commit, rollback or close end it. Results are read by column name in
 * text or binary wire form. The tests cover parameter binding, SQLSTATE reporting, transaction
 * visibility, time-outs that cancel on the server, giving back dropped sessions, waiting on a full
 * pool, several threads sharing the pool, and recovery from lost or unresponsive connections.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "data_support.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run;

// Each test gets a fresh io_context, and make_pool ties the pool to it, so run(io, ...) also
// drives the pool's own work.
class SessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<Pool> make_pool(std::size_t max_size = 2) {
        PoolSettings settings;
        settings.conninfo = testing::test_conninfo();
        settings.max_size = max_size;
        return Pool::create(io.get_executor(), settings);
    }
    asio::io_context io;
};

TEST_F(SessionTest, NamedParametersBindAsValuesNeverAsSql) {
    // The guard table is created once with a single row; if any text below were run as SQL, the
    // count check after the loop would fail.
    testing::admin_exec(
        "CREATE TABLE IF NOT EXISTS h2_guard (v int); "
        "INSERT INTO h2_guard SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM h2_guard)");
    auto pool = make_pool();
    const std::string texts[] = {"O'Brien",
                                 "x'; DROP TABLE h2_guard; --",
                                 "back\\slash",
                                 "x\"; DROP TABLE \"h2_guard\"; --",
                                 "",
                                 "ünïcödé"};
    for (const auto& text : texts) {
        auto db = pool->session();
        // :v appears twice and binds the same value both times, and nullptr binds SQL NULL.
        const Result r = run(io, db->execute("SELECT :v AS v, :v = :w AS same, :n AS n",
                                             {{"v", text}, {"w", text}, {"n", nullptr}}));
        EXPECT_EQ(r.row(0).text("v"), text);
        EXPECT_EQ(r.row(0).as_bool("same"), true);
        EXPECT_TRUE(r.row(0).is_null("n"));
        run(io, db->close());
    }
    auto db = pool->session();
    EXPECT_EQ(run(io, db->execute("SELECT count(*) FROM h2_guard")).scalar(), "1");
    // Numbers and booleans take their type from the statement.
    const Result r = run(io, db->execute("SELECT :i + 1 AS i, :d * 2 AS d, NOT :b AS b",
                                         {{"i", 41}, {"d", 0.25}, {"b", false}}));
    EXPECT_EQ(r.row(0).as_int64("i"), 42);
    // 0.25 * 2 is exactly 0.5 in binary, so exact equality holds.
    EXPECT_EQ(r.row(0).as_double("d"), 0.5);
    EXPECT_EQ(r.row(0).as_bool("b"), true);
    run(io, db->close());
}

TEST_F(SessionTest, ReadsCellsByNameInBothWireForms) {
    auto pool = make_pool();
    auto db = pool->session();
    const std::string sql =
        "SELECT 1::int4 AS a, 2::int8 AS b, 1.5::float8 AS c, 'x'::text AS d, NULL::text AS e, "
        "true AS f, 12.50::numeric AS g, -0.001::numeric AS h, 7::int2 AS i";
    // Every check below must hold in both wire forms, so callers need not care which one was
    // requested.
    for (ResultFormat format : {ResultFormat::text, ResultFormat::binary}) {
        const Result r = run(io, db->execute(sql, {}, format));
        ASSERT_EQ(r.rows(), 1);
        const Row row = *r.first();
        EXPECT_EQ(row.value("a"), boost::json::value(std::int64_t{1}));
        EXPECT_TRUE(row.value("b").is_int64());
        EXPECT_EQ(row.value("c"), boost::json::value(1.5));
        EXPECT_EQ(row.value("d"), boost::json::value("x"));
        EXPECT_TRUE(row.value("e").is_null());
        EXPECT_EQ(row.text("e"), std::nullopt);
        EXPECT_EQ(row.value("f"), boost::json::value(true));
        // numeric 12.50 comes back as the real 12.5, not as text.
        EXPECT_EQ(row.value("g"), boost::json::value(12.5));
        EXPECT_EQ(row.as_double("h"), -0.001);
        EXPECT_EQ(row.as_int64("i"), 7);
        EXPECT_EQ(row.text("b"), "2");
        EXPECT_EQ(r.scalar(), "1");
        EXPECT_THROW(row.value("nope"), InvalidArgument);
        // An unknown column raises InvalidArgument, while a text cell read as an integer raises
        // InvalidValue.
        EXPECT_THROW(row.as_int64("d"), InvalidValue);
    }
    const Result none = run(io, db->execute("SELECT 1 WHERE false"));
    // With no rows, first is empty and scalar gives nullopt instead of throwing.
    EXPECT_FALSE(none.first());
    EXPECT_EQ(none.scalar(), std::nullopt);
    run(io, db->close());
}

TEST_F(SessionTest, ByteaArrivesRawInBinaryAndDecodedFromText) {
    auto pool = make_pool();
    auto db = pool->session();
    // The length 9 is given explicitly because the bytes include a zero that would end a C string.
    const std::string raw("\x00\xff\x80\x1a\x03tile", 9);
    for (ResultFormat format : {ResultFormat::binary, ResultFormat::text}) {
        // Bytes marks the parameter as binary data rather than text.
        const Result r = run(io, db->execute("SELECT :b::bytea AS b", {{"b", Bytes{raw}}}, format));
        EXPECT_EQ(r.row(0).bytes("b"), raw);
        EXPECT_EQ(r.scalar_bytes(), raw);
    }
    run(io, db->close());
}

TEST_F(SessionTest, CommitMakesAWriteVisibleToAnotherSessionAndRollbackDoesNot) {
    testing::admin_exec("CREATE TABLE IF NOT EXISTS h2_visibility (name text)");
    auto pool = make_pool();
    auto writer = pool->session();
    auto reader = pool->session();
    // The reader commits after each count, so it holds no open transaction between checks.
    auto count = [&](const char* name) {
        auto r = run(io, reader->execute("SELECT count(*) FROM h2_visibility WHERE name = :n",
                                         {{"n", name}}));
        run(io, reader->commit());
        return r.row(0).as_int64("count");
    };
    run(io, writer->execute("INSERT INTO h2_visibility VALUES (:n)", {{"n", "kept"}}));
    EXPECT_TRUE(writer->in_transaction());
    EXPECT_EQ(count("kept"), 0) << "uncommitted work must not show elsewhere";
    run(io, writer->commit());
    EXPECT_FALSE(writer->in_transaction());
    EXPECT_EQ(count("kept"), 1);

    const Result inserted =
        run(io, writer->execute("INSERT INTO h2_visibility VALUES (:n)", {{"n", "dropped"}}));
    // affected_rows reports the inserted row even though it is rolled back next.
    EXPECT_EQ(inserted.affected_rows(), 1);
    run(io, writer->rollback());
    EXPECT_EQ(count("dropped"), 0);
    run(io, writer->close());
    run(io, reader->close());
    // With both sessions closed, every connection the pool opened is idle again.
    EXPECT_EQ(pool->idle_count(), pool->size());
}

TEST_F(SessionTest, DatabaseErrorsCarryMessageAndSqlstate) {
    auto pool = make_pool(1);
    auto db = pool->session();
    struct Case {
        const char* sql;
        const char* sqlstate;
        const char* message_part;
    };
    // These are the standard SQLSTATE codes for an undefined table, division by zero and a syntax
    // error.
    const Case cases[] = {{"SELECT * FROM h2_no_such_table", "42P01", "h2_no_such_table"},
                          {"SELECT 1/0", "22012", "division by zero"},
                          {"SELEC 1", "42601", "syntax error"}};
    for (const auto& c : cases) {
        try {
            run(io, db->execute(c.sql));
            ADD_FAILURE() << c.sql << " should fail";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.sqlstate(), c.sqlstate);
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        // Each error aborts the transaction, so rollback clears it before the next case.
        run(io, db->rollback());
    }
    EXPECT_EQ(run(io, db->execute("SELECT 5")).scalar(), "5");
    run(io, db->close());
    EXPECT_EQ(pool->size(), 1u) << "statement errors keep the connection";
}

TEST_F(SessionTest, CommitOfAFailedTransactionIsAnErrorNotASilentRollback) {
    testing::admin_exec("CREATE TABLE IF NOT EXISTS h2_failed_commit (v int)");
    auto pool = make_pool(1);
    auto db = pool->session();
    run(io, db->execute("INSERT INTO h2_failed_commit VALUES (1)"));
    EXPECT_THROW(run(io, db->execute("SELECT 1/0")), DatabaseError);
    try {
        run(io, db->commit());
        ADD_FAILURE() << "commit after a failed statement must fail";
    } catch (const DatabaseError& e) {
        // 25P02 is the code for a command in a failed transaction; the commit reports it instead
        // of rolling back quietly.
        EXPECT_EQ(e.sqlstate(), "25P02");
    }
    // Even after a failed commit the session is outside any transaction, and the earlier insert is
    // gone.
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(run(io, db->execute("SELECT count(*) FROM h2_failed_commit")).scalar(), "0");
    run(io, db->close());
}

TEST_F(SessionTest, TimeLimitedWaitCancelsTheStatementAndTheConnectionServesTheNext) {
    // The statement that times out may be the transaction's first (sent with
    // its BEGIN) or a later one.
    for (const bool first_statement : {true, false}) {
        SCOPED_TRACE(first_statement ? "first statement" : "later statement");
        auto pool = make_pool(1);
        auto warm = pool->session();
        // The backend pid identifies the pooled connection, so the later check can show that the
        // same one is reused.
        const int pid = static_cast<int>(
            *run(io, warm->execute("SELECT pg_backend_pid()")).row(0).as_int64("pg_backend_pid"));
        run(io, warm->close());

        auto db = pool->session();
        if (!first_statement) {
            run(io, db->execute("SELECT 1"));
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            // pg_sleep(10) under a 500 ms limit; the bounds below show that the wait ended near
            // 500 ms.
            run(io, with_timeout(db->execute("SELECT pg_sleep(10)"), 500ms));
            FAIL() << "expected a time-out";
        } catch (const TimeoutError& e) {
            EXPECT_STREQ(e.what(), "");
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 450ms);
        EXPECT_LT(elapsed, 3s) << "the wait must end near its limit, not with the statement";

        // The cancelled statement leaves the transaction aborted, so rollback comes before reuse.
        run(io, db->rollback());
        const Result r = run(io, db->execute("SELECT pg_backend_pid() AS pid"));
        EXPECT_EQ(r.row(0).as_int64("pid"), pid) << "the same pooled connection serves on";
        run(io, db->close());
        EXPECT_EQ(pool->size(), 1u);

        // Nothing keeps sleeping on the server.
        auto check = pool->session();
        // pg_stat_activity lists the statements running on the server, so zero active pg_sleep
        // calls means the cancel reached the server.
        const Result active = run(
            io, check->execute(
                    "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = :q",
                    {{"q", "SELECT pg_sleep(10)"}}));
        EXPECT_EQ(active.scalar(), "0");
        run(io, check->close());
    }
}

TEST_F(SessionTest, AMissingParameterIsRefusedBeforeTouchingTheServer) {
    auto pool = make_pool();
    auto db = pool->session();
    // Only x is supplied for :x and :y, and the refusal comes before any connection is opened, so
    // the pool stays empty.
    EXPECT_THROW(run(io, db->execute("SELECT :x, :y", {{"x", 1}})), InvalidArgument);
    EXPECT_EQ(pool->size(), 0u);
}

TEST_F(SessionTest, ADroppedSessionGivesItsConnectionBackRolledBack) {
    testing::admin_exec("CREATE TABLE IF NOT EXISTS h2_abandoned (v int)");
    auto pool = make_pool(1);
    {
        auto db = pool->session();
        run(io, db->execute("INSERT INTO h2_abandoned VALUES (7)"));
    }
    // restart lets the already stopped io_context run again, so the rollback queued when the
    // session was destroyed can execute.
    io.restart();
    io.run();  // the background rollback
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
    auto db = pool->session();
    EXPECT_EQ(run(io, db->execute("SELECT count(*) FROM h2_abandoned")).scalar(), "0");
    run(io, db->close());
}

TEST_F(SessionTest, AFullPoolMakesTheNextSessionWait) {
    auto pool = make_pool(1);
    std::vector<std::string> events;
    // first holds the only connection for 100 ms, while second asks at 20 ms and must wait until
    // first closes.
    auto first = [&]() -> asio::awaitable<void> {
        auto db = pool->session();
        co_await db->execute("SELECT 1");
        events.push_back("first has the connection");
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(asio::use_awaitable);
        events.push_back("first closes");
        co_await db->close();
    };
    auto second = [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
        co_await pause.async_wait(asio::use_awaitable);
        auto db = pool->session();
        co_await db->execute("SELECT 2");
        events.push_back("second ran");
        co_await db->close();
    };
    auto f1 = asio::co_spawn(io, first(), asio::use_future);
    auto f2 = asio::co_spawn(io, second(), asio::use_future);
    io.run();
    f1.get();
    f2.get();
    EXPECT_EQ(events,
              (std::vector<std::string>{"first has the connection", "first closes", "second ran"}));
    EXPECT_EQ(pool->size(), 1u);
}

// The loop run by four threads, each caller on a strand of its own: every
// statement gets its own answer, the pool stays within its bound, and
// sessions dropped inside a transaction are rolled back and given back.
TEST_F(SessionTest, CallersOnSeveralThreadsShareTheBoundedPool) {
    auto pool = make_pool(2);
    constexpr int callers = 16;
    constexpr int statements = 8;
    std::atomic<int> wrong{0};
    std::atomic<std::size_t> most_open{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < callers; ++i) {
        // Each caller runs on its own strand, so its steps stay in sequence while four threads
        // share the loop.
        done.push_back(asio::co_spawn(
            make_loop_strand(io.get_executor()),
            // Parameters, not captures: the closure is gone once co_spawn returns.
            [](std::shared_ptr<Pool> from, int caller, std::atomic<int>& mismatches,
               std::atomic<std::size_t>& most) -> asio::awaitable<void> {
                for (int n = 0; n < statements; ++n) {
                    auto db = from->session();
                    // caller * 100 + n is unique per statement (caller 3, n 4 expects 304), so a
                    // reply meant for another caller shows up as a mismatch.
                    const int expected = caller * 100 + n;
                    // Built outside the co_await expression: g++ 12 mishandles
                    // temporaries inside one.
                    Params params{{"v", expected}};
                    const Result r = co_await db->execute("SELECT :v + 0 AS v", std::move(params));
                    if (r.row(0).as_int64("v") != expected) {
                        ++mismatches;
                    }
                    // A lock-free maximum: the loop retries only while the current size exceeds
                    // the stored value, which compare_exchange_weak refreshes when it fails.
                    std::size_t seen = most.load();
                    const std::size_t now = from->size();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // For n 0, 3 and 6 the session goes out of scope inside an explicit
                    // transaction; the other statements close normally.
                    if (n % 3 == 0) {
                        co_await db->execute("BEGIN");  // dropped in the transaction
                    } else {
                        co_await db->close();
                    }
                }
            }(pool, i, wrong, most_open),
            asio::use_future));
    }
    // Runs io on four threads until every caller has finished.
    korvu::testing::run_on_threads(io, 4);
    for (auto& d : done) {
        EXPECT_NO_THROW(d.get());
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(most_open.load(), 2u);
    EXPECT_LE(pool->size(), 2u);
    EXPECT_EQ(pool->idle_count(), pool->size()) << "every connection came back";
}

TEST(Pool, StartsWithoutAServerAndFailsStatementsWithADatabaseError) {
    asio::io_context io;
    PoolSettings settings;
    // A loopback port with no listener, so the connection attempt is refused quickly.
    settings.conninfo = "host=127.0.0.1 port=" + std::to_string(testing::closed_port()) +
                        " dbname=none user=postgres";
    auto pool = Pool::create(io.get_executor(), settings);
    Host host;
    provide_database(host, pool);
    // Getting the session through the registry opens no connection; the first connection attempt
    // comes with execute.
    auto db = host.require<GetDbFn>("database", "get_db")();  // no server needed yet
    const auto start = std::chrono::steady_clock::now();
    try {
        run(io, db->execute("SELECT 1"));
        FAIL() << "expected a database error";
    } catch (const DatabaseError& e) {
        // An empty sqlstate marks a failure to connect rather than an error reported by the
        // server.
        EXPECT_EQ(e.sqlstate(), "");
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The failed connection attempt leaves nothing in the pool.
    EXPECT_EQ(pool->size(), 0u);
    run(io, db->close());
}

}  // namespace
}  // namespace korvu::host

namespace korvu::host {
namespace {

TEST(PoolRecovery, AConnectionTheServerClosedWhileIdleIsReplaced) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = testing::test_conninfo();
    settings.max_size = 1;
    auto pool = Pool::create(io.get_executor(), settings);
    auto db = pool->session();
    const auto old_pid =
        run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    run(io, db->close());
    // Ends the idle pooled backend from outside the pool; the sleep gives the server time to close
    // it.
    testing::admin_exec("SELECT pg_terminate_backend(" + std::to_string(*old_pid) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto next = pool->session();
    const auto new_pid =
        run(io, next->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    // A new pid shows that the pool noticed the dead connection and opened another.
    EXPECT_NE(new_pid, old_pid);
    run(io, next->close());
    EXPECT_EQ(pool->size(), 1u);
}

TEST(PoolRecovery, AConnectionLostMidStatementFailsThatStatementOnly) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = testing::test_conninfo();
    settings.max_size = 1;
    auto pool = Pool::create(io.get_executor(), settings);
    auto db = pool->session();
    const auto pid = run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    // The backend ends itself while it answers.
    EXPECT_THROW(run(io, db->execute("SELECT pg_terminate_backend(:pid)", {{"pid", *pid}})),
                 DatabaseError);
    // The statement ends its own backend, so its reply is lost and only that statement fails.
    EXPECT_EQ(pool->size(), 0u) << "the lost connection is dropped";
    EXPECT_EQ(run(io, db->execute("SELECT 3")).scalar(), "3") << "the session carries on";
    run(io, db->close());
}

TEST(PoolRecovery, AStatementThatIgnoresTheCancelCostsItsConnectionNotTheWait) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = testing::test_conninfo();
    settings.max_size = 1;
    // cancel_grace is the extra wait after the cancel: with the 300 ms limit that comes to about
    // 500 ms, well under the statement's two seconds.
    settings.cancel_grace = std::chrono::milliseconds(200);
    auto pool = Pool::create(io.get_executor(), settings);
    auto db = pool->session();
    const auto pid = run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    // Catches every cancel and sleeps on, for about two seconds in all; a
    // cancel that lands between the inner blocks is caught by the outer one.
    const std::string stubborn =
        "DO $$ BEGIN FOR i IN 1..20 LOOP BEGIN PERFORM pg_sleep(0.1); "
        "EXCEPTION WHEN query_canceled THEN NULL; END; END LOOP; "
        "EXCEPTION WHEN query_canceled THEN PERFORM pg_sleep(2); END $$";
    LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run(io, with_timeout(db->execute(stubborn), std::chrono::milliseconds(300))),
                 TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800))
        << "the wait ends after the grace period, not with the statement";
    EXPECT_EQ(pool->size(), 0u) << "a connection that may still be busy is not reused";
    // Exactly one warning under korvu.host.database reports the connection that was given up.
    EXPECT_EQ(capture.messages(LogLevel::warning, "korvu.host.database").size(), 1u);

    // After rollback the session runs again on a freshly opened connection.
    run(io, db->rollback());
    EXPECT_EQ(run(io, db->execute("SELECT 4")).scalar(), "4");
    run(io, db->close());
    // Ends the backend that may still be sleeping, so it does not outlive the test.
    testing::admin_exec("SELECT pg_terminate_backend(" + std::to_string(*pid) + ")");
}

}  // namespace
}  // namespace korvu::host
