/*
 * End-to-end tests of generate_plot on the demo neighbourhood. The Plots module is loaded once per
 * suite with a logger configured first, then each test captures stdout, where the chosen scale is
 * printed, and the info log. The checks cover the returned scale, the sheet size echoed with its
 * number type, the short-leg schedule, and the base64 PNG's dimensions. Further cases show that
 * lookups that fail, missing keys, a malformed box and a non-polygon outline throw, while null or
 * absent beacon fields still draw.
 */
#include "api/helpers/generate_plot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <boost/json.hpp>

#include "api/helpers/geos.hpp"
#include "api/helpers/plot_records.hpp"
#include "api/helpers/plot_selection.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/plots/demo_plot_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;
using testing::demo_parcels;
using testing::demo_roads;

// Standard base64 decoding. Each character adds 6 bits to buffer, and a byte is emitted once 8 are
// pending. For example, character positions 19 then 16 give 12 bits, so (19 << 2) | (16 >> 4) = 77
// is emitted and 4 bits wait. Decoding stops at '='; any character outside the alphabet records a
// test failure and returns empty.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) {
            ADD_FAILURE() << "not base64: " << static_cast<int>(c);
            return {};
        }
        // High bits shifted out of the 32-bit buffer do no harm, because at most 13 bits are ever
        // pending and only the low byte is read.
        buffer = (buffer << 6U) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(
                static_cast<std::uint8_t>((buffer >> static_cast<unsigned>(bits)) & 0xFFU));
        }
    }
    return out;
}

// This reads four bytes, most significant first, starting at at, so the caller must ensure at + 3
// is within bytes.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
           (std::uint32_t{bytes[at + 2]} << 8U) | bytes[at + 3];
}

class GeneratePlot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The log level and logger are set up before load, so the module's info messages reach
        // each test's LogCapture.
        host::basic_config(host::LogLevel::info);
        host::Host host;
        host::provide_logger(host);
        module_ = load(host);
    }
    // Releasing the shared module after the suite ends keeps it from outliving the test run.
    static void TearDownTestSuite() { module_.reset(); }

    static const Plots& module() { return *module_; }

  private:
    static inline std::shared_ptr<const Plots> module_;
};

TEST_F(GeneratePlot, DrawsTheDemoPlotToAWholeSheetPng) {
    const json::array parcels = demo_parcels();
    const json::array before = parcels;
    host::LogCapture logs;
    ::testing::internal::CaptureStdout();
    const plot_output out =
        generate_plot(module(), parcels, 42, demo_roads(), "id", nullptr, 190, 160);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "500\n");

    EXPECT_EQ(logs.messages(host::LogLevel::info),
              std::vector<std::string>{"Generating plot for id=42"});
    EXPECT_EQ(out.scale, 500);
    EXPECT_TRUE(out.sheet_size.first.is_int64());
    EXPECT_EQ(out.sheet_size, (std::pair<json::value, json::value>{190, 160}));
    // Only the 4 m leg from the south-east corner is at most 7.5 m (15 mm at 1:500).
    EXPECT_EQ(out.schedule, json::parse(R"([{"from": "PB 1004", "to": "PB 1005",
        "bearing": "270° 0'", "distance": "4.00"}])"));
    // The parcels are compared with a copy taken before the call, so generate_plot must not modify
    // its input.
    EXPECT_EQ(parcels, before) << "records must not change";

    ASSERT_FALSE(out.image64.empty());
    EXPECT_EQ(out.image64.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(out.image64.rfind("iVBORw0KGgo", 0), 0U);
    // Padded base64 always has a length that is a multiple of 4. For example, 100 bytes encode to
    // 4 × 34 = 136 characters, as checked on the next lines.
    EXPECT_EQ(out.image64.size() % 4, 0U);
    const auto png = base64_decode(out.image64);
    ASSERT_GT(png.size(), 33U);
    EXPECT_EQ(out.image64.size(), 4 * ((png.size() + 2) / 3));
    // In a PNG, the 8-byte signature and the IHDR length and type come first, so width is at byte
    // 16, height at byte 20 and colour type at byte 25.
    EXPECT_EQ(big_endian(png, 16), 2244U);  // 190 mm at 300 dpi
    EXPECT_EQ(big_endian(png, 20), 1890U);  // 160 mm at 300 dpi
    const std::uint8_t colour_type = png[25];
    EXPECT_TRUE(colour_type == 2 || colour_type == 0) << "opaque: no alpha channel";

    // When the variable is set, the decoded PNG is written there for manual inspection.
    if (const char* path = std::getenv("KORVU_PLAN_PNG")) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
}

TEST_F(GeneratePlot, SheetSizeComesBackAsPassed) {
    ::testing::internal::CaptureStdout();
    // A double id 42.0 still finds record 42. Null roads and an empty box array are accepted, and
    // double sheet sizes come back as doubles.
    const auto out =
        generate_plot(module(), demo_parcels(), 42.0, nullptr, "id", json::array{}, 190.0, 160.0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.sheet_size.first.is_double());
    EXPECT_EQ(out.sheet_size, (std::pair<json::value, json::value>{190.0, 160.0}));
}

