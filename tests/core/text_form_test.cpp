/*
 * Checks text_form, which spells values as None, True, quoted list items and single-quoted keys
 * and writes reals in their shortest round-tripping digits. It also checks values_equal, which
 * compares numbers by value across integer and real kinds, and to_json_text, which writes compact
 * JSON that keeps member order and names non-finite reals.
 */
#include "host/core/text_form.hpp"

#include <cmath>

#include "host/core/errors.hpp"
#include "host/core/json_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace korvu::host {
namespace {
namespace json = boost::json;

TEST(TextForm, RealsAreShortestWithAPointOrAnExponent) {
    // Whole reals keep a trailing .0. An exponent appears from 1e16 up and below 1e-4, as 0.0001
    // against 1e-05 shows. The sign of -0.0 is kept.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},       {0.1, "0.1"},        {-2.5, "-2.5"},
        {1e16, "1e+16"},    {1.5e16, "1.5e+16"}, {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},  {123456.789, "123456.789"},
        {0.0, "0.0"},       {-0.0, "-0.0"},      {1e300, "1e+300"},
        {2.675, "2.675"},   {1e-310, "1e-310"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(text_form(value), expected) << value;
    }
}

TEST(TextForm, ValuesOfEachKind) {
    EXPECT_EQ(text_form(json::value(nullptr)), "None");
    EXPECT_EQ(text_form(json::value(true)), "True");
    EXPECT_EQ(text_form(json::value(42)), "42");
    EXPECT_EQ(text_form(json::value("plain text")), "plain text");
    EXPECT_EQ(text_form(std::vector<std::string>{"districts", "lgas"}), "['districts', 'lgas']");
    EXPECT_EQ(text_form(std::vector<std::string>{}), "[]");
    // A string that holds a single quote is written in double quotes, and members keep the parsed
    // order rather than a sorted one.
    EXPECT_EQ(text_form(json::parse(R"({"minx": 1.5, "z": 3, "n": "it's"})")),
              R"({'minx': 1.5, 'z': 3, 'n': "it's"})");
}

TEST(ValuesEqual, NumbersByValueTextsApart) {
    EXPECT_TRUE(values_equal(json::value(42), json::value(42.0)));
    EXPECT_TRUE(values_equal(json::value(42u), json::value(42)));
    EXPECT_FALSE(values_equal(json::value(42), json::value(42.5)));
    EXPECT_FALSE(values_equal(json::value(42), json::value("42")));
    EXPECT_TRUE(values_equal(json::value("a"), json::value("a")));
    EXPECT_TRUE(values_equal(json::value(nullptr), json::value(nullptr)));
    EXPECT_FALSE(values_equal(json::value(nullptr), json::value(0)));
    // Arrays compare element by element under the same numeric rule.
    EXPECT_TRUE(values_equal(json::parse("[1, 2.0]"), json::parse("[1.0, 2]")));
}

}  // namespace
}  // namespace korvu::host

namespace korvu::host {
namespace {

TEST(JsonText, ShortestRealsAndOrderedMembers) {
    const auto value = boost::json::parse(
        R"({"z": 16, "lat": 9.059910559592938, "minx": 833201.875, "one": 1.0, "tiny": 0.00001,
            "s": "a\"b", "n": null, "l": [true, 2.5]})");
    EXPECT_EQ(to_json_text(value),
              R"({"z":16,"lat":9.059910559592938,"minx":833201.875,"one":1.0,"tiny":1e-05,)"
              R"("s":"a\"b","n":null,"l":[true,2.5]})");
    // The text parses back to an equal value, so no digits were lost.
    EXPECT_EQ(boost::json::parse(to_json_text(value)), value);
}

TEST(JsonText, NonFiniteRealsAreNamed) {
    // JSON has no syntax for NaN and the infinities, so they are written as bare names.
    EXPECT_EQ(to_json_text(boost::json::array{std::nan(""), HUGE_VAL, -HUGE_VAL}),
              "[NaN,Infinity,-Infinity]");
}

}  // namespace
}  // namespace korvu::host
