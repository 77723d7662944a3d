#pragma once
// The host module "helpers.utils": tile arithmetic of the XYZ Web Mercator
// scheme and the date as the survey documents show it.
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace korvu::host {

class Host;

// Half the width of the EPSG:3857 world square, in metres.
inline constexpr double web_mercator_half_extent = 20037508.342789244;

// Bounds of tile (z, x, y) in EPSG:3857 metres, XYZ scheme (row 0 at the top):
// {"minx", "miny", "maxx", "maxy"}, all reals, in this order. Throws
// InvalidArgument for a zoom outside 0..30; x and y are not range-checked.
boost::json::object xyz_to_bbox_web_mercator(int z, int x, int y);

// The XYZ tile that holds the point (lat, lon in degrees) at `zoom`:
// {"z", "x", "y"}, integers. Latitudes beyond the Web Mercator limit and the
// antimeridian map to the edge tiles. Throws InvalidArgument for a zoom outside
// 0..30 or a coordinate that is not a finite number.
boost::json::object latlon_to_xyz(double lat, double lon, int zoom);

// A local date and time without time zone.
using LocalDateTime = std::chrono::local_time<std::chrono::seconds>;

// The machine's current local date and time.
LocalDateTime local_now();

// The date as the documents show it: day with its ordinal suffix, month name,
// comma, year, e.g. "14th December, 2026". The time of day is not shown.
std::string format_date_html(LocalDateTime when);

using XyzToBboxFn = std::function<boost::json::object(int, int, int)>;
using LatLonToXyzFn = std::function<boost::json::object(double, double, int)>;
using FormatDateHtmlFn = std::function<std::string(LocalDateTime)>;

// Registers module "helpers.utils" with "xyz_to_bbox_web_mercator",
// "latlon_to_xyz" and "format_date_html" (the function types above).
void provide_utils(Host& host);

}  // namespace korvu::host
