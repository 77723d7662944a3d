/*
 * Runs a tile statement under the transaction guard and turns its failures into HTTP errors.
 * query_tile passes tile_bytes to db_transaction. tile_bytes runs the statement under a timer and
 * returns the first value as bytes. fail writes the handler's log line before throwing.
 */
#include "api/routers/tile_query.hpp"

#include <utility>

#include "api/routers/db_transaction.hpp"
#include "host/core/errors.hpp"
#include "host/core/runtime.hpp"

namespace korvu::tessera {
namespace asio = boost::asio;

namespace {

asio::awaitable<std::optional<std::string>> tile_bytes(host::Session& db, std::string sql,
                                                       host::Params params, double limit) {
    // The binary result format is requested because the value is raw tile bytes rather than text.
    host::Result result = co_await host::with_timeout(
        db.execute(std::move(sql), std::move(params), host::ResultFormat::binary),
        host::seconds(limit));
    co_return result.scalar_bytes();
}

[[noreturn]] void fail(const host::Logger& logger, int status, const TileFailure& failure) {
    logger.error(failure.log_line);
    throw host::HttpError(status, failure.detail);
}

}  // namespace

asio::awaitable<std::optional<std::string>> query_tile(const host::Logger& logger,
                                                       host::Session& db, std::string sql,
                                                       host::Params params, double limit,
                                                       const DescribeTileFailure& describe) {
    try {
        // The lambda captures by reference; it is awaited inside this frame, so sql and params are
        // still alive when it moves them.
        co_return co_await db_transaction(db, [&](host::Session& session) {
            return tile_bytes(session, std::move(sql), std::move(params), limit);
        });
    } catch (const host::TimeoutError& error) {
        fail(logger, 408, describe(error, true));
    } catch (const std::exception& error) {
        fail(logger, 500, describe(error, false));
    }
}

}  // namespace korvu::tessera
