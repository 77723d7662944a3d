#pragma once
// The six stages of generate_plot, each a step over the call's plan_context.
// They run once each, in this order; the beacon pass covers the beacon marks
// and names and the leg annotations together.
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/helpers/plan_context.hpp"

namespace korvu::plots {

// The module state the context carries; throws host::LoadError when it
// carries none.
const Plots& module_of(const plan_context& ctx);

// A planar geometry from the GeoJSON-like mapping under the record's
// "geometry" key, passed through project_geometry. Throws MissingKeyError
// when the record has no "geometry".
geos::Geometry projected_geometry_of(const Plots& module, const boost::json::value& record);

// Start log line, target selection, projected target, neighbours and roads.
void build_parcel_geometries(plan_context& ctx, const boost::json::array& parcel_data,
                             const boost::json::value& selected_parcel_number,
                             const boost::json::value& road_data, const std::string& columnname);

// Ground extent, scale (also printed on standard output), view and sheet size.
void fix_extent_and_scale(plan_context& ctx, const boost::json::value& bounding_box,
                          const boost::json::value& max_width_mm,
                          const boost::json::value& max_height_mm);

// Figure and axes, clipped roads, neighbours, target.
void draw_base_layers(plan_context& ctx);

// Beacon marks and names, then each leg's annotation or schedule row.
void draw_beacons_and_legs(plan_context& ctx);

// The plot's name and area, the north arrow and the scale bar.
void draw_plot_labels_and_furniture(plan_context& ctx);

// Saves the sheet as PNG, closes the figure and returns the base64 text.
std::string render_sheet(plan_context& ctx);

// RFC 4648 base64 with the standard alphabet and padding, no line breaks.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace korvu::plots
