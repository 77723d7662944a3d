#pragma once
// The parcel plan drawing: one plot with its neighbours, roads, beacons and leg
// annotations drawn on a sheet of the given size at 300 dpi, returned as a
// base64 PNG with the sheet size, the scale and the schedule of the legs that
// the sheet does not annotate.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/helpers/plots.hpp"

namespace korvu::plots {

struct plot_output {
    // The PNG of the whole sheet in base64 (standard alphabet, "=" padding), one line.
    std::string image64;
    // (max_width_mm, max_height_mm) exactly as passed: 190 stays an integer, 190.0 a real.
    std::pair<boost::json::value, boost::json::value> sheet_size;
    // The denominator N of the plan scale 1:N.
    std::int64_t scale = 0;
    // schedule_row records of the legs of at most 15 mm on the sheet, in beacon order.
    boost::json::array schedule;
};

// Draws, with the module state `module`, the plot of `parcel_data` whose
// field `columnname` equals `selected_parcel_number` (value equality: 42
// equals 42.0, not "42").
//
// - parcel_data: plot_record objects (the target and its neighbours); only read.
// - road_data: a list of road_record objects, or null for none.
// - bounding_box: null or [] for none, else four numbers (minx, miny, maxx,
//   maxy), taken as degrees when |minx| <= 180 and |miny| <= 90.
// - max_width_mm, max_height_mm: the sheet in millimetres, integers or reals.
//
// Synchronous and self-contained: it logs "Generating plot for id=42" (and a
// line for a box in degrees) through the plan module's logger, prints the
// scale on standard output, and releases its figure on every path. It only
// reads `module`, so calls may share one; throws ParcelNotFoundError,
// MissingKeyError, host::InvalidArgument / InvalidValue for unusable input and
// passes GEOS, PROJ and canvas errors on unchanged.
plot_output generate_plot(const Plots& module, const boost::json::array& parcel_data,
                          const boost::json::value& selected_parcel_number,
                          const boost::json::value& road_data,
                          const std::string& columnname = "parcel_number",
                          const boost::json::value& bounding_box = nullptr,
                          const boost::json::value& max_width_mm = 190,
                          const boost::json::value& max_height_mm = 160);

// The plan drawing as the module offers it to the host (generate_plot of
// "helpers.plots"): parcel_data, selected_parcel_number, road_data,
// columnname, bounding_box, max_width_mm, max_height_mm.
using GeneratePlotFn = std::function<plot_output(
    const boost::json::array&, const boost::json::value&, const boost::json::value&,
    const std::string&, const boost::json::value&, const boost::json::value&,
    const boost::json::value&)>;

// generate_plot over `module`, which the returned function keeps alive.
GeneratePlotFn bound_generate_plot(std::shared_ptr<const Plots> module);

}  // namespace korvu::plots
