#pragma once
// Checks of what a plan document request sends, made at the route before any
// work: each answers the reason a value cannot be drawn or written into a
// document, or nothing when it can.
#include <optional>
#include <string>
#include <string_view>

#include "api/helpers/plan_extent.hpp"
#include "api/helpers/proj.hpp"

namespace korvu::plancraft {

// A text for a document: valid UTF-8 without control characters (C0, DEL, C1).
std::optional<std::string> document_text_problem(std::string_view text);

// A bounding box as the drawing takes it (degrees when its first corner lies
// within -180..180 and -90..90, else metres of `to_plotting`'s target):
// latitudes strictly inside the poles, corners that convert, a finite extent
// given minimum before maximum (or equal), for which the drawing can choose a
// scale on its 190 x 160 mm sheet.
std::optional<std::string> bounding_box_problem(const plots::Box4& box,
                                                const plots::proj::Transformer& to_plotting);

}  // namespace korvu::plancraft
