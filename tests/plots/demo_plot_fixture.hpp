#pragma once
// A neighbourhood like the demo cadastre's: 25 x 35 m plots in a block, each
// ring clockwise from its south-west corner, bearings and lengths taken from
// the corners; the target (id 42) has an extra beacon 4 m from its south-east
// corner, so one short leg goes to the schedule. Roads run on the centre lines
// 10 m off the block.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "api/helpers/plot_records.hpp"

namespace korvu::plots::testing {

inline constexpr double origin_x = 833700.0;
inline constexpr double origin_y = 1012700.0;

struct corner {
    std::string name;
    double x;
    double y;
};

inline boost::json::value point_mapping(double x, double y) {
    return boost::json::object{{"type", "Point"}, {"coordinates", boost::json::array{x, y}}};
}

inline boost::json::value polygon_mapping(const std::vector<corner>& ring) {
    boost::json::array coords;
    for (const auto& c : ring) {
        coords.push_back(boost::json::array{c.x, c.y});
    }
    coords.push_back(boost::json::array{ring.front().x, ring.front().y});
    return boost::json::object{{"type", "Polygon"}, {"coordinates", boost::json::array{coords}}};
}

inline boost::json::value line_mapping(double x0, double y0, double x1, double y1) {
    return boost::json::object{{"type", "LineString"},
                               {"coordinates", boost::json::array{boost::json::array{x0, y0},
                                                                  boost::json::array{x1, y1}}}};
}

// Beacon records of a ring: whole-circle bearing from grid north in degrees
// and minutes, length rounded to centimetres, as the survey stores them.
inline boost::json::array boundary_of(const std::vector<corner>& ring, std::int64_t first_id) {
    boost::json::array beacons;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const corner& a = ring[i];
        const corner& b = ring[(i + 1) % ring.size()];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const auto minutes =
            static_cast<std::int64_t>(
                std::lround(std::atan2(dx, dy) * 180 / std::numbers::pi * 60) + 21600) %
            21600;
        const double length = std::round(std::hypot(dx, dy) * 100) / 100;
        beacons.push_back(make_beacon_record(first_id + static_cast<std::int64_t>(i),
                                             boost::json::string(a.name), point_mapping(a.x, a.y),
                                             length, minutes / 60, minutes % 60));
    }
    return beacons;
}

// A plot of the block at column `col`, row `row` (25 x 35 m each).
inline std::vector<corner> block_ring(int col, int row, int first_beacon) {
    const double x0 = origin_x + col * 25.0;
    const double y0 = origin_y + row * 35.0;
    const auto name = [&](int k) { return "PB " + std::to_string(first_beacon + k); };
    return {{name(0), x0, y0},
            {name(1), x0 + 0.4, y0 + 35.0},
            {name(2), x0 + 25.0, y0 + 35.3},
            {name(3), x0 + 25.0, y0}};
}

inline boost::json::object plot_of(std::int64_t id, const std::string& plot_no,
                                   const std::vector<corner>& ring, double area) {
    return make_plot_record({.id = id,
                             .name = boost::json::string(plot_no),
                             .area = area,
                             .file_no = boost::json::string("KLR/2001/" + std::to_string(id)),
                             .geometry = polygon_mapping(ring),
                             .boundary = boundary_of(ring, id * 10),
                             .surveyed_by = "Surv. A. O. Bello",
                             .address = "12 market street",
                             .plan_layout_no = "TPL/KD/01"});
}

inline std::vector<corner> target_ring() {
    auto ring = block_ring(0, 0, 1001);
    ring.push_back({"PB 1005", origin_x + 21.0, origin_y});  // 4 m short leg before it
    return ring;
}

// The target (id 42, plot "17") and its neighbours west, east and north.
inline boost::json::array demo_parcels() {
    boost::json::array plots;
    plots.push_back(plot_of(41, "16", block_ring(-1, 0, 2001), 878.5));
    plots.push_back(plot_of(42, "17", target_ring(), 879.38));
    plots.push_back(plot_of(43, "18", block_ring(1, 0, 3001), 881.0));
    plots.push_back(plot_of(47, "22", block_ring(0, 1, 4001), 875.25));
    return plots;
}

inline boost::json::array demo_roads() {
    boost::json::array roads;
    roads.push_back(make_road_record("Market Street", line_mapping(origin_x - 300, origin_y - 10,
                                                                   origin_x + 300, origin_y - 10)));
    roads.push_back(make_road_record("Unity Avenue", line_mapping(origin_x - 35, origin_y - 300,
                                                                  origin_x - 35, origin_y + 300)));
    return roads;
}

}  // namespace korvu::plots::testing
