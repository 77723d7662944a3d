#pragma once
// The records that the plan modules exchange: ordered JSON objects (insertion
// order is the key order) whose values keep integer, real, text and null
// apart. Values copied from the host's tables are carried as stored; only the
// bearing texts, the upper-cased address and the geometry mappings are made
// here.
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "host/core/errors.hpp"

namespace korvu::plots {

// A record lacks a field that the drawing needs. what() is the key in quotes,
// as the lookup that failed would name it: 'geometry'.
class MissingKeyError : public host::Error {
  public:
    explicit MissingKeyError(std::string key);
    const std::string& key() const noexcept { return key_; }

  private:
    std::string key_;
};

// The value under `key`; throws MissingKeyError when the record has none.
// `record` must be an object (InvalidArgument otherwise).
const boost::json::value& field(const boost::json::value& record, std::string_view key);
// The value under `key`, or nullptr when absent (a present null is returned).
const boost::json::value* find_field(const boost::json::value& record, std::string_view key);

// "45°", "30'" and "45°30'": text forms of the stored degrees and minutes with
// their signs, nothing padded or rounded (a missing value is None).
std::string bearing_degrees_text(const boost::json::value& degrees);
std::string bearing_minutes_text(const boost::json::value& minutes);

// beacon_record: "beacon_id", "beacon_name", "geometry", "distance_to_next",
// "bearing_to_next", "bearing_deg_to_next", "bearing_min_to_next".
boost::json::object make_beacon_record(boost::json::value beacon_id, boost::json::value beacon_name,
                                       boost::json::value geometry,
                                       boost::json::value distance_to_next,
                                       const boost::json::value& angle_degrees,
                                       const boost::json::value& angle_minutes);

// The address of a plot record: upper-cased when it is a non-empty text, ""
// when it is empty or null; any other value is kept as stored.
boost::json::value plot_address(const boost::json::value& address);

struct PlotFields {
    boost::json::value id;
    boost::json::value name;
    boost::json::value area;
    boost::json::value file_no;
    boost::json::value geometry;
    boost::json::array boundary;
    boost::json::value surveyed_by;
    boost::json::value address;
    boost::json::value plan_layout_no;
};

// plot_record: "id", "name", "area", "file_no", "geometry", "boundary",
// "surveyed_by", "address" (see plot_address), "plan_layout_no".
boost::json::object make_plot_record(PlotFields fields);

// road_record: "name", "geometry".
boost::json::object make_road_record(boost::json::value name, boost::json::value geometry);

// plot_data: "plots" and "roads" (a list of road records, or null when none).
boost::json::object make_plot_data(boost::json::array plots, boost::json::value roads);

// schedule_row: "from", "to", "bearing", "distance".
boost::json::object make_schedule_row(boost::json::value from, boost::json::value to,
                                      std::string bearing, std::string distance);

}  // namespace korvu::plots
