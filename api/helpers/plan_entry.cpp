// Entry stage of the plan drawing: start log line, target selection and the
// projected geometries of the target, its neighbours and the roads.
#include <boost/json.hpp>

#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plot_records.hpp"
#include "api/helpers/plot_selection.hpp"
#include "api/helpers/projection.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

const Plots& module_of(const plan_context& ctx) {
    if (ctx.module == nullptr) {
        throw host::LoadError("the plots module is not loaded");
    }
    return *ctx.module;
}

geos::Geometry projected_geometry_of(const Plots& module, const json::value& record) {
    const geos::Geometry built = geos::from_geojson(json::serialize(field(record, "geometry")));
    return project_geometry(module, built.get());
}

void build_parcel_geometries(plan_context& ctx, const json::array& parcel_data,
                             const json::value& selected_parcel_number,
                             const json::value& road_data, const std::string& columnname) {
    const Plots& module = module_of(ctx);
    module.logger.info("Generating plot for " + columnname + "=" +
                       host::text_form(selected_parcel_number));

    const json::value& target = select_target(parcel_data, selected_parcel_number, columnname);
    ctx.target_parcel_data = &target;
    ctx.target_geom = projected_geometry_of(module, target);

    // Every other record, before or after the target, in input order; a
    // second record with the selected identifier is neither target nor neighbour.
    for (const auto& record : parcel_data) {
        if (!is_selected(record, selected_parcel_number, columnname)) {
            ctx.neighbor_geoms.push_back(projected_geometry_of(module, record));
        }
    }

    if (road_data.is_null()) {
        return;
    }
    const auto* roads = road_data.if_array();
    if (roads == nullptr) {
        throw host::InvalidArgument("road_data must be a list of road records or None, not " +
                                    host::text_form(road_data));
    }
    for (const auto& road : *roads) {
        ctx.road_geoms.push_back(projected_geometry_of(module, road));
    }
}

}  // namespace korvu::plots
