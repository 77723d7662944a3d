/*
 * Checks the builders of the plan's JSON records: beacons, plots, roads, plot data and schedule
 * rows, each an object with its keys in a fixed order. It also covers the bearing texts, the
 * upper-cased address, and the field lookup that names a missing key.
 */
#include "api/helpers/plot_records.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/upper_case.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

// Collects keys in the object's own iteration order, which for boost::json is insertion order, so
// key order can be compared.
std::vector<std::string> keys_of(const json::object& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) {
        keys.emplace_back(key);
    }
    return keys;
}

json::value point_mapping(double x, double y) {
    return json::object{{"type", "Point"}, {"coordinates", json::array{x, y}}};
}

TEST(PlotRecords, BeaconRecordKeysInOrderWithBearingTexts) {
    const auto record = make_beacon_record(7, "PB 101", point_mapping(1.5, 2.5), 12.5, 45, 5);
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"beacon_id", "beacon_name", "geometry", "distance_to_next",
                                        "bearing_to_next", "bearing_deg_to_next",
                                        "bearing_min_to_next"}));
    // The id stays an integer and the distance a double, as they were passed.
    EXPECT_TRUE(record.at("beacon_id").is_int64());
    EXPECT_TRUE(record.at("distance_to_next").is_double());
    // The bearing joins the degree and minute texts with no space, so 45 and 5 give 45°5'.
    EXPECT_EQ(record.at("bearing_to_next").as_string(), "45\u00B05'");
    EXPECT_EQ(record.at("bearing_deg_to_next").as_string(), "45\u00B0");
    EXPECT_EQ(record.at("bearing_min_to_next").as_string(), "5'");
}

TEST(PlotRecords, BearingTextsWriteEachKindInItsTextForm) {
    struct Case {
        json::value degrees, minutes;
        const char* bearing;
    };
    // Each value is written in its JSON text form: integers bare, doubles with .0, and null as
    // None.
    const Case cases[] = {
        {7, 0, "7\u00B00'"},
        {7.0, 0.0, "7.0\u00B00.0'"},
        {nullptr, nullptr, "None\u00B0None'"},
        {359, 75, "359\u00B075'"},  // nothing validated
    };
    for (const auto& c : cases) {
        const auto record = make_beacon_record(1, "A", nullptr, 1, c.degrees, c.minutes);
        EXPECT_EQ(record.at("bearing_to_next").as_string(), c.bearing);
    }
}

TEST(PlotRecords, PlotRecordKeysAndAddress) {
    const auto record = make_plot_record({.id = 42,
                                          .name = "17A",
                                          .area = 612.5,
                                          .file_no = nullptr,
                                          .geometry = point_mapping(0, 0),
                                          .boundary = {},
                                          .surveyed_by = "Surv. Ade",
                                          .address = "12 market road",
                                          .plan_layout_no = nullptr});
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"id", "name", "area", "file_no", "geometry", "boundary",
                                        "surveyed_by", "address", "plan_layout_no"}));
    // Only the address is upper-cased, and the null file_no and empty boundary are kept as they
    // are.
    EXPECT_EQ(record.at("address").as_string(), "12 MARKET ROAD");
    EXPECT_TRUE(record.at("file_no").is_null());
    EXPECT_TRUE(record.at("boundary").as_array().empty());
}

TEST(PlotRecords, AddressEmptyOrNullGivesEmptyText) {
    // Null and empty text both give empty text, and a number passes through unchanged.
    // Upper-casing follows full Unicode case mapping, so ß becomes SS and combining marks stay.
    EXPECT_EQ(plot_address(nullptr), json::value(""));
    EXPECT_EQ(plot_address(""), json::value(""));
    EXPECT_EQ(plot_address("plot 4, ọ̀jà street"), json::value("PLOT 4, Ọ̀JÀ STREET"));
    EXPECT_EQ(plot_address(12), json::value(12));
    EXPECT_EQ(plot_address("Straße 1"), json::value("STRASSE 1"));  // one character to two
    // A lead byte with no continuation and the two-byte overlong form of NUL are both refused as
    // invalid UTF-8.
    EXPECT_THROW(upper_case("bad \xC3"), host::InvalidValue);
    EXPECT_THROW(upper_case("bad \xC0\x80"), host::InvalidValue);
}

TEST(PlotRecords, RoadPlotDataAndScheduleRow) {
    const auto road = make_road_record("Ring Road", point_mapping(1, 1));
    EXPECT_EQ(keys_of(road), (std::vector<std::string>{"name", "geometry"}));
    const auto data = make_plot_data(json::array{}, nullptr);
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"plots", "roads"}));
    EXPECT_TRUE(data.at("roads").is_null());
    const auto row = make_schedule_row("A", nullptr, "45\u00B0 30'", "12.50");
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"from", "to", "bearing", "distance"}));
    EXPECT_TRUE(row.at("to").is_null());
}

TEST(PlotRecords, FieldLookupNamesTheMissingKey) {
    const json::value record = json::object{{"id", 1}, {"area", nullptr}};
    // A key present with null is found. For an absent key, find_field gives nullptr, while field
    // throws MissingKeyError with the key in quotes as its what().
    EXPECT_TRUE(field(record, "area").is_null());
    EXPECT_EQ(find_field(record, "name"), nullptr);
    try {
        field(record, "geometry");
        FAIL() << "no error";
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key(), "geometry");
        EXPECT_STREQ(e.what(), "'geometry'");
    }
    // A value that is not an object is refused with InvalidArgument.
    EXPECT_THROW(field(json::value(3), "id"), host::InvalidArgument);
}

}  // namespace
}  // namespace korvu::plots
