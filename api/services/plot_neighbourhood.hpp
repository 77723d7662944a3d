#pragma once
// Reading a plot's neighbourhood from the cadastre: the plot, the plots within
// 50 m of it, up to three nearest roads, and every plot's boundary legs with
// the beacon each starts at. Statements run one after another on one session;
// nothing is batched or cached.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "host/data/models.hpp"
#include "host/data/repository.hpp"

namespace korvu::plancraft {

// Search distance for neighbouring plots and roads, in the stored
// coordinates' units (EPSG:3857 metres).
inline constexpr int buffer_distance = 50;

// plot_data: {"plots": [plot_record...], "roads": [road_record...] or null}.
// An unknown plot id gives {"plots": [], "roads": null} after one statement.
boost::asio::awaitable<boost::json::object> get_plot_with_nearby(
    host::AsyncBaseRepository<host::PLOT>& plot_repository, host::Session& db,
    std::int64_t plot_id);

// One plot_record per row, in order, each with its boundary legs in ring
// order (by the legs' ids). Throws host::Error when a leg's beacon does not
// exist.
boost::asio::awaitable<boost::json::array> get_plot_details(const std::vector<host::PLOT>& plots,
                                                            host::Session& db);

}  // namespace korvu::plancraft
