// Extent and scale stage of the plan drawing.
#include <cmath>
#include <iostream>

#include <boost/json.hpp>

#include "api/helpers/plan_extent.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/proj.hpp"
#include "api/helpers/recommended_scale.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

namespace {

double sheet_length(const json::value& value, const char* name) {
    const auto number = number_of(value);
    if (!number) {
        throw host::InvalidArgument(std::string(name) + " must be a number of millimetres, not " +
                                    host::quoted_text_form(host::text_form(value)));
    }
    return *number;
}

// Converts a box in degrees to the plotting system, corner by corner.
Box4 box_to_plotting_crs(const Plots& module, const Box4& box) {
    const proj::Crs& dst_crs = module.DST_CRS;
    module.logger.info("Transforming bounding box from WGS84 to " + dst_crs.name());
    // The poles have no image in Web Mercator (PROJ answers a huge finite
    // northing that would give a scale of about 1:10^9): refuse them.
    for (const double latitude : {box[1], box[3]}) {
        if (std::fabs(latitude) >= 90) {
            throw host::InvalidArgument(
                "bounding box latitudes must lie between -90 and 90 degrees, exclusive, not " +
                host::text_form(latitude));
        }
    }
    const proj::Transformer wgs84_transformer("EPSG:4326", dst_crs);
    const auto [minx, miny] = wgs84_transformer.forward(box[0], box[1]);
    const auto [maxx, maxy] = wgs84_transformer.forward(box[2], box[3]);
    return {minx, miny, maxx, maxy};
}

}  // namespace

void fix_extent_and_scale(plan_context& ctx, const json::value& bounding_box,
                          const json::value& max_width_mm, const json::value& max_height_mm) {
    const double width_mm = sheet_length(max_width_mm, "max_width_mm");
    const double height_mm = sheet_length(max_height_mm, "max_height_mm");

    // An empty target has neither bounds nor a centroid to draw around.
    if (geos::is_empty(ctx.target_geom.get())) {
        throw host::InvalidArgument("the target plot has an empty geometry");
    }

    PlanExtent extent;
    std::optional<Box4> target_bounds;
    PlanPoint target_centroid;
    if (const auto box = read_bounding_box(bounding_box)) {
        ctx.has_bounding_box = true;
        extent =
            extent_of_box(is_degrees_box(*box) ? box_to_plotting_crs(module_of(ctx), *box) : *box);
    } else {
        const auto b = geos::bounds(ctx.target_geom.get());
        const geos::Geometry centroid = geos::centroid(ctx.target_geom.get());
        target_bounds = Box4{b.minx, b.miny, b.maxx, b.maxy};
        target_centroid = {geos::point_x(centroid.get()), geos::point_y(centroid.get())};
        extent = extent_of_target(*target_bounds, target_centroid);
    }
    const auto view_of = [&](const PlanExtent& fitted) {
        return view_at_scale(
            fitted, get_recommended_scale(fitted.survey_w, fitted.survey_h, width_mm, height_mm),
            width_mm, height_mm);
    };
    PlanView view = view_of(extent);
    // Centred on an off-centre centroid, the view may cut the target off:
    // then fit the extent that holds it on both sides of the centroid.
    if (target_bounds && !view_holds_target(view, *target_bounds)) {
        extent = extent_holding_target(*target_bounds, target_centroid);
        view = view_of(extent);
    }
    ctx.survey_w = extent.survey_w;
    ctx.survey_h = extent.survey_h;
    ctx.center_x = extent.center_x;
    ctx.center_y = extent.center_y;

    ctx.scale = view.scale;
    std::cout << ctx.scale << '\n' << std::flush;

    ctx.xlim = view.xlim;
    ctx.ylim = view.ylim;
    ctx.fig_w_in = view.fig_w_in;
    ctx.fig_h_in = view.fig_h_in;
}

}  // namespace korvu::plots
