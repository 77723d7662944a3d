// The beacon pass of the plan drawing: each beacon of the target gets its mark
// and, unless its corner is degenerate or it has no name, its name beside the
// corner outside the plot; then its leg, unless the next beacon lies on the
// same point, gets its bearing and length texts or its schedule row.
#include <boost/json.hpp>

#include "api/helpers/beacon_labels.hpp"
#include "api/helpers/leg_annotations.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plot_records.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;
namespace canvas = host::canvas;

namespace {

// The beacon's projected position. Read afresh for the beacon, its next and
// its previous one in every step, so each record's point is built three times.
PlanPoint beacon_position(const Plots& module, const json::value& beacon) {
    const geos::Geometry projected = projected_geometry_of(module, beacon);
    return {geos::point_x(projected.get()), geos::point_y(projected.get())};
}

// The name to label the beacon with, or nothing for a beacon stored without one.
const json::string* beacon_name_text(const json::value& beacon) {
    const json::value& name = field(beacon, "beacon_name");
    if (name.is_null()) {
        return nullptr;
    }
    if (const auto* text = name.if_string()) {
        return text;
    }
    throw host::InvalidValue("beacon_name must be a text to be labelled, not " +
                             host::quoted_text_form(host::text_form(name)));
}

canvas::TextStyle centred_text(double fontsize, canvas::FontWeight weight, double rotation) {
    return {.fontsize = fontsize,
            .weight = weight,
            .ha = canvas::HAlign::center,
            .va = canvas::VAlign::center,
            .rotation = rotation,
            .rotation_mode = canvas::RotationMode::anchor,
            .zorder = 7};
}

canvas::Point at(PlanPoint p) {
    return {p.x, p.y};
}

void draw_leg(plan_context& ctx, const json::value& beacon, const json::value& next_beacon,
              PlanPoint from, PlanPoint to) {
    const LegLayout leg = lay_out_leg(from, to, ctx.centroid, ctx.scale);
    if (!leg.annotated) {
        ctx.schedule.push_back(leg_schedule_row(beacon, next_beacon));
        return;
    }
    const double size = ctx.fontsize - 1;
    const auto normal = centred_text(size, canvas::FontWeight::normal, leg.line_angle);
    ctx.ax->text(at(leg.degrees_anchor), degrees_text(beacon), normal);
    ctx.ax->text(at(leg.minutes_anchor), minutes_text(beacon), normal);
    ctx.ax->text(at(leg.distance_anchor), distance_label(beacon),
                 centred_text(size, canvas::FontWeight::bold, leg.line_angle));
}

}  // namespace

void draw_beacons_and_legs(plan_context& ctx) {
    ctx.fontsize = font_size_for_scale(ctx.scale);
    static const json::array no_beacons;
    const auto* boundary = find_field(*ctx.target_parcel_data, "boundary");
    if (boundary != nullptr && !boundary->is_array()) {
        throw host::InvalidValue("boundary must be a list of beacon records, not " +
                                 host::text_form(*boundary));
    }
    const json::array& beacons = boundary != nullptr ? boundary->get_array() : no_beacons;

    const geos::Geometry centroid = geos::centroid(ctx.target_geom.get());
    ctx.centroid = {geos::point_x(centroid.get()), geos::point_y(centroid.get())};
    ctx.schedule.clear();

    const Plots& module = module_of(ctx);
    const canvas::MarkerStyle mark{.color = "black", .size = 3, .zorder = 6};
    const std::size_t n = beacons.size();
    for (std::size_t i = 0; i < n; ++i) {
        const json::value& beacon = beacons[i];
        const json::value& next_beacon = beacons[(i + 1) % n];
        const json::value& prev_beacon = beacons[(i + n - 1) % n];

        const PlanPoint b = beacon_position(module, beacon);
        const PlanPoint nb = beacon_position(module, next_beacon);
        ctx.ax->marker(at(b), mark);
        const PlanPoint pb = beacon_position(module, prev_beacon);

        // A degenerate corner has no bisector to put the name on; its leg is
        // still drawn unless it has no length.
        if (const auto bisector = corner_bisector(b, pb, nb)) {
            if (const json::string* name = beacon_name_text(beacon)) {
                const double offset_m = label_offset_m(code_points(*name), ctx.scale);
                const NameLabel label = place_name_label(b, *bisector, offset_m, [&](PlanPoint p) {
                    const geos::Geometry label_point = geos::make_point(p.x, p.y);
                    return geos::contains(ctx.target_geom.get(), label_point.get());
                });
                ctx.ax->text(at(label.anchor), std::string(*name),
                             centred_text(ctx.fontsize, canvas::FontWeight::bold, label.rotation));
            }
        }
        if (length(nb - b) != 0) {
            draw_leg(ctx, beacon, next_beacon, b, nb);
        }
    }
}

}  // namespace korvu::plots
