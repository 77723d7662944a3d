/*
 * Runs the plan drawing as a fixed sequence of stages over one plan_context: geometries are built,
 * extent and scale fixed, base layers, beacons with legs, and labels with furniture drawn, then
 * the sheet rendered. Each stage reads what the earlier ones stored in the context, so the order
 * cannot change. bound_generate_plot wraps the same call in a std::function that holds the module.
 */
#include "api/helpers/generate_plot.hpp"

#include <boost/json.hpp>

#include "api/helpers/plan_stages.hpp"

namespace korvu::plots {
namespace json = boost::json;

plot_output generate_plot(const Plots& module, const json::array& parcel_data,
                          const json::value& selected_parcel_number, const json::value& road_data,
                          const std::string& columnname, const json::value& bounding_box,
                          const json::value& max_width_mm, const json::value& max_height_mm) {
    // The context owns the figure: whichever stage fails, leaving this scope
    // releases it, so no figure of a call outlives the call.
    plan_context ctx;
    ctx.module = &module;
    build_parcel_geometries(ctx, parcel_data, selected_parcel_number, road_data, columnname);
    fix_extent_and_scale(ctx, bounding_box, max_width_mm, max_height_mm);
    draw_base_layers(ctx);
    draw_beacons_and_legs(ctx);
    draw_plot_labels_and_furniture(ctx);
    std::string image64 = render_sheet(ctx);
    // The schedule filled by draw_beacons_and_legs is moved out, as the context is destroyed on
    // return.
    return {std::move(image64), {max_width_mm, max_height_mm}, ctx.scale, std::move(ctx.schedule)};
}

GeneratePlotFn bound_generate_plot(std::shared_ptr<const Plots> module) {
    return [module = std::move(module)](
               const json::array& parcel_data, const json::value& selected_parcel_number,
               const json::value& road_data, const std::string& columnname,
               const json::value& bounding_box, const json::value& max_width_mm,
               const json::value& max_height_mm) {
        return generate_plot(*module, parcel_data, selected_parcel_number, road_data, columnname,
                             bounding_box, max_width_mm, max_height_mm);
    };
}

}  // namespace korvu::plots
