#pragma once
// The piece of ground a plan shows and its scale: from a caller's bounding box
// (degrees or plotting metres) or from the target's bounds with a 15 m margin.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "api/helpers/plan_geometry.hpp"

namespace korvu::plots {

// minx, miny, maxx, maxy
using Box4 = std::array<double, 4>;

// The number a record or argument holds (integer, real or boolean), or nothing
// for any other kind.
std::optional<double> number_of(const boost::json::value& value);

// A bounding-box argument: null or an empty list mean no box; a list of four
// numbers is the box. Anything else throws host::InvalidArgument ("too many
// values to unpack (expected 4)", "not enough values to unpack (expected 4,
// got 3)", or a value that is not a number).
std::optional<Box4> read_bounding_box(const boost::json::value& bounding_box);

// A box is taken as longitude/latitude when its first corner lies within
// |x| <= 180 and |y| <= 90; the second corner is not examined.
bool is_degrees_box(const Box4& box);

// Ground extent to fit and the centre of the view.
struct PlanExtent {
    double survey_w = 0;
    double survey_h = 0;
    double center_x = 0;
    double center_y = 0;
};

inline constexpr int target_margin_m = 15;

// The box itself, no margin, centred on its middle.
PlanExtent extent_of_box(const Box4& box);
// The target's bounds widened by 15 m each side, centred on its centroid.
PlanExtent extent_of_target(const Box4& bounds, PlanPoint centroid);
// The extent centred on the centroid that holds the target's bounds with
// their margin however far off-centre the centroid lies: in each direction
// twice the larger distance from the centroid to an edge, plus the margins.
PlanExtent extent_holding_target(const Box4& bounds, PlanPoint centroid);

// The view window at a scale, with the sheet's proportions.
struct PlanView {
    std::int64_t scale = 0;
    std::pair<double, double> xlim;
    std::pair<double, double> ylim;
    double fig_w_in = 0;
    double fig_h_in = 0;
};

PlanView view_at_scale(const PlanExtent& extent, std::int64_t scale, double max_width_mm,
                       double max_height_mm);

// Whether the view holds the target's bounds widened by the 15 m margin.
bool view_holds_target(const PlanView& view, const Box4& bounds);

}  // namespace korvu::plots
