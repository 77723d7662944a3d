/*
 * Checks the plan document text helpers: html_text escaping, fill_placeholders applying a table of
 * replacements in order to the running text, and schedule_html turning a JSON schedule into the
 * table markup the templates take.
 */
#include "api/services/document_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "host/core/errors.hpp"

namespace korvu::plancraft {
namespace {
namespace json = boost::json;

TEST(HtmlText, EscapesTheFiveSpecialCharacters) {
    // Apostrophes become &#x27; and double quotes become &quot;. Text without special characters
    // comes back unchanged.
    EXPECT_EQ(html_text(R"(A & B <c> "d" 'e')"), "A &amp; B &lt;c&gt; &quot;d&quot; &#x27;e&#x27;");
    EXPECT_EQ(html_text("plain"), "plain");
}

TEST(FillPlaceholders, ReplacesInTableOrderOnTheRunningText) {
    const Placeholders table = {
        {"{{district}}", "D1"},
        {"{{tracing_no}}", "T {{district}}"},  // holds an earlier placeholder: kept
        {"{{surveyed_by}}", "S {{scale}}"},    // holds a later placeholder: replaced
        {"{{scale}}", "500"},
    };
    // Trace: district gives D1 first, so the T {{district}} inserted later is left alone. S
    // {{scale}} is inserted before scale's turn, so it becomes S 500.
    EXPECT_EQ(fill_placeholders("{{district}}|{{tracing_no}}|{{surveyed_by}}|{{scale}}", table),
              "D1|T {{district}}|S 500|500");
}

TEST(FillPlaceholders, EveryOccurrenceAndUnknownBracesStay) {
    const Placeholders table = {{"{{a}}", "x"}, {"{{missing}}", "y"}};
    // Names match case-sensitively, so {{A}} stays. A table entry that is absent from the text
    // changes nothing.
    EXPECT_EQ(fill_placeholders("{{a}}{{a}} {{A}} {{other}} {{a}}", table), "xx {{A}} {{other}} x");
    // Replacing must not rescan the inserted value for the same placeholder.
    EXPECT_EQ(fill_placeholders("{{a}}", {{"{{a}}", "{{a}}{{a}}"}}), "{{a}}{{a}}");
}

TEST(ScheduleHtml, EmptyScheduleGivesNoTable) {
    EXPECT_EQ(schedule_html({}), "");
}

// A null cell prints as None and a number prints as its digits. The degree sign passes through,
// while the apostrophe and the ampersand are escaped.
TEST(ScheduleHtml, RowsInOrderWithTextFormsAsHtml) {
    const auto schedule = json::parse(R"([
        {"from": "PB 1", "to": "PB 2", "bearing": "45°5'", "distance": "2.67"},
        {"from": null, "to": 7, "bearing": "1°0'", "distance": "A&B"}
    ])")
                              .as_array();
    const std::string td = "<td style=\"padding: 1px 4px; white-space: nowrap;\">";
    const std::string th = "<th style=\"padding: 1px 4px; white-space: nowrap;\">";
    const std::string expected =
        "<table style=\"width: auto; font-size: 6pt; border-collapse: collapse; margin-top: 2px; "
        "margin-left: 0;\"><thead><tr>" +
        th + "From</th>" + th + "To</th>" + th + "Bearing</th>" + th + "Dist(m)</th>" +
        "</tr></thead><tbody><tr>" + td + "PB 1</td>" + td + "PB 2</td>" + td + "45°5&#x27;</td>" +
        td + "2.67</td></tr><tr>" + td + "None</td>" + td + "7</td>" + td + "1°0&#x27;</td>" + td +
        "A&amp;B</td></tr></tbody></table>";
    EXPECT_EQ(schedule_html(schedule), expected);
}

}  // namespace
}  // namespace korvu::plancraft
