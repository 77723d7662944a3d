/*
 * Computes Web Mercator XYZ tile bounds and the tile that holds a point, formats a local date for
 * the documents, and registers these functions on a Host. Both tile functions reject a bad zoom
 * through check_zoom before any arithmetic, and latlon_to_xyz then clamps its indices into the
 * grid with clamp_tile.
 */
#include "host/core/utils.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <numbers>

#include "host/core/errors.hpp"
#include "host/core/registry.hpp"

namespace korvu::host {
namespace {

// At this bound, 1 << zoom in latlon_to_xyz is 2^30, well inside int64.
constexpr int max_zoom = 30;

void check_zoom(int z) {
    if (z < 0 || z > max_zoom) {
        throw InvalidArgument("zoom must be between 0 and " + std::to_string(max_zoom) + ", got " +
                              std::to_string(z));
    }
}

// Clamps a tile column or row to the 2^z tiles of the zoom.
std::int64_t clamp_tile(double value, std::int64_t tiles) {
    // Tested before floor, because floor(-0.5) is -1 and would fall outside the grid.
    if (value < 0.0) {
        return 0;
    }
    const auto index = static_cast<std::int64_t>(std::floor(value));
    // A point on the far edge, such as lon 180 at zoom 1, gives 2.0 and index 2, which is pulled
    // back to tile 1.
    return index >= tiles ? tiles - 1 : index;
}

std::string ordinal_suffix(unsigned day) {
    // 11, 12 and 13 take th although they end in 1, 2 or 3, while 21 gives st and 22 gives nd.
    if (day % 100 >= 11 && day % 100 <= 13) {
        return "th";
    }
    switch (day % 10) {
        case 1:
            return "st";
        case 2:
            return "nd";
        case 3:
            return "rd";
        default:
            return "th";
    }
}

}  // namespace

boost::json::object xyz_to_bbox_web_mercator(int z, int x, int y) {
    check_zoom(z);
    // At z 1 a tile is one half-extent wide, so tile (1, 0, 0) spans x from -half to 0 and y from
    // 0 to half; rows count down from the top edge.
    const double tile_size = 2.0 * web_mercator_half_extent / std::ldexp(1.0, z);
    const double minx = -web_mercator_half_extent + x * tile_size;
    const double maxy = web_mercator_half_extent - y * tile_size;
    boost::json::object bbox;
    bbox["minx"] = minx;
    bbox["miny"] = maxy - tile_size;
    bbox["maxx"] = minx + tile_size;
    bbox["maxy"] = maxy;
    return bbox;
}

boost::json::object latlon_to_xyz(double lat, double lon, int zoom) {
    check_zoom(zoom);
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        throw InvalidArgument("latitude and longitude must be finite numbers");
    }
    // The Web Mercator latitude limit, where the square world ends.
    constexpr double max_lat = 85.0511287798066;
    const double clamped_lat = std::fmax(-max_lat, std::fmin(max_lat, lat));
    const auto tiles = std::int64_t{1} << zoom;
    const double n = static_cast<double>(tiles);
    const double lat_rad = clamped_lat * std::numbers::pi / 180.0;
    // For lat 0, lon 0 and zoom 1: x = 180/360 * 2 = 1 and y = (1 - 0) / 2 * 2 = 1, so the tile is
    // (1, 1).
    const double x = (lon + 180.0) / 360.0 * n;
    const double y = (1.0 - std::asinh(std::tan(lat_rad)) / std::numbers::pi) / 2.0 * n;
    boost::json::object tile;
    tile["z"] = zoom;
    tile["x"] = clamp_tile(x, tiles);
    tile["y"] = clamp_tile(y, tiles);
    return tile;
}

LocalDateTime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    using namespace std::chrono;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    const local_days day{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday)};
    return LocalDateTime{day.time_since_epoch()} + hours{tm.tm_hour} + minutes{tm.tm_min} +
           seconds{tm.tm_sec};
}

std::string format_date_html(LocalDateTime when) {
    static constexpr std::array<const char*, 12> month_names{
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(when)};
    const unsigned day = static_cast<unsigned>(ymd.day());
    const unsigned month = static_cast<unsigned>(ymd.month());
    // year_month_day gives month 1..12, so month - 1 indexes the table; day 22 gets "22nd".
    return std::to_string(day) + ordinal_suffix(day) + " " + month_names.at(month - 1) + ", " +
           std::to_string(static_cast<int>(ymd.year()));
}

void provide_utils(Host& host) {
    host.provide("helpers.utils", "xyz_to_bbox_web_mercator",
                 XyzToBboxFn(xyz_to_bbox_web_mercator));
    host.provide("helpers.utils", "latlon_to_xyz", LatLonToXyzFn(latlon_to_xyz));
    host.provide("helpers.utils", "format_date_html", FormatDateHtmlFn(format_date_html));
}

}  // namespace korvu::host
