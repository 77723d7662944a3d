#pragma once
// Placement of a beacon's name label: beside its corner, outside the plot, on
// the corner's outward bisector and turned along it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "api/helpers/plan_geometry.hpp"

namespace korvu::plots {

// Point size of beacon names: 10 below 1:2000, 9 below 1:5000, else 8.
int font_size_for_scale(std::int64_t scale);

// Unit vector from the beacon towards its label, or nothing for a degenerate
// corner (the previous or the next beacon at exactly the same point). A
// straight corner takes the direction to the next beacon turned 90° to the left.
std::optional<PlanPoint> corner_bisector(PlanPoint beacon, PlanPoint previous, PlanPoint next);

// Distance of the label's centre from its beacon in ground metres: 6 mm of
// paper plus 1.5 mm for each character beyond the fourth.
double label_offset_m(std::size_t name_chars, std::int64_t scale);

// Rotation of a text that runs along `direction`, in degrees: turned by 180
// when it would read right to left (exactly 90 and -90 are kept).
double label_rotation(PlanPoint direction);

// Number of code points of UTF-8 text.
std::size_t code_points(std::string_view text);

struct NameLabel {
    PlanPoint anchor;
    double rotation = 0;
};

// The label at `offset_m` along `bisector`; mirrored through the beacon when
// `inside_plot` says the first position lies inside (no second test).
NameLabel place_name_label(PlanPoint beacon, PlanPoint bisector, double offset_m,
                           const std::function<bool(PlanPoint)>& inside_plot);

}  // namespace korvu::plots
