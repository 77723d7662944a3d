#pragma once
// Choice of the standard drawing scale of a plan.
#include <array>
#include <cstdint>

namespace korvu::plots {

inline constexpr std::array<std::int64_t, 11> kStandardScales{250,  500,  1000,  1500,  2000, 2500,
                                                              5000, 7500, 10000, 20000, 25000};

// The denominator N of the smallest standard scale 1:N at which a ground
// extent of survey_width_m by survey_height_m metres fits into 98 % of a
// sheet of max_width_mm by max_height_mm; beyond 1:25000 the requirement
// rounded up to a whole thousand. 1000 when either extent is 0 or negative
// (the sheet is not looked at then). Keeps no state.
// Throws host::InvalidArgument when the requirement is not a finite number
// (a zero sheet dimension, an infinite or NaN extent) or too large for an
// integer of 64 bits.
std::int64_t get_recommended_scale(double survey_width_m, double survey_height_m,
                                   double max_width_mm = 190, double max_height_mm = 250);

}  // namespace korvu::plots
