/*
 * Works out where a leg's bearing and length texts go and formats those texts from a beacon
 * record. lay_out_leg is pure geometry on projected points, while the text functions read
 * bearing_deg_to_next, bearing_min_to_next and distance_to_next from the leg's first beacon. When
 * a leg is too short to annotate, leg_schedule_row turns the same fields, with both beacon names,
 * into a schedule row instead.
 */
#include "api/helpers/leg_annotations.hpp"

#include <charconv>

#include <boost/json.hpp>

#include "api/helpers/plot_records.hpp"
#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

LegLayout lay_out_leg(PlanPoint from, PlanPoint to, PlanPoint centroid, std::int64_t scale) {
    LegLayout leg;
    const PlanPoint mid = (from + to) / 2;
    const PlanPoint line_vec = to - from;
    leg.line_len = length(line_vec);
    // Precondition: from and to differ, as the beacon pass checks before calling, since the length
    // is the divisor here.
    const PlanPoint line_unit = line_vec / leg.line_len;

    leg.line_angle = direction_degrees(line_unit);
    // Text along a leg pointing left is turned by 180 so it reads left to right, and is_reversed
    // records the turn; unlike label_rotation, exactly 270 and -270 are turned here too.
    if ((90 < leg.line_angle && leg.line_angle <= 270) ||
        (-270 <= leg.line_angle && leg.line_angle < -90)) {
        leg.line_angle += 180;
        leg.is_reversed = true;
    }

    PlanPoint perp{-line_unit.y, line_unit.x};
    const PlanPoint mid_to_cent = centroid - mid;
    // Afterwards perp points away from the centroid, so the bearing texts (plus perp) sit on the
    // outer side and the distance text (minus perp) on the centroid side.
    if (dot(perp, mid_to_cent) > 0) {
        perp = -perp;
    }

    const double offset_dist = paper_mm_to_metres(scale, 2);
    const double min_len_for_label = paper_mm_to_metres(scale, 15);
    leg.distance_anchor = mid - perp * offset_dist;
    // A leg exactly 15 mm long on paper is not annotated and goes to the schedule; only longer
    // legs get texts.
    leg.annotated = leg.line_len > min_len_for_label;

    // Both quarter points are measured from the leg's first beacon.
    const PlanPoint p1 = from + line_unit * (leg.line_len * 0.25);
    const PlanPoint p2 = from + line_unit * (leg.line_len * 0.75);
    const PlanPoint p1_off = p1 + perp * offset_dist;
    const PlanPoint p2_off = p2 + perp * offset_dist;
    // When the text is turned, the quarter points swap so that degrees still come before minutes
    // when read left to right.
    leg.degrees_anchor = leg.is_reversed ? p2_off : p1_off;
    leg.minutes_anchor = leg.is_reversed ? p1_off : p2_off;
    return leg;
}

namespace {

std::string fixed_two(double value) {
    char buf[400];  // the largest double has 309 digits before the point
    // Fixed notation with exactly two decimals, for example 3.5 gives 3.50.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

std::string text_or_empty(const json::value& beacon, std::string_view key) {
    const auto* value = find_field(beacon, key);
    return value == nullptr ? std::string() : host::text_form(*value);
}

}  // namespace

std::string format_distance(const json::value& distance) {
    switch (distance.kind()) {
        case json::kind::int64:
            // Integers are written without a conversion to double, so large values keep every
            // digit: 7 becomes 7.00.
            return std::to_string(distance.get_int64()) + ".00";
        case json::kind::uint64:
            return std::to_string(distance.get_uint64()) + ".00";
        case json::kind::bool_:
            return distance.get_bool() ? "1.00" : "0.00";
        case json::kind::double_:
            return fixed_two(distance.get_double());
        case json::kind::null:
            // A null distance keeps its text form, and distance_label then adds no unit to it.
            return host::text_form(distance);
        default:
            throw host::InvalidValue(
                "distance must be a number to be written with two "
                "decimals, not " +
                host::quoted_text_form(host::text_form(distance)));
    }
}

std::string degrees_text(const json::value& beacon) {
    return text_or_empty(beacon, "bearing_deg_to_next");
}

std::string minutes_text(const json::value& beacon) {
    return text_or_empty(beacon, "bearing_min_to_next");
}

namespace {

const json::value& distance_of(const json::value& beacon) {
    // A missing distance field counts as 0 and prints as 0.00m, while a null field stays null.
    static const json::value zero = 0;
    const auto* value = find_field(beacon, "distance_to_next");
    return value == nullptr ? zero : *value;
}

json::value name_or_question_mark(const json::value& beacon) {
    const auto* value = find_field(beacon, "beacon_name");
    // A beacon without the field shows as ?, while a null name passes through as null.
    return value == nullptr ? json::value("?") : *value;
}

}  // namespace

std::string distance_label(const json::value& beacon) {
    const json::value& distance = distance_of(beacon);
    const std::string text = format_distance(distance);
    return distance.is_null() ? text : text + "m";  // an unknown length carries no unit
}

json::object leg_schedule_row(const json::value& beacon, const json::value& next_beacon) {
    const std::string deg_str = degrees_text(beacon);
    const std::string min_str = minutes_text(beacon);
    std::string distance = format_distance(distance_of(beacon));
    return make_schedule_row(name_or_question_mark(beacon), name_or_question_mark(next_beacon),
                             deg_str + " " + min_str, std::move(distance));
}

}  // namespace korvu::plots
