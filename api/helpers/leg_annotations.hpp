#pragma once
// A boundary leg of the target plot: annotated with its bearing and length when
// it is longer than 15 mm on the sheet, otherwise listed in the schedule.
// Texts and rows come from the beacon records; the geometry decides only
// whether a leg is annotated, where its texts stand and at which angle.
#include <cstdint>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api/helpers/plan_geometry.hpp"

namespace korvu::plots {

struct LegLayout {
    double line_len = 0;
    // Rotation of all three texts, never reading westwards.
    double line_angle = 0;
    bool is_reversed = false;
    // Whether the leg is longer than 15 mm on the sheet (strictly).
    bool annotated = false;
    // 2 mm of paper off the leg: bearings away from the centroid, distance towards it.
    PlanPoint degrees_anchor;
    PlanPoint minutes_anchor;
    PlanPoint distance_anchor;
};

// `from` must differ from `to` (a leg of no length is skipped earlier).
LegLayout lay_out_leg(PlanPoint from, PlanPoint to, PlanPoint centroid, std::int64_t scale);

// Fixed point with exactly two decimals, rounding the exact stored value half
// to even (2.675 gives 2.67, 12.345 gives 12.35, 7 gives 7.00); a length that
// was never stored (null) is written "None". Throws host::InvalidValue for any
// other value that is not a number (a text, say).
std::string format_distance(const boost::json::value& distance);

// The bearing parts of a beacon record as texts: "45°", "30'"; "" when absent.
std::string degrees_text(const boost::json::value& beacon);
std::string minutes_text(const boost::json::value& beacon);
// The distance text of an annotated leg: "12.50m" (0.00m when absent, None
// when stored empty).
std::string distance_label(const boost::json::value& beacon);

// The schedule row of the leg from `beacon` to `next_beacon`: names as stored
// ("?" when absent), bearing "<deg> <min>", distance with two decimals.
boost::json::object leg_schedule_row(const boost::json::value& beacon,
                                     const boost::json::value& next_beacon);

}  // namespace korvu::plots
