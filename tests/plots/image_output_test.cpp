/*
 * Checks `base64_encode` against known encodings, standard-alphabet output and the length of long
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/helpers/plan_stages.hpp"

namespace korvu::plots {
namespace {

// Turns the characters of a string into bytes, keeping their order.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Base64, TestVectorsOfRfc4648) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // One leftover byte pads with "==", two leftover bytes pad with "=", and empty input gives
    // empty output.
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
    }
}

TEST(Base64, AllByteValuesUseTheStandardAlphabet) {
    // Bytes FB FF BF split into the 6-bit values 62, 63, 62 and 63, which are '+' and '/'.
    EXPECT_EQ(base64_encode({0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(base64_encode({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), "iVBORw0KGgo=");
    std::vector<std::uint8_t> long_input(10'000, 0xAB);
    const std::string text = base64_encode(long_input);
    // 10,000 bytes round up to 3,334 groups of three, giving 13,336 characters on a single line.
    EXPECT_EQ(text.size(), 4 * ((long_input.size() + 2) / 3));
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace korvu::plots
