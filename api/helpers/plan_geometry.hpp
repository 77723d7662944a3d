#pragma once
// Small plane-geometry values shared by the stages of the plan drawing. Plan
// coordinates are projected metres, x east and y north.
#include <cmath>
#include <numbers>

namespace korvu::plots {

struct PlanPoint {
    double x = 0;
    double y = 0;
};

inline PlanPoint operator+(PlanPoint a, PlanPoint b) {
    return {a.x + b.x, a.y + b.y};
}
inline PlanPoint operator-(PlanPoint a, PlanPoint b) {
    return {a.x - b.x, a.y - b.y};
}
inline PlanPoint operator*(PlanPoint a, double k) {
    return {a.x * k, a.y * k};
}
inline PlanPoint operator/(PlanPoint a, double k) {
    return {a.x / k, a.y / k};
}
inline PlanPoint operator-(PlanPoint a) {
    return {-a.x, -a.y};
}
inline double dot(PlanPoint a, PlanPoint b) {
    return a.x * b.x + a.y * b.y;
}
inline double length(PlanPoint a) {
    return std::hypot(a.x, a.y);
}

// Direction of `v` counter-clockwise from east, in degrees within -180..180.
inline double direction_degrees(PlanPoint v) {
    return std::atan2(v.y, v.x) * (180.0 / std::numbers::pi);
}

// Sheet millimetres to ground metres at 1:scale (scale / 1000 first, as a real).
inline double paper_mm_to_metres(long long scale, double mm) {
    return static_cast<double>(scale) / 1000.0 * mm;
}

}  // namespace korvu::plots
