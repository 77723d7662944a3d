/*
 * Table-driven checks that ascii_lower changes only 'A' to 'Z', and that hex_value maps 0-9, a-f
 * and A-F to their values and every other char to -1. The cases include the neighbours of each
 * range and a byte above 127.
 */
#include <utility>

#include <gtest/gtest.h>

#include "host/core/ascii.hpp"
#include "host/core/hex.hpp"

namespace {

using korvu::host::ascii_lower;
using korvu::host::hex_value;

TEST(AsciiLower, FoldsOnlyTheAsciiCapitals) {
    const std::pair<char, char> cases[] = {
        {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'z', 'z'},       {'@', '@'},
        {'[', '['}, {'0', '0'}, {'.', '.'}, {'\xc9', '\xc9'}, {'\0', '\0'},
    };
    for (const auto& [in, out] : cases) {
        // The char is printed as a number because some inputs, such as '\0', do not print.
        EXPECT_EQ(ascii_lower(in), out) << static_cast<int>(in);
    }
}

TEST(HexValue, DigitsOfEitherCaseAndNothingElse) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},    {'F', 15},
        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'\xe1', -1}, {' ', -1},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(hex_value(in), out) << in;
    }
}

}  // namespace
