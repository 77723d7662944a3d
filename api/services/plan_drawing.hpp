#pragma once
// The drawing stage of a plan document: the module's generate_plot run on its
// drawing worker, so the event loop keeps serving other requests meanwhile.
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/services/plancraft.hpp"

namespace korvu::plancraft {

// The drawing of plot `plot_id` among `plots` (the neighbourhood's plot
// records), with `roads` (road records or null) and `bounding_box` (null or
// four numbers), on the plan sheet (kSheetWidthMm x kSheetHeightMm).
boost::asio::awaitable<plots::plot_output> draw(const Plancraft& module,
                                                const boost::json::array& plots,
                                                std::int64_t plot_id,
                                                const boost::json::value& roads,
                                                const boost::json::value& bounding_box);

}  // namespace korvu::plancraft
