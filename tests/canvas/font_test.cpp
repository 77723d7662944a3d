// Process-wide font settings. They stay for the rest of the process, so each
// test sets what it needs.
#include <gtest/gtest.h>

#include "host/canvas/canvas.hpp"

namespace canvas = korvu::host::canvas;

namespace {

// Sets the generic family and then its fallback list. font_family_list() reports the list joined
// by commas with no spaces, and resolution picks the first entry, also when asked with a text and
// the bold weight.
TEST(Fonts, TheSerifListSetsTextInDejaVuSerif) {
    canvas::set_font_family("serif");
    canvas::set_font_list("serif",
                          {"DejaVu Serif", "Liberation Serif", "Times New Roman", "serif"});
    EXPECT_EQ(canvas::font_family_list(), "DejaVu Serif,Liberation Serif,Times New Roman,serif");
    EXPECT_EQ(canvas::resolved_font_family(), "DejaVu Serif");
    EXPECT_EQ(canvas::resolved_font_family("BC12", canvas::FontWeight::bold), "DejaVu Serif");
}

TEST(Fonts, AMissingFirstChoiceFallsToTheNextInstalledOne) {
    canvas::set_font_family("serif");
    canvas::set_font_list("serif", {"No Such Font Family", "Liberation Serif", "serif"});
    EXPECT_EQ(canvas::resolved_font_family(), "Liberation Serif");
    // The list is process-wide, so it is put back to the one the other tests expect.
    canvas::set_font_list("serif",
                          {"DejaVu Serif", "Liberation Serif", "Times New Roman", "serif"});
}

TEST(Fonts, UnknownGenericFamiliesAndBadNamesAreRefused) {
    EXPECT_THROW(canvas::set_font_family("fantasy"), korvu::host::InvalidValue);
    // A comma inside a name is refused, as is an empty name.
    EXPECT_THROW(canvas::set_font_list("serif", {"A,B"}), korvu::host::InvalidValue);
    EXPECT_THROW(canvas::set_font_list("serif", {""}), korvu::host::InvalidValue);
}

TEST(Backend, OnlyTheRasterBackEndExists) {
    canvas::use_backend("Agg");
    EXPECT_EQ(canvas::backend(), "Agg");
    // The lower-case spelling is accepted, and a refused name leaves the reported backend at its
    // earlier value.
    canvas::use_backend("agg");
    EXPECT_THROW(canvas::use_backend("TkAgg"), korvu::host::InvalidValue);
    EXPECT_EQ(canvas::backend(), "Agg");
}

}  // namespace
