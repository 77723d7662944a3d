/*
 * Exercises the PROJ wrappers: Crs built from a definition, and Transformer converting between two
 * systems. ProjError is thrown for unknown systems and for points that cannot be converted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "api/helpers/proj.hpp"

namespace proj = korvu::plots::proj;

namespace {

TEST(ProjWrappers, DegreesToWebMercatorTakeLongitudeFirst) {
    const proj::Crs mercator("EPSG:3857");
    const proj::Transformer to_mercator("EPSG:4326", mercator);
    // Longitude comes first, so 3.4° east and 6.5° north map to about 378486 m east and 725134 m
    // north.
    const auto [x, y] = to_mercator.forward(3.4, 6.5);  // longitude, latitude
    EXPECT_NEAR(x, 378486.27, 0.01);
    EXPECT_NEAR(y, 725133.79, 0.01);
    const auto [ox, oy] = to_mercator.forward(0, 0);
    EXPECT_NEAR(ox, 0, 1e-6);
    EXPECT_NEAR(oy, 0, 1e-6);
}

TEST(ProjWrappers, NamesAndRefusals) {
    EXPECT_EQ(proj::Crs("EPSG:4326").name(), "WGS 84");
    EXPECT_THROW(proj::Crs("EPSG:999999"), proj::ProjError);
    EXPECT_THROW(proj::Crs("not a system"), proj::ProjError);
    const proj::Crs mercator("EPSG:3857");
    const proj::Transformer to_mercator("EPSG:4326", mercator);
    // Latitude 91 and NaN have no Web Mercator image, so forward throws.
    EXPECT_THROW(to_mercator.forward(0, 91), proj::ProjError);  // beyond the pole
    EXPECT_THROW(to_mercator.forward(std::numeric_limits<double>::quiet_NaN(), 0), proj::ProjError);
}

TEST(ProjWrappers, OneTransformerServesSeveralThreads) {
    const proj::Crs mercator("EPSG:3857");
    const proj::Transformer to_mercator("EPSG:4326", mercator);
    const auto expected = to_mercator.forward(3.4, 6.5);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    // Four threads share one const transformer, and each counts mismatches in its own slot, so no
    // counter is written by two threads.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                mismatches[t] += to_mercator.forward(3.4, 6.5) == expected ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
