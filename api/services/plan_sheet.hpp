#pragma once
// The sheet a plan is drawn on: the drawing chooses its scale to fit it, and
// the document routes check a bounding box against the same size.
namespace korvu::plancraft {

inline constexpr int kSheetWidthMm = 190;
inline constexpr int kSheetHeightMm = 160;

}  // namespace korvu::plancraft
