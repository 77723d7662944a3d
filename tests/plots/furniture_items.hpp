/*
 * Writes each recorded canvas item as one line of text, so whole item lists can be compared with
 * plain string equality and a mismatch prints readably. num uses %.17g, which round-trips any
 * double, so equal strings mean equal values. describe picks a branch for each variant alternative
 * at compile time. Every line ends with the item's zorder and coordinate system, with enums shown
 * as integers.
 */
#pragma once
// Text forms of recorded canvas items, so whole item lists can be compared.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "host/canvas/canvas.hpp"

namespace korvu::test {

inline std::string num(double v) {
    // The longest %.17g output is about 24 characters, such as a negative value with a three-digit
    // exponent, so 32 bytes leave room for the terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

inline std::string color_text(const host::canvas::Color& c) {
    return "rgba(" + num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a) + ")";
}

inline std::string describe(const host::canvas::Item& item) {
    namespace canvas = host::canvas;
    // The lambda is instantiated for every Item alternative, so each one must have style.zorder
    // and style.coords for the trailing text to compile.
    return std::visit(
        [](const auto& it) -> std::string {
            using T = std::decay_t<decltype(it)>;
            std::string out;
            if constexpr (std::is_same_v<T, canvas::RectangleItem>) {
                out = "rect " + num(it.lower_left.x) + " " + num(it.lower_left.y) + " " +
                      num(it.width) + " " + num(it.height) + " face " +
                      color_text(it.style.facecolor) + " edge " + color_text(it.style.edgecolor) +
                      " lw " + num(it.style.linewidth);
            } else if constexpr (std::is_same_v<T, canvas::PolylineItem>) {
                out = "line";
                for (const auto& p : it.points) {
                    out += " " + num(p.x) + "," + num(p.y);
                }
                out += " " + color_text(it.style.color) + " lw " + num(it.style.linewidth);
            } else if constexpr (std::is_same_v<T, canvas::TextItem>) {
                // The text is quoted so leading or trailing spaces stay visible. ha and va are
                // printed as their enum integers.
                out = "text '" + it.text + "' " + num(it.at.x) + " " + num(it.at.y) + " size " +
                      num(it.style.fontsize) + " ha " +
                      std::to_string(static_cast<int>(it.style.ha)) + " va " +
                      std::to_string(static_cast<int>(it.style.va));
            } else if constexpr (std::is_same_v<T, canvas::ArrowItem>) {
                out = "arrow " + num(it.tail.x) + "," + num(it.tail.y) + " " + num(it.tip.x) + "," +
                      num(it.tip.y);
            } else {
                // Any other alternative is reduced to its zorder and coordinate system.
                out = "other";
            }
            return out + " z " + num(it.style.zorder) + " coords " +
                   std::to_string(static_cast<int>(it.style.coords));
        },
        item);
}

inline std::vector<std::string> describe_all(const std::vector<host::canvas::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(describe(item));
    }
    return out;
}

}  // namespace korvu::test
