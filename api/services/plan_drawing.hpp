#pragma once
// The drawing stage of a plan document: the module's generate_plot run on its
// drawing worker, so the event loop keeps serving other requests meanwhile,
// under the module's drawing time limit.
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/services/plancraft.hpp"

namespace korvu::plancraft {

// The drawing of plot `plot_id` among `plots` (the neighbourhood's plot
// records), with `roads` (road records or null) and `bounding_box` (null or
// four numbers), on the plan sheet (kSheetWidthMm x kSheetHeightMm). The
// inputs are copied: the caller's may end as soon as this returns. `turn`
// (the document's turn at the drawing, or null) goes with the drawing and is
// given back when the drawing ends on its worker, not when the caller stops
// waiting: a drawing past its time limit still holds its worker, and the next
// document waits for the turn where it can still be dropped.
//
// Passes the drawing's own errors on. When the drawing has not finished within
// module.drawing_time_limit (counted from its start here, waiting for a
// worker included) it throws host::HttpError 503 "The plan drawing did not
// finish in time" at once; the drawing itself cannot be stopped, goes on on
// its worker thread with its own copy of the inputs, and its result is dropped.
boost::asio::awaitable<plots::plot_output> draw(const Plancraft& module,
                                                const boost::json::array& plots,
                                                std::int64_t plot_id,
                                                const boost::json::value& roads,
                                                const boost::json::value& bounding_box,
                                                std::shared_ptr<void> turn);

}  // namespace korvu::plancraft
