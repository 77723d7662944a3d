#include "api/routers/centroid_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <boost/json.hpp>

#include "host/core/text_form.hpp"

namespace korvu::tessera {
namespace {
namespace json = boost::json;

// Members come out in insertion order, with a space after each comma and colon, and an empty
// object is "{}".
TEST(CentroidJsonWrite, SeparatorsAndMemberOrder) {
    json::object record;
    record["layer"] = "plots";
    record["centroid_wgs84"] = {{"latitude", 9.05}, {"longitude", 7.5}};
    record["suggested_tile"] = {{"z", 16}, {"x", 34133}, {"y", 31091}};
    record["empty"] = json::object();
    record["list"] = json::array{1, "a", nullptr, true, false};
    EXPECT_EQ(write_centroid_json(record),
              R"({"layer": "plots", "centroid_wgs84": {"latitude": 9.05, "longitude": 7.5}, )"
              R"("suggested_tile": {"z": 16, "x": 34133, "y": 31091}, "empty": {}, )"
              R"("list": [1, "a", null, true, false]})");
}

// A whole double keeps ".0" so it reads back as a real. Exponent form, with a sign and at least
// two digits, appears at 1e-05 and below and at 1e16 and above; 9999999999999998.0 stays
// positional. Integers are written without a point, up to the largest uint64.
TEST(CentroidJsonWrite, RealsAreShortestWithPointExponentOrName) {
    const std::pair<double, const char*> cases[] = {
        {7.0, "7.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {-8238310.24, "-8238310.24"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(write_centroid_json(json::value(value)), expected) << expected;
    }
    EXPECT_EQ(write_centroid_json(json::value(-42)), "-42");
    EXPECT_EQ(write_centroid_json(json::value(18446744073709551615ull)), "18446744073709551615");
}

TEST(CentroidJsonWrite, TextEscapesAreAsciiOnly) {
    const std::pair<std::string, const char*> cases[] = {
        {R"("ID")", R"("\"ID\"")"},
        {"a\\b/c", R"("a\\b/c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x7f", R"("\u007f")"},
        {"caf\xc3\xa9", R"("caf\u00e9")"},
        {"\xe2\x9c\x93", R"("\u2713")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(write_centroid_json(json::value(text)), expected) << expected;
    }
    // Member names are escaped the same way.
    EXPECT_EQ(write_centroid_json(json::object{{"\xc3\xa9", 1}}), R"({"\u00e9": 1})");
}

// Each string is malformed UTF-8, and the writer throws instead of passing the bytes through or
// replacing them.
TEST(CentroidJsonWrite, InvalidUtf8TextIsRefused) {
    for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_THROW(write_centroid_json(json::value(bad)), CentroidJsonError);
    }
}

// A number without a point or exponent reads as int64, including -0. Above int64 and within uint64
// it reads as uint64. A point or exponent gives a double, and 1e400 overflows to infinity instead
// of being refused.
TEST(CentroidJsonRead, KindsOfNumbers) {
    const auto value = read_centroid_json(
        R"([1, -0, 2.0, 1e5, 1E-2, -3.25, 9223372036854775807, 18446744073709551615, 1e400])");
    const auto& items = value.as_array();
    EXPECT_TRUE(items[0].is_int64());
    EXPECT_EQ(items[0].as_int64(), 1);
    EXPECT_TRUE(items[1].is_int64());
    EXPECT_TRUE(items[2].is_double());
    EXPECT_EQ(items[2].as_double(), 2.0);
    EXPECT_TRUE(items[3].is_double());
    EXPECT_EQ(items[3].as_double(), 100000.0);
    EXPECT_EQ(items[4].as_double(), 0.01);
    EXPECT_EQ(items[5].as_double(), -3.25);
    EXPECT_EQ(items[6].as_int64(), 9223372036854775807LL);
    EXPECT_EQ(items[7].as_uint64(), 18446744073709551615ULL);
    EXPECT_TRUE(std::isinf(items[8].as_double()));
}

// Named reals map to NaN and the two infinities, "\/" reads as a slash, and a surrogate pair joins
// into one UTF-8 character.
TEST(CentroidJsonRead, NamedRealsAndEscapes) {
    const auto value = read_centroid_json(
        R"({"n": NaN, "i": Infinity, "m": -Infinity, "s": "\"q\"\u00e9\ud83d\ude00\/"})");
    const auto& record = value.as_object();
    EXPECT_TRUE(std::isnan(record.at("n").as_double()));
    EXPECT_EQ(record.at("i").as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(record.at("m").as_double(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(record.at("s").as_string(), "\"q\"\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(CentroidJsonRead, EmptyAndNestedContainersAndUpperCaseEscapes) {
    const auto value =
        read_centroid_json(R"({ "e": [ ], "o": { }, "a": [1, [2, []]], "u": "\u00C9\u00e9"})");
    const auto& record = value.as_object();
    EXPECT_TRUE(record.at("e").as_array().empty());
    EXPECT_TRUE(record.at("o").as_object().empty());
    EXPECT_EQ(record.at("a"), json::parse("[1, [2, []]]"));
    EXPECT_EQ(record.at("u").as_string(), "\xc3\x89\xc3\xa9");
}

TEST(CentroidJsonRead, MemberOrderIsKept) {
    const auto value = read_centroid_json(R"({"z": 1, "a": 2, "m": {"y": 3, "b": 4}})");
    std::string order;
    for (const auto& member : value.as_object()) {
        order += member.key();
    }
    for (const auto& member : value.at("m").as_object()) {
        order += member.key();
    }
    EXPECT_EQ(order, "zamyb");
}

// Among the refusals: empty text, trailing and missing commas, leading zeros, bare or signed
// fractions, lowercase or signed NaN, lowercase infinity, a raw tab, unknown or short escapes, an
// unpaired surrogate, trailing text, invalid UTF-8, and 100 nested arrays. -Infinity is accepted
// but -NaN is not. An integer beyond uint64 is refused, unlike the overflowing real 1e400.
TEST(CentroidJsonRead, RefusesWhatIsNotTheDialect) {
    const std::string cases[] = {
        "",
        "   ",
        "{",
        R"({"a": 1,})",
        "[1 2]",
        "01",
        "1.",
        "+1",
        ".5",
        "nan",
        "-NaN",
        "infinity",
        R"("tab	inside")",
        R"("\x")",
        R"("\ud800")",
        R"("\ud800\u0041")",
        R"("\u12")",
        R"("\u00g1")",
        R"("\u+041")",
        R"("\u-041")",
        R"("\u 041")",
        "[1,]",
        "[,1]",
        R"({"a" 1})",
        R"({1: 2})",
        R"({"a": 1} x)",
        "\xff",
        R"("caf)"
        "\xc3"
        R"(")",
        "99999999999999999999999",
        std::string(100, '['),
    };
    for (const auto& text : cases) {
        EXPECT_THROW(read_centroid_json(text), CentroidJsonError) << text;
    }
}

TEST(CentroidJsonRoundTrip, RecordReadBackEqualsTheOneWritten) {
    json::object record;
    record["layer"] = "lgas";
    record["centroid_wgs84"] = {{"latitude", 9.076478999999999}, {"longitude", 7.398574}};
    record["extent_web_mercator"] = {
        {"minx", 816797.2617914011}, {"miny", 0.0}, {"maxx", 1e-07}, {"maxy", 1e300}};
    record["suggested_tile"] = {{"z", 16}, {"x", 34114}, {"y", 31092}};
    record["tile_url"] = "/gis/lgas/16/34114/31092.pbf";
    record["layer_config"] = {{"min_zoom", 2}, {"properties", json::array{"\"id\"", "\"name\""}}};
    record["odd"] = json::array{std::numeric_limits<double>::quiet_NaN(), "\xe2\x9c\x93 \n"};

    const std::string text = write_centroid_json(record);
    // Every byte is below 0x7f, so even DEL must have been escaped.
    for (char c : text) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x7f);
    }
    const json::value back = read_centroid_json(text);
    EXPECT_TRUE(host::values_equal(back.at("layer_config"), record["layer_config"]));
    EXPECT_TRUE(host::values_equal(back.at("extent_web_mercator"), record["extent_web_mercator"]));
    // Kinds survive the trip: 16 stays int64, 0.0 stays a double, NaN stays NaN, and escaped
    // non-ASCII and newline text comes back as the original bytes.
    EXPECT_TRUE(back.at("suggested_tile").at("z").is_int64());
    EXPECT_TRUE(back.at("extent_web_mercator").at("miny").is_double());
    EXPECT_TRUE(std::isnan(back.at("odd").at(0).as_double()));
    EXPECT_EQ(back.at("odd").at(1).as_string(), "\xe2\x9c\x93 \n");
    // Writing what was read gives the same text again.
    EXPECT_EQ(write_centroid_json(back), text);
}

}  // namespace
}  // namespace korvu::tessera
