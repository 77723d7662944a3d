#pragma once
// The browser lays pages out on a 1/300 inch grid, so a page asked for as A4
// comes out as 594.96 x 841.92 pt. This restores the exact ISO size.
#include <string>

namespace korvu::host::pdf {

// Rewrites every "/MediaBox [0 0 w h]" that lies within 1.5 pt of A4 (portrait
// or landscape) to A4 as PDF writers conventionally state it (595.28 x 841.89), in place and
// without changing the byte length, so the cross-reference offsets of the file stay valid. Other
// boxes and every other byte are left alone.
std::string exact_a4_media_boxes(std::string pdf);

}  // namespace korvu::host::pdf
