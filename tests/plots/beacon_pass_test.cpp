/*
 * Tests for draw_beacons_and_legs on a 20 m square target. The pass sets the context's font size
 * and centroid, draws a marker and a bold name for each beacon, then handles each leg to the next
 * beacon, ring closed. A leg is either written on the sheet as degrees, minutes and distance, or
 * added to ctx.schedule as a row when it is short at the plan scale. The fixture keeps records and
 * contexts in deques, so each context's pointer to its record stays valid while one test makes
 * several. Cases cover drawing order, the schedule threshold, doubled beacons, empty boundaries,
 * null names or lengths, and values of the wrong type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "api/helpers/geos.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plot_records.hpp"
#include "host/core/errors.hpp"
#include "tests/plots/demo_plot_fixture.hpp"
#include "tests/plots/plan_stage_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;
namespace canvas = host::canvas;
using testing::items_of;

// Each beacon gets id 1, a point geometry and a stored bearing of 90° 0'; the distance defaults to
// 20 and can be given as null or text to test how the pass handles it.
json::object beacon(json::value name, double x, double y, json::value distance = 20.0) {
    json::object record = make_beacon_record(1, std::move(name), testing::point_mapping(x, y),
                                             std::move(distance), 90, 0);
    return record;
}

// Contexts over the target square (0,0)-(20,20), each pointing at a target
// record that the fixture keeps alive.
struct BeaconPass : ::testing::Test {
    // The plan module is loaded once for the whole suite, before any context is made.
    static void SetUpTestSuite() { testing::load_plan_module(); }

    // At 1:500, 15 mm of paper is 7.5 m.
    plan_context& make(json::array beacons, std::int64_t scale = 500) {
        // Deque push_back keeps earlier elements in place, so the record pointer given to an
        // earlier context still points at its own record after later calls to make.
        records.push_back(json::object{{"id", 1}, {"boundary", std::move(beacons)}});
        contexts.push_back(
            testing::stage_context("POLYGON((0 0, 0 20, 20 20, 20 0, 0 0))", 10, 10, scale));
        plan_context& ctx = contexts.back();
        ctx.target_parcel_data = &records.back();
        testing::add_sheet(ctx);
        return ctx;
    }

    std::deque<json::value> records;
    std::deque<plan_context> contexts;
};

TEST_F(BeaconPass, SquareGetsMarksNamesAndLegTextsInOrder) {
    auto& ctx = make(json::array{beacon("A", 0, 0), beacon("B", 0, 20), beacon("C", 20, 20),
                                 beacon("D", 20, 0)});
    draw_beacons_and_legs(ctx);
    EXPECT_EQ(ctx.fontsize, 10);
    EXPECT_DOUBLE_EQ(ctx.centroid.x, 10);
    EXPECT_TRUE(ctx.schedule.empty());
    const auto& items = ctx.ax->items();
    // Each beacon contributes five items in order: marker, name, degrees, minutes, distance. Four
    // beacons give 20, and the markers fall at indices 0, 5, 10 and 15.
    ASSERT_EQ(items.size(), 4U * 5U);  // mark, name, degrees, minutes, distance
    for (std::size_t i = 0; i < items.size(); i += 5) {
        EXPECT_TRUE(std::holds_alternative<canvas::MarkerItem>(items[i]));
    }
    const auto& mark = std::get<canvas::MarkerItem>(items[0]);
    EXPECT_EQ(mark.at, (canvas::Point{0, 0}));
    EXPECT_DOUBLE_EQ(mark.style.size, 3);
    EXPECT_DOUBLE_EQ(mark.style.zorder, 6);

    // A's corner bisector points into the plot, so the name goes outside: 3 m south-west.
    const auto& name = std::get<canvas::TextItem>(items[1]);
    EXPECT_EQ(name.text, "A");
    EXPECT_NEAR(name.at.x, -3 * std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(name.at.y, -3 * std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(name.style.rotation, 45, 1e-9);
    EXPECT_EQ(name.style.weight, canvas::FontWeight::bold);
    EXPECT_EQ(name.style.rotation_mode, canvas::RotationMode::anchor);
    EXPECT_EQ(name.style.ha, canvas::HAlign::center);
    EXPECT_EQ(name.style.va, canvas::VAlign::center);
    EXPECT_DOUBLE_EQ(name.style.fontsize, 10);
    EXPECT_DOUBLE_EQ(name.style.zorder, 7);

    // Leg A to B runs north on x = 0; bearings west of it, the distance inside.
    const auto& degrees = std::get<canvas::TextItem>(items[2]);
    const auto& minutes = std::get<canvas::TextItem>(items[3]);
    const auto& distance = std::get<canvas::TextItem>(items[4]);
    EXPECT_EQ(degrees.text, "90\u00B0");
    // On leg A(0,0) to B(0,20), degrees sit at the quarter point and minutes at the three-quarter
    // point, each 1 m west, with the distance at the midpoint 1 m east. Text on this north-running
    // leg is rotated 90.
    EXPECT_EQ(degrees.at, (canvas::Point{-1, 5}));
    EXPECT_EQ(minutes.text, "0'");
    EXPECT_EQ(minutes.at, (canvas::Point{-1, 15}));
    EXPECT_EQ(distance.text, "20.00m");
    EXPECT_EQ(distance.at, (canvas::Point{1, 10}));
    EXPECT_EQ(degrees.style.weight, canvas::FontWeight::normal);
    EXPECT_EQ(distance.style.weight, canvas::FontWeight::bold);
    // Here the distance text is 9, one point below the names' 10 at 1:500.
    EXPECT_DOUBLE_EQ(distance.style.fontsize, 9);
    EXPECT_DOUBLE_EQ(distance.style.rotation, 90);
}

// At 1:2000 the 20 m legs are all under 30 m, so no leg text is drawn. The font size drops to 9,
// and the schedule's distance is the stored distance_to_next with two decimals, not the measured
// 20 m.
TEST_F(BeaconPass, ShortLegsGoToTheScheduleWithTheStoredLength) {
    // 1:2000: 15 mm is 30 m, so every leg of the 20 m square is short.
    auto& ctx = make(json::array{beacon("A", 0, 0, 50), beacon("B", 0, 20), beacon("C", 20, 20),
                                 beacon("D", 20, 0, 2.675)},
                     2000);
    draw_beacons_and_legs(ctx);
    EXPECT_EQ(ctx.fontsize, 9);
    EXPECT_EQ(items_of<canvas::TextItem>(ctx).size(), 4U) << "names only";
    ASSERT_EQ(ctx.schedule.size(), 4U);
    EXPECT_EQ(ctx.schedule[0], json::parse(R"({"from": "A", "to": "B", "bearing": "90° 0'",
        "distance": "50.00"})"));
    // The fourth row runs from D back to the first beacon, closing the ring.
    EXPECT_EQ(ctx.schedule[3].at("to"), "A") << "the last leg closes the ring";
    // 2.675 has no exact binary double and is stored just below that value, so two-decimal
    // formatting gives "2.67".
    EXPECT_EQ(ctx.schedule[3].at("distance"), "2.67");
}

TEST_F(BeaconPass, DoubledBeaconLosesOnlyTheLabelsAndTheZeroLeg) {
    // B2 lies on B: neither corner has a bisector, so neither gets a name, and
    // the leg B to B2 has no length. Every other leg keeps its texts or row.
    const auto ring = [] {
        return json::array{beacon("A", 0, 0, 1), beacon("B", 0, 20, 2), beacon("B2", 0, 20, 3),
                           beacon("C", 20, 20, 4), beacon("D", 20, 0, 5)};
    };
    auto& annotated = make(ring());
    draw_beacons_and_legs(annotated);
    EXPECT_EQ(items_of<canvas::MarkerItem>(annotated).size(), 5U);
    std::vector<std::string> texts;
    for (const auto& text : items_of<canvas::TextItem>(annotated)) {
        texts.push_back(text.text);
    }
    // Leg A to B carries A's stored length 1, and leg B to B2 is dropped. B and B2 get no names,
    // but every other leg keeps all three texts.
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "90°", "0'", "1.00m",  //
                                               "90°", "0'", "3.00m",       // B2 to C
                                               "C", "90°", "0'", "4.00m",  //
                                               "D", "90°", "0'", "5.00m"}));
    EXPECT_TRUE(annotated.schedule.empty());

    // At 1:2000 the same ring gives four rows, again without B to B2.
    auto& listed = make(ring(), 2000);
    draw_beacons_and_legs(listed);
    std::vector<std::string> rows;
    for (const auto& row : listed.schedule) {
        rows.push_back(std::string(row.at("from").as_string()) + ">" +
                       std::string(row.at("to").as_string()) + " " +
                       std::string(row.at("distance").as_string()));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"A>B 1.00", "B2>C 3.00", "C>D 4.00", "D>A 5.00"}));
}

TEST_F(BeaconPass, NoBoundaryOrOneBeacon) {
    // With an empty boundary nothing is drawn, yet the centroid is still set from the target
    // square.
    auto& none = make(json::array{});
    draw_beacons_and_legs(none);
    EXPECT_TRUE(none.ax->items().empty());
    EXPECT_DOUBLE_EQ(none.centroid.y, 10);

    // A lone beacon's previous and next are itself, so it gets no bisector, no name and no leg:
    // only the marker.
    auto& one = make(json::array{beacon("A", 0, 0)});
    draw_beacons_and_legs(one);
    ASSERT_EQ(one.ax->items().size(), 1U);
    EXPECT_TRUE(std::holds_alternative<canvas::MarkerItem>(one.ax->items()[0]));
    EXPECT_TRUE(one.schedule.empty());
}

TEST_F(BeaconPass, TwoBeaconsLabelOnTheirCommonLine) {
    // With two beacons each is the other's previous and next, so A's bisector is the unit
    // direction to B. There are 8 texts: two names plus three texts for each of the legs A to B
    // and B to A, both about 28 m, well above 7.5 m.
    auto& ctx = make(json::array{beacon("A", 0, 0), beacon("B", 20, 20)});
    draw_beacons_and_legs(ctx);
    const auto texts = items_of<canvas::TextItem>(ctx);
    ASSERT_EQ(texts.size(), 8U);
    // A's first position (towards B) lies inside the square: mirrored through A.
    EXPECT_EQ(texts[0].text, "A");
    EXPECT_NEAR(texts[0].at.x, -3 * std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(texts[0].at.y, -3 * std::sqrt(0.5), 1e-9);
}

// What the pass put on the sheet, one line per item, in drawing order.
std::vector<std::string> drawn(const plan_context& ctx) {
    std::vector<std::string> out;
    for (const auto& item : ctx.ax->items()) {
        if (const auto* mark = std::get_if<canvas::MarkerItem>(&item)) {
            out.push_back("mark " + std::to_string(mark->at.x) + " " + std::to_string(mark->at.y));
        } else if (const auto* text = std::get_if<canvas::TextItem>(&item)) {
            out.push_back("text " + text->text + " " + std::to_string(text->at.x) + " " +
                          std::to_string(text->at.y) + " " + std::to_string(text->style.rotation));
        } else {
            out.push_back("other");
        }
    }
    return out;
}

TEST_F(BeaconPass, EmptyNameOrLengthLeavesTheRestOfThePlot) {
    // The square's beacon A with its name or its leg's length stored empty,
    // beside the same square complete; at 1:500 every leg is written on the
    // plan, at 1:2000 every leg is a schedule row.
    const auto square = [](json::value name, json::value distance) {
        return json::array{beacon(std::move(name), 0, 0, std::move(distance)), beacon("B", 0, 20),
                           beacon("C", 20, 20), beacon("D", 20, 0)};
    };
    struct Case {
        const char* what;
        json::value name;
        json::value distance;
        std::int64_t scale;
        // Turns the complete square's sheet and schedule into what is expected.
        std::function<void(std::vector<std::string>&, json::array&)> expect;
    };
    // A's name is item 1, right after its marker. Removing it turns the complete sheet into one
    // without that label.
    const auto without_label_of_a = [](std::vector<std::string>& items) {
        ASSERT_TRUE(items.at(1).starts_with("text A ")) << items.at(1);
        items.erase(items.begin() + 1);
    };
    const Case cases[] = {
        {"no name, legs on the plan", nullptr, 20.0, 500,
         [&](auto& items, auto&) { without_label_of_a(items); }},
        {"no name, legs in the schedule", nullptr, 20.0, 2000,
         [&](auto& items, auto& schedule) {
             without_label_of_a(items);
             // A null name appears as null in the from field of A's own row and in the to field of
             // the closing row.
             schedule[0].as_object()["from"] = nullptr;
             schedule[3].as_object()["to"] = nullptr;
         }},
        {"no length, leg on the plan", "A", nullptr, 500,
         [](auto& items, auto&) {
             // Item 4 is leg A to B's distance text. With a null length it reads "None" at the
             // same place and rotation.
             ASSERT_TRUE(items.at(4).starts_with("text 20.00m ")) << items.at(4);
             items[4].replace(0, std::string("text 20.00m").size(), "text None");
         }},
        {"no length, leg in the schedule", "A", nullptr, 2000,
         [](auto&, auto& schedule) { schedule[0].as_object()["distance"] = "None"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case draws a complete square and an altered one at the same scale. The expected
        // output is the complete result edited by the case's expect function.
        auto& complete = make(square("A", 20.0), c.scale);
        draw_beacons_and_legs(complete);
        std::vector<std::string> expected = drawn(complete);
        json::array expected_schedule = complete.schedule;
        c.expect(expected, expected_schedule);

        auto& incomplete = make(square(c.name, c.distance), c.scale);
        ASSERT_NO_THROW(draw_beacons_and_legs(incomplete));
        EXPECT_EQ(drawn(incomplete), expected);
        EXPECT_EQ(incomplete.schedule, expected_schedule);
    }
}

// Null values are tolerated, but a value of the wrong type, a missing key or a non-point geometry
// makes the pass throw. Each case names the exception type it expects.
TEST_F(BeaconPass, UnusableBeaconsFailTheDrawing) {
    json::object no_name = beacon("A", 0, 0);
    // The key is erased rather than set to null, which changes a tolerated case into a failure.
    no_name.erase("beacon_name");
    json::object polygon_geometry = beacon("C", 20, 20);
    polygon_geometry["geometry"] =
        testing::polygon_mapping({{"x", 0, 0}, {"x", 1, 0}, {"x", 1, 1}});
    struct Case {
        const char* what;
        json::array beacons;
    };
    const Case cases[] = {
        {"number name", {beacon(17, 0, 0), beacon("B", 0, 20), beacon("C", 20, 20)}},
        {"text distance", {beacon("A", 0, 0, "20"), beacon("B", 0, 20), beacon("C", 20, 20)}},
    };
    for (const auto& c : cases) {
        auto& ctx = make(c.beacons);
        EXPECT_THROW(draw_beacons_and_legs(ctx), host::InvalidValue) << c.what;
    }
    auto& missing = make(json::array{no_name, beacon("B", 0, 20), beacon("C", 20, 20)});
    EXPECT_THROW(draw_beacons_and_legs(missing), MissingKeyError);
    auto& not_point = make(json::array{beacon("A", 0, 0), beacon("B", 0, 20), polygon_geometry});
    EXPECT_THROW(draw_beacons_and_legs(not_point), host::Error);
}

}  // namespace
}  // namespace korvu::plots
