/*
 * Checks that colour texts parse to RGBA components and refuses bad texts. It also checks that
 * with_alpha replaces a colour's alpha and that line-style texts map to LineStyle values.
 */
#include <gtest/gtest.h>

#include "host/canvas/canvas.hpp"

namespace canvas = korvu::host::canvas;
using canvas::Color;

namespace {

struct ColorCase {
    const char* text;
    Color expected;
};

TEST(Color, NamesAndHexTextsGiveTheirComponents) {
    // Names match case-insensitively. Three- and four-digit hex texts double each digit, so
    // "#f008" has alpha 0x88 = 136/255, and eight digits carry an alpha byte.
    const ColorCase cases[] = {
        {"black", {0, 0, 0, 1}},
        {"white", {1, 1, 1, 1}},
        {"red", {1, 0, 0, 1}},
        {"Red", {1, 0, 0, 1}},
        {"GREY", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
        {"k", {0, 0, 0, 1}},
        {"none", Color::none()},
        {"#e0e0e0", {224 / 255.0, 224 / 255.0, 224 / 255.0, 1}},
        {"#666666", {102 / 255.0, 102 / 255.0, 102 / 255.0, 1}},
        {"#FF000080", {1, 0, 0, 128 / 255.0}},
        {"#f00", {1, 0, 0, 1}},
        {"#f008", {1, 0, 0, 136 / 255.0}},
        {"#aBcDeF", {0xab / 255.0, 0xcd / 255.0, 0xef / 255.0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Color(c.text), c.expected) << c.text;
    }
}

TEST(Color, RgbaComponentsAreKept) {
    const Color pink{1.0, 0.85, 0.85, 1.0};
    EXPECT_DOUBLE_EQ(pink.g, 0.85);
    EXPECT_TRUE(pink.visible());
    EXPECT_FALSE(Color::none().visible());
}

TEST(Color, UnknownOrMalformedTextsAreRefused) {
    // The refused texts are: empty, a misspelled name, hex texts of 2, 5 or 7 digits, non-hex
    // digits, and functional notation.
    for (const char* text : {"", "blak", "#12", "#12345", "#gggggg", "#1234567", "rgb(1,2,3)"}) {
        EXPECT_THROW(Color{text}, korvu::host::InvalidValue) << text;
    }
}

TEST(Color, AlphaReplacesTheColoursOwnButLeavesNoneInvisible) {
    // A given alpha overrides the colour's own. nullopt keeps the 0x80 alpha of "#ff000080", and
    // none stays invisible whatever alpha is given.
    EXPECT_EQ(canvas::with_alpha("black", 0.3), (Color{0, 0, 0, 0.3}));
    EXPECT_EQ(canvas::with_alpha("#ff000080", std::nullopt), Color("#ff000080"));
    EXPECT_EQ(canvas::with_alpha(Color::none(), 0.5), Color::none());
}

TEST(LineStyle, TextsParse) {
    EXPECT_EQ(canvas::parse_line_style("--"), canvas::LineStyle::dashed);
    EXPECT_EQ(canvas::parse_line_style("dashed"), canvas::LineStyle::dashed);
    EXPECT_EQ(canvas::parse_line_style("-"), canvas::LineStyle::solid);
    EXPECT_EQ(canvas::parse_line_style(":"), canvas::LineStyle::dotted);
    EXPECT_EQ(canvas::parse_line_style("-."), canvas::LineStyle::dashdot);
    EXPECT_THROW(canvas::parse_line_style("~"), korvu::host::InvalidValue);
}

}  // namespace
