/*
 * Checks how a boundary leg's texts are laid out and worded. `lay_out_leg` decides from the leg's
 * length on paper whether the leg gets texts. It then sets the line angle, whether the texts are
 * reversed, and an anchor for degrees, for minutes and for the distance. The format and row
 * helpers turn a beacon's JSON record into the schedule row and the texts drawn on the leg,
 * filling in missing or null values.
 */
#include "api/helpers/leg_annotations.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "host/core/errors.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

// Coordinates are compared to within 1e-9 m, which absorbs the floating-point error of the
// trigonometry.
void expect_point(PlanPoint actual, PlanPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// The 20 m leg is 40 mm on paper at 1:500. Degrees and minutes sit at its quarter points, x 5 and
// 15. The distance sits at its middle. All three are offset 1 m, which is 2 mm on paper, with the
// bearings away from the centroid and the distance towards it.
TEST(LegLayout, WorkedExampleAtOneTo500) {
    const PlanPoint centroid{10, -5};
    const auto east = lay_out_leg({0, 0}, {20, 0}, centroid, 500);
    EXPECT_TRUE(east.annotated);
    EXPECT_FALSE(east.is_reversed);
    EXPECT_DOUBLE_EQ(east.line_angle, 0);
    expect_point(east.degrees_anchor, {5, 1});
    expect_point(east.minutes_anchor, {15, 1});
    expect_point(east.distance_anchor, {10, -1});

    // Running west gives 180° plus 180° = 360°, reversed, so the quarters swap and the anchors
    // match the eastward leg.
    const auto west = lay_out_leg({20, 0}, {0, 0}, centroid, 500);
    EXPECT_TRUE(west.is_reversed);
    EXPECT_DOUBLE_EQ(west.line_angle, 360);
    expect_point(west.degrees_anchor, {5, 1});
    expect_point(west.minutes_anchor, {15, 1});
    expect_point(west.distance_anchor, {10, -1});

    // A 6 m leg is 12 mm on paper at 1:500, under the limit.
    EXPECT_FALSE(lay_out_leg({0, 0}, {6, 0}, centroid, 500).annotated);
}

TEST(LegLayout, FifteenMillimetresIsTheBoundary) {
    // 15 mm at 1:1000 is 15 m: exactly that gets a row, a little more gets texts.
    EXPECT_FALSE(lay_out_leg({0, 0}, {15, 0}, {0, -10}, 1000).annotated);
    EXPECT_TRUE(lay_out_leg({0, 0}, {15.000001, 0}, {0, -10}, 1000).annotated);
    // 3.75 m at 1:250 is also exactly 15 mm, so no texts.
    EXPECT_FALSE(lay_out_leg({0, 0}, {0, 3.75}, {-1, 0}, 250).annotated);
}

TEST(LegLayout, AnglesAndReversal) {
    struct Case {
        PlanPoint to;
        double angle;
        bool reversed;
    };
    // A leg pointing west of north or south is reversed and its angle is turned by 180°: (-40, 40)
    // goes from 135 to 315, and (-40, -40) goes from -135 to 45.
    const Case cases[] = {
        {{0, 40}, 90, false},   {{0, -40}, -90, false}, {{-40, 40}, 315, true},
        {{-40, -40}, 45, true}, {{40, 40}, 45, false},  {{40, -40}, -45, false},
    };
    for (const auto& c : cases) {
        const auto leg = lay_out_leg({0, 0}, c.to, {100, 100}, 1000);
        EXPECT_NEAR(leg.line_angle, c.angle, 1e-9) << c.to.x << "," << c.to.y;
        EXPECT_EQ(leg.is_reversed, c.reversed);
    }
    // North: degrees at the lower quarter; south: at the upper quarter.
    const auto north = lay_out_leg({0, 0}, {0, 40}, {10, 20}, 1000);
    // The centroid lies east of the line, so the bearings go 2 m west, which is 2 mm at 1:1000, at
    // the quarter nearest the start.
    expect_point(north.degrees_anchor, {-2, 10});
    const auto south = lay_out_leg({0, 40}, {0, 0}, {10, 20}, 1000);
    expect_point(south.degrees_anchor, {-2, 30});
}

TEST(LegLayout, CentroidOnTheLineKeepsBearingsOnTheLeft) {
    const auto leg = lay_out_leg({0, 0}, {40, 0}, {100, 0}, 1000);
    // A centroid on the line itself gives no side to move away from, so the bearings still go to
    // the left of the direction of travel (+y) and the distance to the right.
    expect_point(leg.degrees_anchor, {10, 2});
    expect_point(leg.distance_anchor, {20, -2});
}

TEST(DistanceFormat, TwoDecimalsHalfToEvenOfTheStoredValue) {
    // Rounding looks at the exact double: 0.125 and 0.375 are exact and go to the even digit,
    // while 2.675 is stored just under itself and gives 2.67. 1e20 is written in full, with no
    // exponent.
    const std::pair<json::value, const char*> cases[] = {
        {12.5, "12.50"},     {0.125, "0.12"},
        {0.375, "0.38"},     {2.675, "2.67"},
        {12.345, "12.35"},   {7, "7.00"},
        {-3.14159, "-3.14"}, {1234567.0, "1234567.00"},
        {0, "0.00"},         {1e20, "100000000000000000000.00"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_distance(value), text) << text;
    }
    EXPECT_EQ(format_distance(nullptr), "None") << "a length never stored";
    // A string is refused even when it holds a number.
    EXPECT_THROW(format_distance("12.5"), host::InvalidValue);
}

TEST(ScheduleRow, ValuesFromTheRecordsWithDefaults) {
    const auto full = json::parse(R"({"beacon_name": "A1", "distance_to_next": 12.345,
        "bearing_deg_to_next": "45°", "bearing_min_to_next": "30'"})");
    const auto bare = json::parse(R"({"beacon_name": 7})");
    const auto nameless = json::parse(R"({"geometry": null})");
    const auto nulls = json::parse(R"({"beacon_name": null, "bearing_deg_to_next": null,
        "bearing_min_to_next": "5'", "distance_to_next": 3})");

    // `from` and `to` keep the beacon name's JSON type, so the number 7 stays a number. The
    // bearing joins degrees and minutes with one space, and the distance uses `format_distance`.
    EXPECT_EQ(leg_schedule_row(full, bare),
              json::parse(R"({"from": "A1", "to": 7, "bearing": "45° 30'", "distance": "12.35"})"));
    // A missing name becomes "?", missing bearing parts become empty (leaving " "), and a missing
    // distance becomes "0.00".
    EXPECT_EQ(leg_schedule_row(bare, nameless),
              json::parse(R"({"from": 7, "to": "?", "bearing": " ", "distance": "0.00"})"));
    // A null name stays null, while a null bearing part is written as "None".
    EXPECT_EQ(
        leg_schedule_row(nulls, full),
        json::parse(R"({"from": null, "to": "A1", "bearing": "None 5'", "distance": "3.00"})"));
    const auto null_distance = json::parse(R"({"beacon_name": "A", "distance_to_next": null,
        "bearing_deg_to_next": "45°", "bearing_min_to_next": "30'"})");
    EXPECT_EQ(
        leg_schedule_row(null_distance, full),
        json::parse(R"({"from": "A", "to": "A1", "bearing": "45° 30'", "distance": "None"})"));
}

TEST(LegTexts, BearingPartsAndDistanceLabel) {
    const auto beacon = json::parse(R"({"bearing_deg_to_next": "7.0°", "distance_to_next": 5})");
    EXPECT_EQ(degrees_text(beacon), "7.0°");
    EXPECT_EQ(minutes_text(beacon), "");
    // The label is the formatted distance with "m" added; a missing distance counts as 0, while a
    // null one gives "None" with no unit.
    EXPECT_EQ(distance_label(beacon), "5.00m");
    EXPECT_EQ(distance_label(json::object{}), "0.00m");
    EXPECT_EQ(distance_label(json::object{{"distance_to_next", nullptr}}), "None");
}

}  // namespace
}  // namespace korvu::plots
