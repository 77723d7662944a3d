/*
 * Builds and reads the JSON records that the plan modules exchange. field and find_field look up
 * values in an object record. The make_ functions assemble records in a fixed key order. The
 * bearing helpers turn stored degrees and minutes into label texts. Other values go into the
 * records as given, apart from the address, which plot_address normalises.
 */
#include "api/helpers/plot_records.hpp"

#include <utility>

#include <boost/json.hpp>

#include "api/helpers/upper_case.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

// what() carries the quoted key, while key() keeps it bare for callers that match on it.
MissingKeyError::MissingKeyError(std::string key)
    : host::Error(host::quoted_text_form(key)), key_(std::move(key)) {}

const json::value* find_field(const json::value& record, std::string_view key) {
    const auto* object = record.if_object();
    // A record that is not an object is an argument error, not a missing key, so a handler for
    // MissingKeyError alone will not catch it.
    if (object == nullptr) {
        throw host::InvalidArgument("a record must be a mapping, not " + host::text_form(record));
    }
    // The pointer points into the record, so it is valid only while the record lives unchanged. A
    // key stored as null yields a non-null pointer to that null.
    return object->if_contains(key);
}

const json::value& field(const json::value& record, std::string_view key) {
    const auto* value = find_field(record, key);
    if (value == nullptr) {
        throw MissingKeyError(std::string(key));
    }
    return *value;
}

std::string bearing_degrees_text(const json::value& degrees) {
    return host::text_form(degrees) + "\u00B0";
}

std::string bearing_minutes_text(const json::value& minutes) {
    return host::text_form(minutes) + "'";
}

json::object make_beacon_record(json::value beacon_id, json::value beacon_name,
                                json::value geometry, json::value distance_to_next,
                                const json::value& angle_degrees,
                                const json::value& angle_minutes) {
    // Both parts are stored joined, as "45°30'", and also separately, so each can be placed on its
    // own.
    const std::string degrees = bearing_degrees_text(angle_degrees);
    const std::string minutes = bearing_minutes_text(angle_minutes);
    json::object record;
    record["beacon_id"] = std::move(beacon_id);
    record["beacon_name"] = std::move(beacon_name);
    record["geometry"] = std::move(geometry);
    record["distance_to_next"] = std::move(distance_to_next);
    record["bearing_to_next"] = degrees + minutes;
    record["bearing_deg_to_next"] = degrees;
    record["bearing_min_to_next"] = minutes;
    return record;
}

json::value plot_address(const json::value& address) {
    if (address.is_null()) {
        // Null becomes "". Numbers and other values that are not text pass through untouched.
        return "";
    }
    if (const auto* text = address.if_string()) {
        return json::string(upper_case(*text));
    }
    return address;
}

json::object make_plot_record(PlotFields fields) {
    // boost::json::object keeps insertion order, so the serialised record lists its keys in the
    // order of these assignments.
    json::object record;
    record["id"] = std::move(fields.id);
    record["name"] = std::move(fields.name);
    record["area"] = std::move(fields.area);
    record["file_no"] = std::move(fields.file_no);
    record["geometry"] = std::move(fields.geometry);
    record["boundary"] = std::move(fields.boundary);
    record["surveyed_by"] = std::move(fields.surveyed_by);
    // Only the address is normalised; every other field is moved in as given.
    record["address"] = plot_address(fields.address);
    record["plan_layout_no"] = std::move(fields.plan_layout_no);
    return record;
}

json::object make_road_record(json::value name, json::value geometry) {
    json::object record;
    record["name"] = std::move(name);
    record["geometry"] = std::move(geometry);
    return record;
}

json::object make_plot_data(json::array plots, json::value roads) {
    json::object data;
    data["plots"] = std::move(plots);
    // Roads are stored as given, so a null stays null rather than becoming an empty list.
    data["roads"] = std::move(roads);
    return data;
}

json::object make_schedule_row(json::value from, json::value to, std::string bearing,
                               std::string distance) {
    json::object row;
    row["from"] = std::move(from);
    row["to"] = std::move(to);
    row["bearing"] = std::move(bearing);
    row["distance"] = std::move(distance);
    return row;
}

}  // namespace korvu::plots
