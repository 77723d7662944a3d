#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <deque>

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
    std::vector<std::unique_ptr<Connection>> idle;
    std::size_t open = 0;
    // One cancel request per lent connection can be under way at a time, so
    // more than max_size undelivered ones mean the server is not answering.
    CancelRequests cancels;

    struct Waiter {
        explicit Waiter(const asio::any_io_executor& e) : timer(e) {}
        asio::steady_timer timer;
        bool woken = false;
    };
    std::deque<std::shared_ptr<Waiter>> waiters;

    void wake_one() {
        if (waiters.empty()) {
            return;
        }
        auto w = waiters.front();
        waiters.pop_front();
        w->woken = true;
        w->timer.cancel();
    }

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

    asio::awaitable<std::unique_ptr<Connection>> acquire() {
        for (;;) {
            while (!idle.empty()) {
                auto conn = std::move(idle.back());
                idle.pop_back();
                if (conn->still_alive()) {
                    co_return conn;
                }
                --open;  // closed by the server meanwhile (a restart, a terminated backend)
            }
            if (open < settings.max_size) {
                ++open;
                try {
                    co_return co_await connect();
                } catch (...) {
                    --open;
                    wake_one();
                    throw;
                }
            }
            auto waiter = std::make_shared<Waiter>(ex);
            waiter->timer.expires_at(asio::steady_timer::time_point::max());
            waiters.push_back(waiter);
            co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!waiter->woken) {
                std::erase(waiters, waiter);
                throw boost::system::system_error(asio::error::operation_aborted);
            }
        }
    }

    // Keeps a healthy connection outside any transaction; drops the rest.
    void release(std::unique_ptr<Connection> conn) {
        if (!conn) {
            return;
        }
        if (conn->usable() && conn->transaction_status() == PQTRANS_IDLE) {
            idle.push_back(std::move(conn));
        } else {
            conn.reset();
            --open;
        }
        wake_one();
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
    return state_->open;
}
std::size_t Pool::idle_count() const noexcept {
    return state_->idle.size();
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
