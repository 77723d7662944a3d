#pragma once
// The transaction guard of the tile handlers: runs a block of database work on
// a session, then commits and closes after a block that completed, or rolls
// back, closes and rethrows after one that failed. It is the only place in the
// module that ends a transaction or closes a session.
//
//   auto result = co_await db_transaction(*db, [&](host::Session& session) {
//       return session.execute(sql, params);
//   });
//
// What leaves it: the block's result; else the first of these that failed, a
// later one replacing an earlier: the block or the commit, the rollback, the
// close. Errors pass unchanged (the same exception object). Nothing is logged
// and nothing retried.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "host/data/database.hpp"

namespace korvu::tessera {

namespace detail {

// Ends the transaction after a failure: rollback, then close. Returns the
// error that leaves the guard.
inline boost::asio::awaitable<std::exception_ptr> roll_back_and_close(host::Session& db,
                                                                      std::exception_ptr error) {
    try {
        co_await db.rollback();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await db.close();
    } catch (...) {
        error = std::current_exception();
    }
    co_return error;
}

}  // namespace detail

// `block` is called with `db` itself (the session the caller gave) and returns
// an awaitable. The guard begins no transaction of its own: the session's
// first statement does.
template <class Block>
auto db_transaction(host::Session& db, Block block)
    -> boost::asio::awaitable<typename std::invoke_result_t<Block&, host::Session&>::value_type> {
    using T = typename std::invoke_result_t<Block&, host::Session&>::value_type;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await block(db);
            co_await db.commit();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            std::rethrow_exception(co_await detail::roll_back_and_close(db, error));
        }
        co_await db.close();
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await block(db));
            co_await db.commit();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            std::rethrow_exception(co_await detail::roll_back_and_close(db, error));
        }
        co_await db.close();
        co_return std::move(*result);
    }
}

}  // namespace korvu::tessera
