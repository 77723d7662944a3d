#pragma once
// The tile statement of the tile handlers: run under the transaction guard and
// a time limit, its failures turned into the handler's 408 or 500.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/core/logger.hpp"
#include "host/data/database.hpp"

namespace korvu::tessera {

// What a handler says about a failed tile statement: its ERROR line and the
// detail of the HttpError the client gets.
struct TileFailure {
    std::string log_line;
    std::string detail;
};

// Describes `error`; `timed_out` when the statement passed its time limit.
using DescribeTileFailure = std::function<TileFailure(const std::exception& error, bool timed_out)>;

// Runs `sql` on `db` in binary format within db_transaction, for at most
// `limit` seconds, and returns its first value (none for no row or NULL). On a
// failure it logs the line `describe` gives and throws host::HttpError 408 when
// the time limit passed, 500 for any other std::exception.
boost::asio::awaitable<std::optional<std::string>> query_tile(const host::Logger& logger,
                                                              host::Session& db, std::string sql,
                                                              host::Params params, double limit,
                                                              const DescribeTileFailure& describe);

}  // namespace korvu::tessera
