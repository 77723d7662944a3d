/*
 * Parses colour text into a Color whose channels run from 0 to 1. Text starting with '#' is read
 * as 3, 4, 6 or 8 hex digits. Any other text is lowercased and matched first against "none" and
 * then against a fixed name table. Text that fails all of these throws InvalidValue naming the
 * text as given. with_alpha later overrides the alpha of a parsed colour, but leaves "none" alone.
 */
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "host/canvas/canvas.hpp"
#include "host/core/ascii.hpp"
#include "host/core/hex.hpp"

namespace korvu::host::canvas {

namespace {

// One table row: a lowercase name and its value packed as 0xRRGGBB, unpacked by the shifts in the
// constructor.
struct NamedColor {
    std::string_view name;
    std::uint32_t rgb;
};

// The base colours by letter and the common web colour names.
constexpr std::array<NamedColor, 36> kNamed{{
    {"k", 0x000000},         {"w", 0xffffff},         {"r", 0xff0000},
    {"g", 0x008000},         {"b", 0x0000ff},         {"c", 0x00bfbf},
    {"m", 0xbf00bf},         {"y", 0xbfbf00},         {"black", 0x000000},
    {"white", 0xffffff},     {"red", 0xff0000},       {"green", 0x008000},
    {"blue", 0x0000ff},      {"cyan", 0x00ffff},      {"magenta", 0xff00ff},
    {"yellow", 0xffff00},    {"gray", 0x808080},      {"grey", 0x808080},
    {"darkgray", 0xa9a9a9},  {"darkgrey", 0xa9a9a9},  {"lightgray", 0xd3d3d3},
    {"lightgrey", 0xd3d3d3}, {"dimgray", 0x696969},   {"dimgrey", 0x696969},
    {"silver", 0xc0c0c0},    {"orange", 0xffa500},    {"brown", 0xa52a2a},
    {"pink", 0xffc0cb},      {"purple", 0x800080},    {"navy", 0x000080},
    {"darkred", 0x8b0000},   {"darkgreen", 0x006400}, {"darkblue", 0x00008b},
    {"lightblue", 0xadd8e6}, {"gold", 0xffd700},      {"beige", 0xf5f5dc},
}};

// Every parse failure ends here, so the message shows the caller's own spelling rather than the
// lowercased copy.
[[noreturn]] void refuse(std::string_view text) {
    throw InvalidValue("invalid colour: '" + std::string(text) + "'");
}

Color from_hex(std::string_view text) {
    // Drops the '#'. A bare "#" leaves no digits and is refused by the switch below.
    const std::string_view digits = text.substr(1);
    std::array<int, 8> values{};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        values.at(i) = hex_value(digits[i]);
        if (values.at(i) < 0) {
            refuse(text);
        }
    }
    auto channel = [&](std::size_t index, bool shorthand) {
        // A shorthand digit d stands for dd, which is d*16+d = d*17: "#a.." gives 10*17 = 170, the
        // same as "#aa..". The division by 255 then maps 0..255 onto 0..1.
        const int v = shorthand ? values.at(index) * 17
                                : values.at(2 * index) * 16 + values.at(2 * index + 1);
        return v / 255.0;
    };
    // The digit count picks the form: 3 and 6 are opaque RGB, and 4 and 8 add alpha. Five or seven
    // digits are refused.
    switch (digits.size()) {
        case 3:
            return {channel(0, true), channel(1, true), channel(2, true), 1.0};
        case 4:
            return {channel(0, true), channel(1, true), channel(2, true), channel(3, true)};
        case 6:
            return {channel(0, false), channel(1, false), channel(2, false), 1.0};
        case 8:
            return {channel(0, false), channel(1, false), channel(2, false), channel(3, false)};
        default:
            refuse(text);
    }
}

}  // namespace

Color::Color(std::string_view text) {
    if (!text.empty() && text.front() == '#') {
        *this = from_hex(text);
        return;
    }
    std::string lower(text);
    // Names match regardless of case, so "Red" and "RED" both find "red".
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    if (lower == "none") {
        *this = none();
        return;
    }
    const auto it = std::find_if(kNamed.begin(), kNamed.end(),
                                 [&](const NamedColor& named) { return named.name == lower; });
    if (it == kNamed.end()) {
        refuse(text);
    }
    // Each byte is shifted down and divided by 255. Named colours are always opaque.
    r = ((it->rgb >> 16) & 0xff) / 255.0;
    g = ((it->rgb >> 8) & 0xff) / 255.0;
    b = (it->rgb & 0xff) / 255.0;
    a = 1.0;
}

Color with_alpha(Color color, std::optional<double> alpha) {
    // "none" stays invisible whatever alpha is asked for.
    if (alpha && !(color == Color::none())) {
        // Alpha out of range is clamped rather than refused. An empty optional keeps the colour's
        // own alpha.
        color.a = std::clamp(*alpha, 0.0, 1.0);
    }
    return color;
}

}  // namespace korvu::host::canvas
