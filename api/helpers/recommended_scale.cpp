#include "api/helpers/recommended_scale.hpp"

#include <cmath>
#include <string>

#include "host/core/errors.hpp"

namespace korvu::plots {

std::int64_t get_recommended_scale(double survey_width_m, double survey_height_m,
                                   double max_width_mm, double max_height_mm) {
    if (survey_width_m <= 0) {
        return 1000;
    }
    if (survey_height_m <= 0) {
        return 1000;
    }
    // A zero sheet side would divide by zero; the floating-point result (an
    // infinity or NaN) is refused below like any other unusable requirement.
    if (max_width_mm == 0 || max_height_mm == 0) {
        throw host::InvalidArgument("division by zero: the sheet has a side of 0 mm");
    }
    const double scale_w = (survey_width_m * 1000) / (max_width_mm * 0.98);
    const double scale_h = (survey_height_m * 1000) / (max_height_mm * 0.98);
    // The larger one; scale_w when they are equal.
    const double min_required_scale = scale_h > scale_w ? scale_h : scale_w;

    for (std::int64_t standard : kStandardScales) {
        if (static_cast<double>(standard) >= min_required_scale) {
            return standard;
        }
    }
    const double thousands = std::ceil(min_required_scale / 1000);
    // 2^63 / 1000: beyond it the result no longer fits the integer type.
    if (!std::isfinite(thousands) || thousands > 9.2e15) {
        throw host::InvalidArgument("cannot choose a scale for a requirement of " +
                                    std::to_string(min_required_scale));
    }
    return static_cast<std::int64_t>(thousands) * 1000;
}

}  // namespace korvu::plots
