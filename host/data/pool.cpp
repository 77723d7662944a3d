#include <boost/system/system_error.hpp>

#include "host/core/bounded_lender.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"
#include "host/data/pg_connection.hpp"

namespace korvu::host {
namespace asio = boost::asio;

struct Pool::State {
    State(asio::any_io_executor e, PoolSettings s)
        : ex(std::move(e)),
          settings(std::move(s)),
          cancels(settings.max_size, settings.cancel_grace) {}

    asio::any_io_executor ex;
    PoolSettings settings;
    BoundedLender<std::unique_ptr<Connection>> lender{settings.max_size};
    // One cancel request per lent connection can be under way at a time, so
    // more than max_size undelivered ones mean the server is not answering.
    CancelRequests cancels;

    asio::awaitable<std::unique_ptr<Connection>> connect() {
        try {
            co_return co_await with_timeout(Connection::open(ex, settings.conninfo),
                                            settings.connect_timeout);
        } catch (const TimeoutError&) {
            throw DatabaseError("timeout expired while connecting to the database server");
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) {
                throw;
            }
            throw DatabaseError(std::string("connection to the server failed: ") + e.what());
        }
    }

    // An idle connection (dropping those the server closed meanwhile: a
    // restart, a terminated backend), a new one while fewer than max_size are
    // open, or else the next one given back.
    asio::awaitable<std::unique_ptr<Connection>> acquire() {
        return lender.acquire(
            [this] { return connect(); },
            [](const std::unique_ptr<Connection>& c) { return c->still_alive(); });
    }

    // Keeps a healthy connection outside any transaction; drops the rest.
    void release(std::unique_ptr<Connection> conn) {
        if (!conn) {
            return;
        }
        const bool keep = conn->usable() && conn->transaction_status() == PQTRANS_IDLE;
        lender.give_back(std::move(conn), keep);
    }
};

Pool::Pool(asio::any_io_executor ex, PoolSettings settings)
    : state_(std::make_shared<State>(std::move(ex), std::move(settings))) {}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::create(asio::any_io_executor ex, PoolSettings settings) {
    if (settings.max_size == 0) {
        throw InvalidArgument("a connection pool needs room for at least one connection");
    }
    return std::shared_ptr<Pool>(new Pool(std::move(ex), std::move(settings)));
}

std::shared_ptr<Session> Pool::session() {
    return std::make_shared<Session>(shared_from_this());
}

std::size_t Pool::size() const noexcept {
    return state_->lender.open();
}
std::size_t Pool::idle_count() const noexcept {
    return state_->lender.idle();
}
const PoolSettings& Pool::settings() const noexcept {
    return state_->settings;
}
asio::any_io_executor Pool::executor() const {
    return state_->ex;
}

asio::awaitable<std::unique_ptr<Connection>> Pool::acquire() {
    return state_->acquire();
}

void Pool::release(std::unique_ptr<Connection> conn) {
    state_->release(std::move(conn));
}

CancelRequests& Pool::cancel_requests() const {
    return state_->cancels;
}

void provide_database(Host& host, std::shared_ptr<Pool> pool) {
    host.provide("database", "get_db",
                 GetDbFn([pool = std::move(pool)] { return pool->session(); }));
}

}  // namespace korvu::host
