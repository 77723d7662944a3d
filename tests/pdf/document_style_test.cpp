/*
 * Checks the two text inserts made into a document's HTML before printing. with_stylesheet adds a
 * style element as the last thing in the head, or after the opening html tag or the doctype when
 * there is no head, or at the very start of a bare fragment. with_locked_down_policy adds a
 * Content-Security-Policy meta element as the first thing in the head. Tag names are matched
 * regardless of case and must match as whole names, and a sheet that could close its own style
 * element is refused with InvalidArgument.
 */
#include "host/pdf/document_style.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/core/errors.hpp"

namespace {

using korvu::host::pdf::with_locked_down_policy;
using korvu::host::pdf::with_stylesheet;

struct InsertCase {
    const char* name;
    std::string html;
    std::string expected;
};

class WithStylesheet : public ::testing::TestWithParam<InsertCase> {};

TEST_P(WithStylesheet, GoesLastInTheHead) {
    EXPECT_EQ(with_stylesheet(GetParam().html, "@page{size:A4}"), GetParam().expected);
}

// Each case's name becomes its test name through the last argument; htmlx shows that a tag counts
// as html only when the name ends there, so the sheet goes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithStylesheet,
    ::testing::Values(
        InsertCase{"after_own_styles", "<html><head><style>a{}</style></head><body>x</body></html>",
                   "<html><head><style>a{}</style><style>@page{size:A4}</style></head><body>x</"
                   "body></html>"},
        InsertCase{"head_in_capitals", "<HTML><HEAD></HEAD></HTML>",
                   "<HTML><HEAD><style>@page{size:A4}</style></HEAD></HTML>"},
        InsertCase{"no_head", "<!DOCTYPE html><html lang=\"en\"><body>x</body></html>",
                   "<!DOCTYPE html><html lang=\"en\"><style>@page{size:A4}</style><body>x</body></"
                   "html>"},
        InsertCase{"fragment_keeps_doctype_first", "<!doctype html><p>x</p>",
                   "<!doctype html><style>@page{size:A4}</style><p>x</p>"},
        InsertCase{"bare_fragment", "<p>x</p>", "<style>@page{size:A4}</style><p>x</p>"},
        InsertCase{"html_prefix_is_not_html", "<htmlx><p>x</p>",
                   "<style>@page{size:A4}</style><htmlx><p>x</p>"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WithStylesheetRules, EmptySheetLeavesDocumentAlone) {
    EXPECT_EQ(with_stylesheet("<p>x</p>", ""), "<p>x</p>");
}

// The closing tag is matched regardless of case, so uppercase STYLE is refused just as the
// lowercase form is.
TEST(WithStylesheetRules, RefusesSheetThatClosesItsElement) {
    EXPECT_THROW(with_stylesheet("<p>x</p>", "a{}</STYLE><script>x()</script>"),
                 korvu::host::InvalidArgument);
}

TEST(WithLockedDownPolicy, ComesFirstInTheHeadAfterTheDoctype) {
    const std::string out =
        with_locked_down_policy("<!DOCTYPE html><html><head lang=x><script>1</script></head>");
    const auto meta = out.find("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_NE(meta, std::string::npos);
    // The meta element must start right after the opening head tag and its attributes, at offset
    // 34 (15 characters of doctype, 6 of html, 13 of the head tag), ahead of the document's own
    // script.
    EXPECT_EQ(meta, std::string("<!DOCTYPE html><html><head lang=x>").size());
    EXPECT_NE(out.find("default-src 'none'"), std::string::npos);
    // rfind from position 0 only looks at the start, so this checks that with no head the output
    // begins with the doctype followed at once by the meta element.
    EXPECT_EQ(with_locked_down_policy("<!doctype html><p>x</p>").rfind("<!doctype html><meta", 0),
              0u);
}

}  // namespace
