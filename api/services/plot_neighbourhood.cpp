/*
 * Reads a plot's surroundings into the JSON plot_data that the drawing uses. get_plot_with_nearby
 * loads the reference plot, then selects the plots and the nearest roads around its geometry,
 * which is sent as WKB. It passes those plots to get_plot_details, which reads each plot's
 * boundary legs and, for each leg, its starting beacon. Every statement runs on the caller's
 * session, one after another through co_await. A neighbourhood of p plots with n legs in all
 * therefore costs three statements, plus p, plus n. Small helpers turn stored values and
 * geometries into bind parameters and GeoJSON, using null for anything absent.
 */
#include "api/services/plot_neighbourhood.hpp"

#include <string>

#include <boost/json.hpp>

#include "api/helpers/plot_records.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plancraft {
namespace json = boost::json;
using host::Selection;

namespace {

// A stored value (an id, say) as a bind parameter.
host::Value bind_value(const json::value& v) {
    // Integers, doubles, booleans and strings keep their kind; arrays, objects and null bind as
    // null.
    switch (v.kind()) {
        case json::kind::int64:
            return host::Value(static_cast<long long>(v.get_int64()));
        case json::kind::uint64:
            return host::Value(static_cast<long long>(v.get_uint64()));
        case json::kind::double_:
            return host::Value(v.get_double());
        case json::kind::bool_:
            return host::Value(v.get_bool());
        case json::kind::string:
            return host::Value(std::string(v.get_string()));
        default:
            return host::Value(nullptr);
    }
}

// The reference geometry goes back to the server as a bound WKB value.
host::Value bind_geometry(const host::Geometry& geometry) {
    // A plot without geometry binds a null reference instead of failing in wkb().
    if (!geometry) {
        return host::Value(nullptr);
    }
    return host::Value(host::Bytes{geometry.wkb()});
}

json::value geojson_or_null(const host::Geometry& geometry) {
    if (!geometry) {
        return nullptr;
    }
    return geometry.to_geojson();
}

// Stored WKB carries no SRID, so 3857 is given here, which makes :distance count in that system's
// metres.
std::string within_reference(const host::TableModel& model) {
    return "ST_DWithin(" + std::string(model.column("geometry")) +
           ", ST_GeomFromWKB(:reference, 3857), :distance)";
}

}  // namespace

boost::asio::awaitable<json::object> get_plot_with_nearby(
    host::AsyncBaseRepository<host::PLOT>& plot_repository, host::Session& db,
    std::int64_t plot_id) {
    std::optional<host::PLOT> reference_plot = co_await plot_repository.get_by_id(plot_id);
    // An unknown id returns at once with no plots and null roads, so no neighbour, road or
    // boundary statement runs.
    if (!reference_plot) {
        co_return plots::make_plot_data({}, nullptr);
    }

    // A fixed order, so that a plan does not change with the table's physical
    // order (neighbours that touch overlap each other's outline).
    Selection plots_query;
    plots_query.where = within_reference(host::PLOT::model());
    plots_query.order_by = std::string(host::PLOT::model().column("id"));
    // Each Selection carries its own parameters, so the reference geometry is bound again for the
    // road query.
    plots_query.params = {{"reference", bind_geometry(reference_plot->geometry)},
                          {"distance", buffer_distance}};
    // The reference plot lies within any distance of itself, so it is among these rows.
    std::vector<host::PLOT> plots = co_await host::select_rows<host::PLOT>(db, plots_query);

    Selection road_query;
    road_query.where = within_reference(host::ROAD::model());
    // Roads at one distance in id order: which three are taken must not
    // depend on the table's physical order.
    road_query.order_by = "ST_Distance(ST_GeomFromWKB(:reference, 3857), " +
                          std::string(host::ROAD::model().column("geometry")) + "), " +
                          std::string(host::ROAD::model().column("id"));
    road_query.params = {{"reference", bind_geometry(reference_plot->geometry)},
                         {"distance", buffer_distance}};
    // The rows are ordered by distance and then by id, so ties are settled by id. For roads at 10,
    // 10, 20 and 30 m, the two at 10 m come in id order, then the one at 20 m.
    road_query.limit = 3;
    std::vector<host::ROAD> closest_road = co_await host::select_rows<host::ROAD>(db, road_query);

    json::array plot_details = co_await get_plot_details(plots, db);

    // When no road is near, roads stays null rather than an empty array.
    json::value road_details = nullptr;
    if (!closest_road.empty()) {
        json::array roads;
        for (const auto& road : closest_road) {
            roads.push_back(
                plots::make_road_record(road.road_name, geojson_or_null(road.geometry)));
        }
        road_details = std::move(roads);
    }
    co_return plots::make_plot_data(std::move(plot_details), std::move(road_details));
}

boost::asio::awaitable<json::array> get_plot_details(const std::vector<host::PLOT>& plots,
                                                     host::Session& db) {
    json::array data;
    for (const auto& plot : plots) {
        json::value geom = geojson_or_null(plot.geometry);

        // The legs form a ring in the order they were stored, which is their
        // id order; the table's physical order changes when a row is rewritten.
        Selection boundary_query;
        // Each plot reads its own legs, one statement per plot.
        boundary_query.where = std::string(host::BOUNDARY::model().column("plotid")) + " = :plotid";
        boundary_query.params = {{"plotid", bind_value(plot.id)}};
        boundary_query.order_by = std::string(host::BOUNDARY::model().column("id"));
        std::vector<host::BOUNDARY> legs =
            co_await host::select_rows<host::BOUNDARY>(db, boundary_query);

        json::array boundary_data;
        for (const auto& leg : legs) {
            Selection beacon_query;
            beacon_query.where = std::string(host::BEACON::model().column("id")) + " = :id";
            // Only a leg's first beacon is read; it goes out with the leg's length and bearing in
            // degrees and minutes.
            beacon_query.params = {{"id", bind_value(leg.beacon1id)}};
            std::vector<host::BEACON> beacons =
                co_await host::select_rows<host::BEACON>(db, beacon_query);
            // A missing beacon fails the whole neighbourhood instead of leaving a gap in the
            // plot's outline.
            if (beacons.empty()) {
                throw host::Error("Beacon " + host::text_form(leg.beacon1id) +
                                  " of a boundary leg of plot " + host::text_form(plot.id) +
                                  " does not exist");
            }
            const host::BEACON& beacon = beacons.front();
            boundary_data.push_back(plots::make_beacon_record(
                beacon.id, beacon.beacon_no, geojson_or_null(beacon.geometry), leg.length,
                leg.angledeg, leg.anglemin));
        }

        // The record's name comes from plot_no, and its area comes from area_system.
        data.push_back(plots::make_plot_record({
            .id = plot.id,
            .name = plot.plot_no,
            .area = plot.area_system,
            .file_no = plot.file_no,
            .geometry = std::move(geom),
            .boundary = std::move(boundary_data),
            .surveyed_by = plot.surveyed_by,
            .address = plot.address,
            .plan_layout_no = plot.plan_layout_no,
        }));
    }
    co_return data;
}

}  // namespace korvu::plancraft
