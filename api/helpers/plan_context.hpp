#pragma once
// The values one call of generate_plot carries from stage to stage. Nothing of
// it outlives the call; the figure is released when the context goes.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/helpers/geos.hpp"
#include "api/helpers/plan_geometry.hpp"
#include "api/helpers/plots.hpp"
#include "host/canvas/canvas.hpp"

namespace korvu::plots {

struct plan_context {
    // The module state the stages read (logger, DST_CRS, TRANSFORMER); the
    // caller's, which outlives the call.
    const Plots* module = nullptr;

    // Entry: the caller's record (not a copy) and the projected geometries.
    const boost::json::value* target_parcel_data = nullptr;
    geos::Geometry target_geom;
    std::vector<geos::Geometry> neighbor_geoms;
    std::vector<geos::Geometry> road_geoms;

    // Extent and scale.
    bool has_bounding_box = false;
    double survey_w = 0;
    double survey_h = 0;
    double center_x = 0;
    double center_y = 0;
    std::pair<double, double> xlim;
    std::pair<double, double> ylim;
    double fig_w_in = 0;
    double fig_h_in = 0;
    std::int64_t scale = 0;

    // Sheet: the figure and its one axes (owned by the figure).
    std::optional<host::canvas::Figure> fig;
    host::canvas::Axes* ax = nullptr;

    // Beacon pass.
    int fontsize = 0;
    PlanPoint centroid;
    boost::json::array schedule;
};

}  // namespace korvu::plots
