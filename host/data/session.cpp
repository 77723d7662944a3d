#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"
#include "host/data/pg_connection.hpp"

namespace korvu::host {
namespace asio = boost::asio;

namespace {

const EncodedParams no_params;

// A statement's error result as DatabaseError; other results pass.
void check(const std::shared_ptr<pg_result>& res) {
    const ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        return;
    }
    const char* primary = PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY);
    const char* sqlstate = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
    std::string message = primary != nullptr ? primary : PQresultErrorMessage(res.get());
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    throw DatabaseError(message, sqlstate != nullptr ? sqlstate : "");
}

// The end of a session that was dropped inside a transaction. Nobody waits
// for it, but its connection is lent out until it ends: a rollback that gets
// no answer within the grace costs the connection instead.
asio::awaitable<void> rollback_and_release(std::shared_ptr<Pool> pool,
                                           std::unique_ptr<Connection> conn) {
    try {
        check(co_await conn->exec_within("ROLLBACK", pool->settings().cancel_grace));
    } catch (const TimeoutError&) {
        get_logger("korvu.host.database")
            .warning(
                "rollback of an abandoned session got no answer in time; dropping its "
                "connection");
    } catch (const std::exception& e) {
        get_logger("korvu.host.database")
            .warning(std::string("rollback of an abandoned session failed: ") + e.what());
    }
    pool->release(std::move(conn));
}

}  // namespace

Session::Session(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

Session::~Session() {
    if (!conn_) {
        return;
    }
    if (!conn_->usable() || conn_->transaction_status() == PQTRANS_IDLE) {
        pool_->release(std::move(conn_));
        return;
    }
    // If the loop never runs the rollback, the connection is closed with the frame.
    try {
        asio::co_spawn(make_loop_strand(pool_->executor()),
                       rollback_and_release(pool_, std::move(conn_)), asio::detached);
    } catch (...) {
    }
}

bool Session::in_transaction() const noexcept {
    return conn_ && conn_->transaction_status() != PQTRANS_IDLE;
}

int Session::backend_pid() const noexcept {
    return conn_ ? conn_->backend_pid() : 0;
}

asio::awaitable<void> Session::ensure_connection() {
    if (!conn_) {
        conn_ = co_await pool_->acquire();
    }
}

asio::awaitable<Result> Session::execute(std::string sql, Params params, ResultFormat format) {
    const ParsedStatement parsed = parse_named_parameters(sql);
    const EncodedParams encoded = encode_params(parsed.names, params);
    co_await ensure_connection();
    closed_ = false;
    std::shared_ptr<pg_result> res;
    std::exception_ptr failure;
    try {
        // BEGIN travels with the first statement: one round trip for both.
        const bool begin = conn_->transaction_status() == PQTRANS_IDLE;
        res = co_await conn_->exec(parsed.sql, encoded, format, pool_->cancel_requests(), begin);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!conn_->usable()) {
            pool_->release(std::move(conn_));  // drops it; the next statement gets a fresh one
        }
        std::rethrow_exception(failure);
    }
    check(res);
    co_return Result(std::move(res), format);
}

asio::awaitable<void> Session::commit() {
    if (!conn_ || conn_->transaction_status() == PQTRANS_IDLE) {
        co_return;
    }
    if (conn_->transaction_status() == PQTRANS_INERROR) {
        // COMMIT of a failed transaction would quietly roll back; say so instead.
        co_await rollback();
        throw DatabaseError(
            "current transaction is aborted, commands ignored until end of transaction block",
            "25P02");
    }
    co_await end_transaction("COMMIT");
}

asio::awaitable<void> Session::end_transaction(const char* command) {
    std::shared_ptr<pg_result> res;
    std::exception_ptr failure;
    try {
        res =
            co_await conn_->exec(command, no_params, ResultFormat::text, pool_->cancel_requests());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A connection that broke on the way goes back to be dropped.
        if (!conn_->usable()) {
            pool_->release(std::move(conn_));
        }
        std::rethrow_exception(failure);
    }
    check(res);
}

asio::awaitable<void> Session::rollback() {
    if (!conn_ || conn_->transaction_status() == PQTRANS_IDLE) {
        co_return;
    }
    if (!conn_->usable()) {
        pool_->release(std::move(conn_));  // the server has rolled back with the connection
        co_return;
    }
    co_await end_transaction("ROLLBACK");
}

asio::awaitable<void> Session::close() {
    closed_ = true;
    if (!conn_) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await rollback();
    } catch (...) {
        failure = std::current_exception();
    }
    // A connection still in a transaction here is dropped by the pool.
    pool_->release(std::move(conn_));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace korvu::host
