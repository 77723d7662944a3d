/*
 * Checks a plan request's inputs before any work starts, each check answering a readable reason or
 * nullopt. Document texts are walked code point by code point and rejected at the first invalid
 * UTF-8 sequence or control character. A bounding box in degrees is first converted to plotting
 * metres. Its size and centre must then be finite and its corners in order. A scale must exist for
 * it on the sheet, and the resulting view must still have distinct edges at that distance from the
 * origin.
 */
#include "api/services/plan_inputs.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "api/helpers/recommended_scale.hpp"
#include "api/services/plan_sheet.hpp"
#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"
#include "host/core/utf8.hpp"

namespace korvu::plancraft {

namespace {

// At least four upper-case hex digits, e.g. 0x1B gives "U+001B"; 16 bytes hold any 32-bit value in
// this form.
std::string code_point_name(char32_t cp) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

// C0 (tab and newline included), DEL (0x7F) and the C1 range 0x80 to 0x9F.
bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::optional<std::string> document_text_problem(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 advances pos, so the start of the sequence is kept for the message. For
        // example, "a\tb" answers U+0009 at byte 1.
        const std::size_t at = pos;
        const auto cp = host::decode_utf8(text, pos);
        if (!cp) {
            return "is not valid UTF-8 text (invalid byte sequence at byte " + std::to_string(at) +
                   ")";
        }
        if (is_control(*cp)) {
            return "contains the control character " + code_point_name(*cp) + " at byte " +
                   std::to_string(at);
        }
    }
    return std::nullopt;
}

std::optional<std::string> bounding_box_problem(const plots::Box4& box,
                                                const plots::proj::Transformer& to_plotting) {
    // A box in metres is checked as given; only a box in degrees is replaced by its converted
    // corners.
    plots::Box4 metres = box;
    if (plots::is_degrees_box(box)) {
        // Web Mercator has no image of the poles.
        for (const double latitude : {box[1], box[3]}) {
            if (std::fabs(latitude) >= 90) {
                return "latitudes must lie strictly between -90 and 90 degrees, not " +
                       host::text_form(latitude);
            }
        }
        try {
            // Each corner is converted on its own, the minimum corner from box[0] and box[1].
            const auto [minx, miny] = to_plotting.forward(box[0], box[1]);
            const auto [maxx, maxy] = to_plotting.forward(box[2], box[3]);
            metres = {minx, miny, maxx, maxy};
        } catch (const plots::proj::ProjError&) {
            return "the corners cannot be converted from degrees to metres";
        }
    }
    const double width = metres[2] - metres[0];
    const double height = metres[3] - metres[1];
    const double centre_x = (metres[0] + metres[2]) / 2;
    const double centre_y = (metres[1] + metres[3]) / 2;
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(centre_x) ||
        !std::isfinite(centre_y)) {
        return "the box is too large: its size or centre is not a finite number of metres";
    }
    // Maximum before minimum would give a 1:1000 sheet around the box's middle
    // that does not show the box. A box of no width or height is drawn so.
    if (width < 0 || height < 0) {
        // When both axes are inverted, x is reported.
        const bool x = width < 0;
        return std::string("the box is inverted: ") + (x ? "maxx " : "maxy ") +
               host::text_form(box[x ? 2 : 3]) + " is below " + (x ? "minx " : "miny ") +
               host::text_form(box[x ? 0 : 1]) + " (the order is minx,miny,maxx,maxy)";
    }
    std::int64_t scale = 0;
    try {
        scale = plots::get_recommended_scale(width, height, kSheetWidthMm, kSheetHeightMm);
    } catch (const host::InvalidArgument&) {
        return "the box is too large to be drawn at any scale on the sheet";
    }
    // The view is the sheet at that scale around the centre; so far from the
    // origin, its edges would fall on the same number.
    const double half_width = kSheetWidthMm * static_cast<double>(scale) / 2000;
    const double half_height = kSheetHeightMm * static_cast<double>(scale) / 2000;
    // Written with negation, so a NaN edge also fails the check.
    if (!(centre_x + half_width > centre_x - half_width) ||
        !(centre_y + half_height > centre_y - half_height)) {
        return "the box lies too far from the origin to be drawn";
    }
    return std::nullopt;
}

}  // namespace korvu::plancraft
