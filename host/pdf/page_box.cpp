/*
 * Rewrites A4-sized page boxes in browser PDF output to the exact ISO figures, byte for byte in
 * place. exact_a4_media_boxes finds each "/MediaBox" key, takes the bracketed text after it, and
 * parses it with read_box. It checks the width and height against A4 with near, then overwrites
 * the bracket's content with exact_box_text padded to the same width. Because the length never
 * changes, the rest of the file keeps its byte offsets.
 */
#include "host/pdf/page_box.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace korvu::host::pdf {
namespace {

// 210 mm / 25.4 * 72 is about 595.2756 pt, and 297 mm gives about 841.8898 pt. The browser's
// 594.96 x 841.92 is within tolerance_pt of both.
constexpr double a4_width_pt = 210.0 / 25.4 * 72.0;
constexpr double a4_height_pt = 297.0 / 25.4 * 72.0;
constexpr double tolerance_pt = 1.5;
constexpr std::string_view media_box = "/MediaBox";

// Reads four numbers separated by blanks from `body` (the text between the brackets).
std::optional<std::array<double, 4>> read_box(std::string_view body) {
    // Only space, LF and CR count as blanks here; a tab or any other separator makes the box
    // unreadable and it is left alone.
    std::array<double, 4> values{};
    std::size_t pos = 0;
    for (double& value : values) {
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\n' || body[pos] == '\r')) {
            ++pos;
        }
        const char* first = body.data() + pos;
        auto [end, ec] = std::from_chars(first, body.data() + body.size(), value);
        if (ec != std::errc{} || end == first) {
            return std::nullopt;
        }
        // from_chars reports where the number ended, so the next number is searched for from
        // there.
        pos = static_cast<std::size_t>(end - body.data());
    }
    // Trailing blanks before ']' are accepted, but any other character means the box is not four
    // plain numbers.
    for (; pos < body.size(); ++pos) {
        if (body[pos] != ' ' && body[pos] != '\n' && body[pos] != '\r') {
            return std::nullopt;
        }
    }
    return values;
}

bool near(double a, double b) {
    return std::fabs(a - b) <= tolerance_pt;
}

// The box as PDF writers conventionally give A4 (595.28 x 841.89), padded with
// blanks to `width` characters; empty when it does not fit.
std::string exact_box_text(bool landscape, std::size_t width) {
    // Both texts are 17 characters. A body of "0 0 594.96 841.92" is also 17, so it is replaced
    // with no padding.
    std::string text = landscape ? "0 0 841.89 595.28" : "0 0 595.28 841.89";
    // A body shorter than 17 characters (e.g. "0 0 595 842") cannot hold the exact text without
    // growing the file, so that box stays as it is.
    if (text.size() > width) {
        return {};
    }
    text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string exact_a4_media_boxes(std::string pdf) {
    std::size_t pos = 0;
    while ((pos = pdf.find(media_box, pos)) != std::string::npos) {
        // pos already points past the key, so each `continue` below goes on to the next match
        // rather than finding this one again.
        pos += media_box.size();
        std::size_t open = pos;
        while (open < pdf.size() && pdf[open] == ' ') {
            ++open;
        }
        if (open >= pdf.size() || pdf[open] != '[') {
            continue;
        }
        std::size_t close = pdf.find(']', open);
        // A missing ']' or one more than 80 bytes on is taken as not a box literal.
        if (close == std::string::npos || close - open > 80) {
            continue;
        }
        std::string_view body(pdf.data() + open + 1, close - open - 1);
        auto box = read_box(body);
        // Boxes with a non-zero origin are skipped; the comparison is exact, so "0.0" passes but
        // "0.01" does not.
        if (!box || (*box)[0] != 0.0 || (*box)[1] != 0.0) {
            continue;
        }
        const double w = (*box)[2];
        const double h = (*box)[3];
        bool portrait = near(w, a4_width_pt) && near(h, a4_height_pt);
        bool landscape = near(w, a4_height_pt) && near(h, a4_width_pt);
        if (!portrait && !landscape) {
            continue;
        }
        std::string text = exact_box_text(landscape, body.size());
        if (!text.empty()) {
            // Same length in and out, so `close` is still the position of ']'.
            pdf.replace(open + 1, body.size(), text);
        }
        pos = close;
    }
    return pdf;
}

}  // namespace korvu::host::pdf
