/*
 * Checks that `add_north_arrow` adds, in axes coordinates, a bold "N" followed by a black arrow
 * pointing up. The arrow starts at a given tail and runs for a given length, and the letter sits
 * 0.01 above the tip. Because of the axes coordinates, the result does not depend on the view
 * limits.
 */
#include <gtest/gtest.h>

#include <variant>

#include "api/helpers/north_arrow.hpp"
#include "tests/plots/furniture_items.hpp"

namespace canvas = korvu::host::canvas;
using korvu::plots::add_north_arrow;

namespace {

// Where the arrow's tail and tip go, and where the letter goes, all in axes fractions.
struct Placement {
    canvas::Point tail, tip, letter;
};

// The axes must hold exactly two items, the letter first and the arrow second; `std::get` throws
// if either has the wrong type.
void expect_arrow(const canvas::Axes& ax, const Placement& p) {
    const auto& items = ax.items();
    ASSERT_EQ(items.size(), 2u);
    const auto& letter = std::get<canvas::TextItem>(items[0]);
    EXPECT_EQ(letter.text, "N");
    EXPECT_DOUBLE_EQ(letter.at.x, p.letter.x);
    EXPECT_DOUBLE_EQ(letter.at.y, p.letter.y);
    EXPECT_EQ(letter.style.coords, canvas::Coords::axes);
    EXPECT_EQ(letter.style.ha, canvas::HAlign::center);
    EXPECT_EQ(letter.style.va, canvas::VAlign::bottom);
    EXPECT_EQ(letter.style.fontsize, 12);
    EXPECT_EQ(letter.style.weight, canvas::FontWeight::bold);
    EXPECT_EQ(letter.style.zorder, 10);

    const auto& arrow = std::get<canvas::ArrowItem>(items[1]);
    EXPECT_DOUBLE_EQ(arrow.tail.x, p.tail.x);
    EXPECT_DOUBLE_EQ(arrow.tail.y, p.tail.y);
    EXPECT_DOUBLE_EQ(arrow.tip.x, p.tip.x);
    EXPECT_DOUBLE_EQ(arrow.tip.y, p.tip.y);
    EXPECT_EQ(arrow.style.coords, canvas::Coords::axes);
    EXPECT_EQ(arrow.style.facecolor, canvas::Color("black"));
    EXPECT_EQ(arrow.style.tail_width, 3);
    EXPECT_EQ(arrow.style.head_width, 10);
    EXPECT_EQ(arrow.style.head_length, 12);
    EXPECT_EQ(arrow.style.zorder, 10);
}

TEST(NorthArrow, DefaultPlacementRunsUpToTheAxesTopWithTheLetterAbove) {
    canvas::Figure fig(2, 2, 100);
    auto& ax = fig.add_axes();
    add_north_arrow(ax);
    // By default the tail is at (0.05, 0.92) and the length is 0.08, so the tip reaches the top at
    // 1.0 and the letter sits at 1.01.
    expect_arrow(ax, {{0.05, 0.92}, {0.05, 1.0}, {0.05, 1.01}});
    // Exactly the top edge, in floating point.
    EXPECT_EQ(std::get<canvas::ArrowItem>(ax.items()[1]).tip.y, 1.0);
}

TEST(NorthArrow, GivenPlaceAndSize) {
    canvas::Figure fig(2, 2, 100);
    auto& ax = fig.add_axes();
    add_north_arrow(ax, {0.9, 0.1}, 0.1);
    // A tail at (0.9, 0.1) with length 0.1 puts the tip at 0.2 and the letter at 0.21.
    expect_arrow(ax, {{0.9, 0.1}, {0.9, 0.2}, {0.9, 0.21}});
}

TEST(NorthArrow, DoesNotDependOnTheViewLimits) {
    canvas::Figure fig(2, 2, 100);
    auto& near = fig.add_axes();
    near.set_xlim(0, 47.5);
    near.set_ylim(0, 40);
    auto& far = fig.add_axes();
    far.set_xlim(3.5e6, 3.5e6 + 4750);
    far.set_ylim(6.9e5, 6.9e5 + 4000);
    add_north_arrow(near);
    add_north_arrow(far);
    // One axes spans 47.5 m and the other spans 4750 m far from the origin, yet their item
    // descriptions match.
    EXPECT_EQ(korvu::test::describe_all(near.items()), korvu::test::describe_all(far.items()));
}

}  // namespace