TEST_F(GeneratePlot, NotFoundAfterTheStartLine) {
    struct Case {
        json::array parcels;
        json::value id;
        const char* log;
        const char* message;
    };
    // A text id "42" does not match the integer id, and 99.0 is logged and reported as "99.0". In
    // every case the start line is logged first and nothing goes to stdout.
    const Case cases[] = {
        {{}, 42, "Generating plot for id=42", "Parcel with id=42 not found."},
        {demo_parcels(), "42", "Generating plot for id=42", "Parcel with id=42 not found."},
        {demo_parcels(), 99.0, "Generating plot for id=99.0", "Parcel with id=99.0 not found."},
    };
    for (const auto& c : cases) {
        host::LogCapture logs;
        ::testing::internal::CaptureStdout();
        try {
            generate_plot(module(), c.parcels, c.id, nullptr, "id");
            ADD_FAILURE() << "drew " << c.message;
        } catch (const ParcelNotFoundError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(logs.messages(host::LogLevel::info), std::vector<std::string>{c.log});
    }
}

TEST_F(GeneratePlot, MissingKeysFailTheCall) {
    struct Case {
        const char* what;
        json::array parcels;
        json::value roads;
        std::string columnname;
        const char* key;
    };
    // Removing the id from a record after the target still fails the call, so records past the
    // match are read too.
    json::array id_missing_after_target = demo_parcels();
    id_missing_after_target[3].as_object().erase("id");
    json::array neighbour_without_geometry = demo_parcels();
    neighbour_without_geometry[0].as_object().erase("geometry");
    json::array target_without_name = demo_parcels();
    target_without_name[1].as_object().erase("name");
    json::value road_without_geometry = demo_roads();
    road_without_geometry.as_array()[1].as_object().erase("geometry");
    json::array beacon_without_geometry = demo_parcels();
    beacon_without_geometry[1].at("boundary").as_array()[2].as_object().erase("geometry");

    const Case cases[] = {
        {"record without id after the target", id_missing_after_target, nullptr, "id", "id"},
        {"default column name", demo_parcels(), nullptr, "parcel_number", "parcel_number"},
        {"neighbour without geometry", neighbour_without_geometry, nullptr, "id", "geometry"},
        {"road without geometry", demo_parcels(), road_without_geometry, "id", "geometry"},
        {"target without name", target_without_name, nullptr, "id", "name"},
        {"beacon without geometry", beacon_without_geometry, nullptr, "id", "geometry"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        try {
            generate_plot(module(), c.parcels, 42, c.roads, c.columnname);
            ADD_FAILURE() << c.what;
        } catch (const MissingKeyError& e) {
            EXPECT_EQ(e.key(), c.key) << c.what;
        }
        ::testing::internal::GetCapturedStdout();
    }
}

TEST_F(GeneratePlot, BoxInDegreesIsConvertedAndLogged) {
    host::LogCapture logs;
    ::testing::internal::CaptureStdout();
    // The four values are read as a box in degrees, transformed to Pseudo-Mercator and logged, and
    // the scale printed comes out as 7500.
    const auto out = generate_plot(module(), demo_parcels(), 42, nullptr, "id",
                                   json::array{3.0, 6.0, 3.01, 6.01});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "7500\n");
    EXPECT_EQ(out.scale, 7500);
    EXPECT_EQ(logs.messages(host::LogLevel::info),
              (std::vector<std::string>{
                  "Generating plot for id=42",
                  "Transforming bounding box from WGS84 to WGS 84 / Pseudo-Mercator"}));
}

TEST_F(GeneratePlot, MalformedBoxFailsBeforePrintingTheScale) {
    ::testing::internal::CaptureStdout();
    // A box of three values throws InvalidArgument before any scale is printed.
    EXPECT_THROW(generate_plot(module(), demo_parcels(), 42, nullptr, "id", json::array{1, 2, 3}),
                 host::InvalidArgument);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(GeneratePlot, FailuresAfterTheSheetExistsReachTheCaller) {
    // A line is no plot outline: the base layers refuse it.
    json::array line = demo_parcels();
    // The target's outline is replaced by a LineString that uses its outer ring's coordinates.
    auto& geometry = line[1].as_object()["geometry"].as_object();
    const json::value ring = geometry["coordinates"].at(0);
    geometry["type"] = "LineString";
    geometry["coordinates"] = ring;

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(generate_plot(module(), line, 42, nullptr, "id"), host::InvalidArgument);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(GeneratePlot, BeaconStoredWithoutNameOrLengthStillDraws) {
    json::array parcels = demo_parcels();
    auto& boundary = parcels[1].at("boundary").as_array();
    // Beacon 0 loses its name, and beacon 3, PB 1004, loses the length of the short leg. The
    // drawing still succeeds and the row shows "None".
    boundary[0].as_object()["beacon_name"] = nullptr;
    boundary[3].as_object()["distance_to_next"] = nullptr;
    ::testing::internal::CaptureStdout();
    plot_output out;
    EXPECT_NO_THROW(out = generate_plot(module(), parcels, 42, demo_roads(), "id"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.image64.empty());
    ASSERT_EQ(out.schedule.size(), 1U);
    EXPECT_EQ(out.schedule[0].at("distance"), "None");
}

// Absent keys behave unlike nulls: the row's bearing is " " and its distance "0.00" instead of
// "None".
TEST_F(GeneratePlot, BeaconsWithoutBearingsOrDistancesStillDraw) {
    json::array parcels = demo_parcels();
    for (auto& beacon : parcels[1].at("boundary").as_array()) {
        auto& record = beacon.as_object();
        record.erase("bearing_deg_to_next");
        record.erase("bearing_min_to_next");
        record.erase("distance_to_next");
    }
    ::testing::internal::CaptureStdout();
    const auto out = generate_plot(module(), parcels, 42, demo_roads(), "id");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.schedule, json::parse(R"([{"from": "PB 1004", "to": "PB 1005",
        "bearing": " ", "distance": "0.00"}])"));
    EXPECT_FALSE(out.image64.empty());
}

}  // namespace
}  // namespace korvu::plots
