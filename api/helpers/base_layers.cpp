// Sheet and base layers of the plan drawing: roads cut to the clipping
// rectangle (dashed), neighbours that meet it (grey) and the target (pink
// with a heavy red outline).
#include <string>
#include <vector>

#include "api/helpers/plan_stages.hpp"

namespace korvu::plots {
namespace canvas = host::canvas;

namespace {

constexpr double sheet_dpi = 300;

// Styles are built on use: colours parse their names, which must not run
// during static initialisation.
canvas::LineStyleSpec road_style(double zorder) {
    return {.color = "black",
            .linewidth = 0.8,
            .linestyle = canvas::LineStyle::dashed,
            .zorder = zorder};
}
constexpr double road_line_zorder = 1;
constexpr double road_polygon_zorder = 2;

canvas::FillStyle neighbour_style() {
    return {.facecolor = "#e0e0e0", .edgecolor = "#666666", .linewidth = 0.5, .zorder = 3};
}

canvas::FillStyle target_style() {
    return {.facecolor = canvas::Color(1, 0.85, 0.85, 1),
            .edgecolor = "red",
            .linewidth = 2.5,
            .zorder = 5};
}

std::vector<canvas::Point> points_of(const GEOSGeometry* line) {
    std::vector<canvas::Point> points;
    for (const auto& c : geos::coordinates(line)) {
        points.push_back({c.x, c.y});
    }
    return points;
}

geos::Geometry rectangle(double minx, double miny, double maxx, double maxy) {
    return geos::make_polygon({{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}});
}

// The exterior ring of each polygon of a plot, a polygon or a multi-polygon,
// member by member in order; holes are not drawn.
std::vector<std::vector<canvas::Point>> outlines_of(const GEOSGeometry* plot, const char* what) {
    const std::string type = geos::type_name(plot);
    std::vector<std::vector<canvas::Point>> outlines;
    if (type == "Polygon") {
        outlines.push_back(points_of(geos::exterior_ring(plot)));
    } else if (type == "MultiPolygon") {
        for (int i = 0; i < geos::num_geometries(plot); ++i) {
            outlines.push_back(points_of(geos::exterior_ring(geos::geometry_n(plot, i))));
        }
    } else {
        throw host::InvalidArgument(std::string(what) +
                                    " geometry must be a Polygon or a MultiPolygon, not " + type);
    }
    return outlines;
}

// Each polygon of a plot filled and outlined on its own, as a single polygon is.
void fill_plot(canvas::Axes& ax, const GEOSGeometry* plot, const char* what,
               const canvas::FillStyle& style) {
    for (auto& outline : outlines_of(plot, what)) {
        ax.fill(std::move(outline), style);
    }
}

void plot_road_element(canvas::Axes& ax, const GEOSGeometry* geom) {
    const std::string type = geos::type_name(geom);
    if (type == "Polygon") {
        ax.plot(points_of(geos::exterior_ring(geom)), road_style(road_polygon_zorder));
    } else if (type == "MultiPolygon" || type == "GeometryCollection") {
        for (int i = 0; i < geos::num_geometries(geom); ++i) {
            plot_road_element(ax, geos::geometry_n(geom, i));
        }
    } else if (type == "MultiLineString") {
        for (int i = 0; i < geos::num_geometries(geom); ++i) {
            ax.plot(points_of(geos::geometry_n(geom, i)), road_style(road_line_zorder));
        }
    } else if (type == "LineString") {
        ax.plot(points_of(geom), road_style(road_line_zorder));
    }
    // Points and anything else are not drawn.
}

}  // namespace

void draw_base_layers(plan_context& ctx) {
    ctx.fig.emplace(ctx.fig_w_in, ctx.fig_h_in, sheet_dpi);
    canvas::Axes& ax = ctx.fig->add_axes({0, 0, 1, 1});
    ctx.ax = &ax;
    ax.set_aspect_equal();
    ax.set_xlim(ctx.xlim.first, ctx.xlim.second);
    ax.set_ylim(ctx.ylim.first, ctx.ylim.second);
    ax.set_axis_off();

    const geos::Geometry viewport_poly =
        rectangle(ctx.xlim.first, ctx.ylim.first, ctx.xlim.second, ctx.ylim.second);
    // With a bounding box, roads end and neighbours are tested at the box itself.
    const geos::Geometry clipping_poly =
        ctx.has_bounding_box
            ? rectangle(ctx.center_x - ctx.survey_w / 2, ctx.center_y - ctx.survey_h / 2,
                        ctx.center_x + ctx.survey_w / 2, ctx.center_y + ctx.survey_h / 2)
            : viewport_poly.clone();

    for (const auto& r_geom : ctx.road_geoms) {
        const geos::Geometry clipped = geos::intersection(r_geom.get(), clipping_poly.get());
        if (!geos::is_empty(clipped.get())) {
            plot_road_element(ax, clipped.get());
        }
    }

    for (const auto& n_geom : ctx.neighbor_geoms) {
        if (geos::intersects(n_geom.get(), clipping_poly.get())) {
            fill_plot(ax, n_geom.get(), "a neighbouring plot's", neighbour_style());
        }
    }

    fill_plot(ax, ctx.target_geom.get(), "the target plot's", target_style());
}

}  // namespace korvu::plots
