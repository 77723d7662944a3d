/*
 * Checks that db_transaction commits a block that completes, and rolls back when any step fails. A
 * step can fail by a statement error, an exception the block throws itself, a time-out or a
 * failing commit, and each rollback rethrows the very exception to the caller. The session is
 * checked as closed in every case. The throwaway database and its tables are made once per suite,
 * while every test gets emptied tables and a fresh pool on its own loop. marks() counts rows
 * through a separate session, so it sees only what was committed.
 */
#include "api/routers/db_transaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/core/errors.hpp"
#include "host/core/runtime.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

using boost::asio::awaitable;

// The int tag lets the catch prove that the exception thrown inside the block arrives itself, not
// wrapped or replaced.
struct BlockFailure : std::runtime_error {
    explicit BlockFailure(int failure_tag) : std::runtime_error("block failed"), tag(failure_tag) {}
    int tag;
};

class DbTransactionTest : public ::testing::Test {
  protected:
    // The deferred table's unique check waits for the commit, which lets a test make the commit
    // itself fail.
    static void SetUpTestSuite() {
        database = std::make_unique<testing::ThrowawayDatabase>("korvu_t1_guard");
        database->exec(
            "CREATE TABLE marks (id int);"
            "CREATE TABLE deferred (id int UNIQUE DEFERRABLE INITIALLY DEFERRED);");
    }
    static void TearDownTestSuite() { database.reset(); }

    void SetUp() override {
        // Emptying both tables before each test keeps earlier tests' rows out of marks().
        database->exec("TRUNCATE marks; TRUNCATE deferred;");
        host::PoolSettings settings;
        settings.conninfo = "dbname=" + database->name();
        pool = host::Pool::create(loop.executor(), settings);
    }

    // Drives the fixture's loop until op finishes and hands back its value; the tests rely on an
    // exception from op being rethrown here.
    template <class T>
    T run(awaitable<T> op) {
        return testing::run(loop.context(), std::move(op));
    }
    void run(awaitable<void> op) { testing::run(loop.context(), std::move(op)); }

    // Uses its own session, closed before returning, so after a rollback the count is 0 and after
    // one committed insert it is 1.
    std::int64_t marks() {
        auto session = pool->session();
        auto result = run(session->execute("SELECT count(*) FROM marks"));
        run(session->close());
        return *result.as_int64(0, 0);
    }

    static std::unique_ptr<testing::ThrowawayDatabase> database;
    host::Loop loop;
    std::shared_ptr<host::Pool> pool;
};

std::unique_ptr<testing::ThrowawayDatabase> DbTransactionTest::database;

TEST_F(DbTransactionTest, CompletedBlockIsCommittedAndTheSessionClosed) {
    auto db = pool->session();
    host::Session* handed = nullptr;
    // handed records the session passed to the block, to check that db_transaction hands over the
    // caller's own session.
    const host::Result result = run(db_transaction(*db, [&](host::Session& session) {
        handed = &session;
        return session.execute("INSERT INTO marks VALUES (1) RETURNING id");
    }));
    EXPECT_EQ(handed, db.get());  // the very session given
    EXPECT_EQ(result.as_int64(0, 0), 1);
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(marks(), 1);
}

TEST_F(DbTransactionTest, FailedStatementIsRolledBackAndItsErrorPassedOn) {
    auto db = pool->session();
    try {
        run(db_transaction(*db, [](host::Session& session) -> awaitable<void> {
            co_await session.execute("INSERT INTO marks VALUES (1)");
            // This fails after the insert succeeded, so the final count of 0 shows the insert was
            // rolled back too.
            co_await session.execute("SELECT * FROM no_such_table");
        }));
        FAIL() << "no error";
    } catch (const host::DatabaseError& error) {
        EXPECT_EQ(error.sqlstate(), "42P01");
    }
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(marks(), 0);
}

TEST_F(DbTransactionTest, AnyErrorOfTheBlockLeavesUnchanged) {
    auto db = pool->session();
    try {
        run(db_transaction(*db, [](host::Session& session) -> awaitable<int> {
            co_await session.execute("INSERT INTO marks VALUES (1)");
            // The throw comes after a successful insert, so a failure of the block's own code must
            // also undo the insert.
            throw BlockFailure(42);
        }));
        FAIL() << "no error";
    } catch (const BlockFailure& error) {
        EXPECT_EQ(error.tag, 42);
    }
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(marks(), 0);
}

TEST_F(DbTransactionTest, TimeOutInsideTheBlockReachesTheCallerAsItself) {
    auto db = pool->session();
    std::int64_t timed_out_backend = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(run(db_transaction(
                     *db,
                     [&](host::Session& session) -> awaitable<void> {
                         // The backend pid is kept to compare with the one that serves the next
                         // session.
                         timed_out_backend =
                             *(co_await session.execute("SELECT pg_backend_pid()")).as_int64(0, 0);
                         // A 200 ms limit against a 5 s sleep; finishing in under 3 s shows the
                         // statement was cut short rather than waited out.
                         co_await host::with_timeout(session.execute("SELECT pg_sleep(5)"),
                                                     std::chrono::milliseconds(200));
                     })),
                 host::TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(db->closed());
    // The connection went back usable: the next session is served by the very
    // backend that was cancelled, not by a replacement.
    ASSERT_EQ(pool->size(), 1u);
    auto next = pool->session();
    const auto backend = run(next->execute("SELECT pg_backend_pid()")).as_int64(0, 0);
    EXPECT_EQ(backend, timed_out_backend);
    run(next->close());
    EXPECT_EQ(marks(), 0);
}

TEST_F(DbTransactionTest, FailedCommitIsRolledBackAndItsErrorPassedOn) {
    auto db = pool->session();
    try {
        run(db_transaction(*db, [](host::Session& session) -> awaitable<void> {
            co_await session.execute("INSERT INTO marks VALUES (1)");
            // Both 7s are accepted here because the unique check is deferred; the duplicate is
            // only found at commit.
            co_await session.execute("INSERT INTO deferred VALUES (7), (7)");
        }));
        FAIL() << "no error";
    } catch (const host::DatabaseError& error) {
        EXPECT_EQ(error.sqlstate(), "23505");  // raised by the commit
    }
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(marks(), 0);
}

}  // namespace
}  // namespace korvu::tessera
