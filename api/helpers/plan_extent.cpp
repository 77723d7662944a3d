/*
 * Turns a caller's bounding-box argument or the target's bounds into a ground extent, then into a
 * view window at a chosen scale. read_bounding_box checks the argument, is_degrees_box decides
 * whether it must still be projected, one of the three extent functions gives the ground to fit,
 * view_at_scale sizes the window from the sheet in millimetres, and view_holds_target tests
 * whether the target with its margin fits that window.
 */
#include "api/helpers/plan_extent.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

// Booleans count as 1 or 0, so true passes as a coordinate. Text, null, lists and mappings give
// nothing, which the callers turn into errors.
std::optional<double> number_of(const json::value& value) {
    switch (value.kind()) {
        case json::kind::int64:
            return static_cast<double>(value.get_int64());
        case json::kind::uint64:
            return static_cast<double>(value.get_uint64());
        case json::kind::double_:
            return value.get_double();
        case json::kind::bool_:
            return value.get_bool() ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

std::optional<Box4> read_bounding_box(const json::value& bounding_box) {
    if (bounding_box.is_null()) {
        return std::nullopt;
    }
    const auto* values = bounding_box.if_array();
    if (values == nullptr) {
        throw host::InvalidArgument("bounding_box must be a sequence of four numbers, not " +
                                    host::text_form(bounding_box));
    }
    // An empty list means no box, the same as null, so the target's own bounds are used.
    if (values->empty()) {
        return std::nullopt;
    }
    if (values->size() > 4) {
        throw host::InvalidArgument("too many values to unpack (expected 4)");
    }
    if (values->size() < 4) {
        throw host::InvalidArgument("not enough values to unpack (expected 4, got " +
                                    std::to_string(values->size()) + ")");
    }
    Box4 box{};
    // The first value that is not a number stops the loop and is named in the error.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = number_of((*values)[i]);
        if (!number) {
            throw host::InvalidArgument("bounding_box values must be numbers, not " +
                                        host::quoted_text_form(host::text_form((*values)[i])));
        }
        box[i] = *number;
    }
    return box;
}

bool is_degrees_box(const Box4& box) {
    // Example: a first corner of (30.1, -1.9) reads as degrees, while a projected corner with x =
    // 3300000 fails the first test.
    return std::fabs(box[0]) <= 180 && std::fabs(box[1]) <= 90;
}

PlanExtent extent_of_box(const Box4& box) {
    // Example: (0, 0, 100, 40) gives width 100, height 40 and centre (50, 20).
    return {box[2] - box[0], box[3] - box[1], (box[0] + box[2]) / 2, (box[1] + box[3]) / 2};
}

PlanExtent extent_of_target(const Box4& bounds, PlanPoint centroid) {
    return {(bounds[2] - bounds[0]) + 2 * target_margin_m,
            (bounds[3] - bounds[1]) + 2 * target_margin_m, centroid.x, centroid.y};
}

PlanExtent extent_holding_target(const Box4& bounds, PlanPoint centroid) {
    // Example: bounds x 0..100 with the centroid at x = 30 give a half width of max(30, 70) = 70,
    // so the width is 140 + 30 = 170, covering -55..115.
    const double half_w = std::max(centroid.x - bounds[0], bounds[2] - centroid.x);
    const double half_h = std::max(centroid.y - bounds[1], bounds[3] - centroid.y);
    return {2 * half_w + 2 * target_margin_m, 2 * half_h + 2 * target_margin_m, centroid.x,
            centroid.y};
}

PlanView view_at_scale(const PlanExtent& extent, std::int64_t scale, double max_width_mm,
                       double max_height_mm) {
    // The window depends only on the sheet and the scale. Example: 180 mm at 1:500 covers 90 m of
    // ground, centred on the extent.
    const double view_w_m = max_width_mm * static_cast<double>(scale) / 1000;
    const double view_h_m = max_height_mm * static_cast<double>(scale) / 1000;
    PlanView view;
    view.scale = scale;
    view.xlim = {extent.center_x - view_w_m / 2, extent.center_x + view_w_m / 2};
    view.ylim = {extent.center_y - view_h_m / 2, extent.center_y + view_h_m / 2};
    // At 25.4 mm to the inch, the figure is always the full sheet size, whatever the scale.
    view.fig_w_in = max_width_mm / 25.4;
    view.fig_h_in = max_height_mm / 25.4;
    return view;
}

bool view_holds_target(const PlanView& view, const Box4& bounds) {
    // The comparisons are inclusive, so a window that just touches the widened bounds still holds
    // the target.
    return view.xlim.first <= bounds[0] - target_margin_m &&
           view.xlim.second >= bounds[2] + target_margin_m &&
           view.ylim.first <= bounds[1] - target_margin_m &&
           view.ylim.second >= bounds[3] + target_margin_m;
}

}  // namespace korvu::plots
