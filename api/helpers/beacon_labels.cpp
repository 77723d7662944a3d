/*
 * Pure plan arithmetic for beacon name labels: a font size from the scale, the unit bisector of a
 * corner, an offset distance from the name's length, and the final anchor and rotation. The beacon
 * pass calls corner_bisector first, then label_offset_m with code_points of the name, then
 * place_name_label, which uses label_rotation; no state is kept between calls.
 */
#include "api/helpers/beacon_labels.hpp"

namespace korvu::plots {

int font_size_for_scale(std::int64_t scale) {
    constexpr int base_fontsize = 10;
    const int font_scale_adj = scale < 2000 ? 0 : (scale < 5000 ? 1 : 2);
    return base_fontsize - font_scale_adj;
}

std::optional<PlanPoint> corner_bisector(PlanPoint beacon, PlanPoint previous, PlanPoint next) {
    const PlanPoint vec_prev = previous - beacon;
    const PlanPoint vec_next = next - beacon;
    const double norm_prev = length(vec_prev);
    const double norm_next = length(vec_next);
    if (norm_prev == 0 || norm_next == 0) {
        return std::nullopt;
    }
    const PlanPoint u_prev = vec_prev / norm_prev;
    const PlanPoint u_next = vec_next / norm_next;
    // The sum of the two unit vectors points between the legs; for u_prev (1,0) and u_next (0,1)
    // it is (1,1), normalised to about (0.707, 0.707).
    PlanPoint bisector = u_prev + u_next;
    // The test is for exact zero: a nearly straight corner keeps a short sum, which the final
    // division still normalises.
    if (length(bisector) == 0) {
        bisector = {-u_next.y, u_next.x};
    }
    return bisector / length(bisector);
}

double label_offset_m(std::size_t name_chars, std::int64_t scale) {
    constexpr double base_offset = 6;
    // Example: a 7-character name adds (7 - 4) * 1.5 = 4.5 mm, so 10.5 mm of paper in all; shorter
    // names give a negative extra, clamped to 0.
    const double extra = (static_cast<double>(name_chars) - 4) * 1.5;
    const double extra_offset = extra > 0 ? extra : 0;
    return paper_mm_to_metres(scale, base_offset + extra_offset);
}

double label_rotation(PlanPoint direction) {
    double angle = direction_degrees(direction);
    // Example: a direction of 135 becomes 315, so the text still reads left to right, while 45 is
    // kept.
    if ((90 < angle && angle < 270) || (-270 < angle && angle < -90)) {
        angle += 180;
    }
    return angle;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Count every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++count;
        }
    }
    return count;
}

NameLabel place_name_label(PlanPoint beacon, PlanPoint bisector, double offset_m,
                           const std::function<bool(PlanPoint)>& inside_plot) {
    PlanPoint anchor = beacon + bisector * offset_m;
    if (inside_plot(anchor)) {
        bisector = -bisector;
        anchor = beacon + bisector * offset_m;
    }
    return {anchor, label_rotation(bisector)};
}

}  // namespace korvu::plots
