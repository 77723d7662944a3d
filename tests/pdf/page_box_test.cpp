/*
 * Checks exact_a4_media_boxes, which rewrites each /MediaBox array with origin 0 0 whose size is
 * close to A4, in either orientation, to exactly 595.28 by 841.89 points. The replacement is
 * padded with spaces to the old length, so every byte after it stays at the same offset. A box is
 * left alone when its text is too short for the exact numbers, its size or origin differs, or it
 * is not a closed array directly after the name.
 */
#include "host/pdf/page_box.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvu::host::pdf::exact_a4_media_boxes;

struct BoxCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class ExactA4MediaBoxes : public ::testing::TestWithParam<BoxCase> {};

// Example: 594.95996 841.91998 is 19 characters and 595.28 841.89 is 13, so six spaces follow; the
// two-decimal form is also 13 and needs none.
TEST_P(ExactA4MediaBoxes, RewritesOnlyNearA4BoxesAndKeepsLength) {
    const auto& c = GetParam();
    std::string out = exact_a4_media_boxes(c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.size(), c.input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactA4MediaBoxes,
    ::testing::Values(
        BoxCase{"browser_grid_portrait", "<</MediaBox [0 0 594.95996 841.91998]>>",
                "<</MediaBox [0 0 595.28 841.89      ]>>"},
        BoxCase{"browser_grid_landscape", "/MediaBox [0 0 841.91998 594.95996]",
                "/MediaBox [0 0 841.89 595.28      ]"},
        // Too short to hold the exact size: left as it is.
        BoxCase{"short_form", "/MediaBox [0 0 595 842]", "/MediaBox [0 0 595 842]"},
        BoxCase{"two_decimals", "/MediaBox [0 0 594.96 841.92]", "/MediaBox [0 0 595.28 841.89]"},
        BoxCase{"letter_untouched", "/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"},
        BoxCase{"offset_origin_untouched", "/MediaBox [10 0 594.95996 841.91998]",
                "/MediaBox [10 0 594.95996 841.91998]"},
        BoxCase{"every_page", "/MediaBox [0 0 594.96 841.92] x /MediaBox [0 0 594.96 841.92]",
                "/MediaBox [0 0 595.28 841.89] x /MediaBox [0 0 595.28 841.89]"},
        BoxCase{"not_a_box", "/MediaBox /Ref [0 0 594.96 841.92]",
                "/MediaBox /Ref [0 0 594.96 841.92]"},
        BoxCase{"unterminated", "/MediaBox [0 0 594.96 841.92", "/MediaBox [0 0 594.96 841.92"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
