/*
 * Draws the labels-and-furniture stage onto a hand-built sheet around a 20 m square target and
 * inspects the recorded canvas items. The first text is the target's name above the centroid and
 * the second is its area below it, with an arrow and rectangles drawn after them.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plot_records.hpp"
#include "tests/plots/plan_stage_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;
namespace canvas = host::canvas;
using testing::items_of;

class PlotLabels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::load_plan_module(); }

    // Name and area labels (the first two texts) for a target record at 1:scale.
    std::vector<canvas::TextItem> labels(const json::value& record, std::int64_t scale = 500) {
        // The view is centred on the centroid (10, 10). The record is held by pointer, so it must
        // outlive the drawing.
        ctx = testing::stage_context("POLYGON((0 0, 0 20, 20 20, 20 0, 0 0))", 10, 10, scale);
        ctx.target_parcel_data = &record;
        ctx.centroid = {10, 10};
        ctx.fontsize = 10;
        testing::add_sheet(ctx);
        draw_plot_labels_and_furniture(ctx);
        auto texts = items_of<canvas::TextItem>(ctx);
        // Only the first two texts are kept, and any further texts are dropped.
        texts.resize(2);
        return texts;
    }

    plan_context ctx;
};

TEST_F(PlotLabels, NameAboveAndAreaBelowTheCentroid) {
    const json::value record = json::object{{"name", "17A"}, {"area", 612.5}};
    const auto texts = labels(record);
    EXPECT_EQ(texts[0].text, "17A");
    EXPECT_EQ(texts[0].at, (canvas::Point{10, 11}));  // 2 mm at 1:500
    // The name is set at the base font size plus 2, and the area at the base size minus 2.
    EXPECT_DOUBLE_EQ(texts[0].style.fontsize, 12);
    EXPECT_EQ(texts[0].style.weight, canvas::FontWeight::bold);
    EXPECT_EQ(texts[0].style.va, canvas::VAlign::bottom);
    EXPECT_DOUBLE_EQ(texts[0].style.zorder, 8);
    EXPECT_EQ(texts[1].text, "612.5 m\u00B2");
    EXPECT_EQ(texts[1].at, (canvas::Point{10, 9.25}));
    EXPECT_DOUBLE_EQ(texts[1].style.fontsize, 8);
    EXPECT_EQ(texts[1].style.va, canvas::VAlign::top);
    EXPECT_EQ(texts[1].style.weight, canvas::FontWeight::normal);

    // At 1:25000 the 2 mm gap above the centroid is 50 m, which puts the name at y 60.
    const auto small = labels(record, 25000);
    EXPECT_EQ(small[0].at, (canvas::Point{10, 60}));
    EXPECT_EQ(small[1].at, (canvas::Point{10, 9.25})) << "a fixed 0.75 m below";
}

TEST_F(PlotLabels, TextFormsOfNameAndArea) {
    struct Case {
        json::value record;
        const char* name;
        const char* area;
    };
    // A missing area reads as 0, a JSON integer keeps no decimals, a double keeps its .0, and null
    // is written None.
    const Case cases[] = {
        {json::object{{"name", 17}}, "17", "0 m\u00B2"},
        {json::object{{"name", "B"}, {"area", 600}}, "B", "600 m\u00B2"},
        {json::object{{"name", "B"}, {"area", 600.0}}, "B", "600.0 m\u00B2"},
        {json::object{{"name", nullptr}, {"area", nullptr}}, "None", "None m\u00B2"},
    };
    for (const auto& c : cases) {
        const auto texts = labels(c.record);
        EXPECT_EQ(texts[0].text, c.name);
        EXPECT_EQ(texts[1].text, c.area);
    }
}

TEST_F(PlotLabels, FurnitureFollowsTheLabels) {
    labels(json::object{{"name", "1"}});
    const auto arrows = items_of<canvas::ArrowItem>(ctx);
    ASSERT_EQ(arrows.size(), 1U);
    EXPECT_EQ(arrows[0].tip, (canvas::Point{0.05, 1.0}));
    EXPECT_FALSE(items_of<canvas::RectangleItem>(ctx).empty()) << "scale bar";
}

TEST_F(PlotLabels, TargetWithoutNameFails) {
    const json::value record = json::object{{"area", 1}};
    // The missing name surfaces from the drawing as MissingKeyError.
    EXPECT_THROW(labels(record), MissingKeyError);
}

}  // namespace
}  // namespace korvu::plots
