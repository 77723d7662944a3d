/*
 * Draws a four-segment graphic scale. scale_bar_step turns the drawing scale into a segment length
 * in whole metres. add_scale_bar lays the bar out from the axes' current limits, anchoring its
 * right end 5 % of the view width inside the right edge and 2 % of the height above the bottom. It
 * then adds the outline, alternate black blocks, dividers, ticks with labels and the unit.
 */
#include "api/helpers/scale_bar.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/core/errors.hpp"

namespace korvu::plots {

namespace canvas = host::canvas;

namespace {

constexpr int kTargetPaperMm = 50;
// Candidate segment lengths in metres; they are scanned in this order with a strict comparison, so
// the smaller one wins a tie.
constexpr std::array<std::int64_t, 8> kNiceSteps{1, 2, 5, 10, 20, 25, 50, 100};
constexpr int kStepsLeft = 2;
constexpr int kStepsRight = 2;
constexpr int kTotalSteps = kStepsLeft + kStepsRight;
constexpr double kHundredThreshold = 100;

// Nearest integer, an exact half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double v) {
    const double floor = std::floor(v);
    const double diff = v - floor;
    if (diff < 0.5) {
        return floor;
    }
    if (diff > 0.5) {
        return floor + 1;
    }
    // For an exact half, an even floor is kept and an odd floor moves up one; fmod keeps the sign,
    // so a negative odd floor also moves up, to its even neighbour.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

}  // namespace

std::int64_t scale_bar_step(double scale) {
    // For 1:1000, 50 mm of paper covers 50 m, so approx_step is 12.5 and the nearest nice step is
    // 10 (distance 2.5, against 7.5 for 20).
    const double target_world_m = kTargetPaperMm * scale / 1000;
    const double approx_step = target_world_m / kTotalSteps;

    // Nearest nice step; on a tie (and for a NaN distance) the earlier one stays.
    std::int64_t step = kNiceSteps.front();
    double best = std::abs(static_cast<double>(step) - approx_step);
    for (std::int64_t candidate : kNiceSteps) {
        const double distance = std::abs(static_cast<double>(candidate) - approx_step);
        if (distance < best) {
            best = distance;
            step = candidate;
        }
    }
    // For 1:50000, approx_step is 625; 6.25 hundreds rounds to 6, so the step becomes 600 m and
    // the nice step chosen above is discarded.
    if (approx_step > kHundredThreshold) {
        const double hundreds = round_half_even(approx_step / 100);
        // At most 9.2e16 hundreds keeps the product by 100 below 2^63.
        if (!std::isfinite(hundreds) || hundreds > 9.2e16) {
            throw host::InvalidArgument("cannot draw a scale bar for the scale " +
                                        std::to_string(scale));
        }
        step = static_cast<std::int64_t>(hundreds) * 100;
    }
    return step;
}

void add_scale_bar(canvas::Axes& ax, double scale, std::pair<double, double> /*position*/) {
    const std::int64_t step = scale_bar_step(scale);
    const auto step_m = static_cast<double>(step);
    // The whole bar is four steps long in data units, taken as metres: 40 for a step of 10.
    const double total_len_m = static_cast<double>(kTotalSteps * step);

    const auto [left, right] = ax.get_xlim();
    const auto [bottom, top] = ax.get_ylim();
    const double view_w = right - left;
    const double view_h = top - bottom;
    const double margin_x = view_w * 0.05;
    const double margin_y = view_h * 0.02;
    const double end_x = right - margin_x;
    // The bar is placed leftwards from its right end, so a bar longer than the view starts left of
    // the visible area.
    const double start_x = end_x - total_len_m;
    const double start_y = bottom + margin_y;
    const double bar_height = view_h * 0.015;
    const double tick_h = bar_height * 0.5;
    // Labels sit above the ticks, 0.2 tick heights clear of their tops.
    const double label_y = start_y + bar_height + tick_h * 1.2;

    const canvas::LineStyleSpec bar_line{.color = "black", .linewidth = 1, .zorder = 12};
    const canvas::TextStyle label_style{.fontsize = 9,
                                        .weight = canvas::FontWeight::bold,
                                        .ha = canvas::HAlign::center,
                                        .va = canvas::VAlign::bottom,
                                        .zorder = 13};

    ax.rectangle({start_x, start_y}, total_len_m, bar_height,
                 {.facecolor = "white", .edgecolor = "black", .linewidth = 1, .zorder = 10});

    for (int i = 0; i < kTotalSteps; ++i) {
        // Segments 0 and 2 get black blocks drawn over the white outline (zorder 11 above 10);
        // segments 1 and 3 stay white.
        if (i % 2 == 0) {
            const double seg_start = start_x + static_cast<double>(i * step);
            ax.rectangle({seg_start, start_y}, step_m, bar_height,
                         {.facecolor = "black",
                          .edgecolor = canvas::Color::none(),
                          .linewidth = 0,
                          .zorder = 11});
        }
        // One divider at the right end of every segment; the last one falls on the bar's right
        // edge.
        const double div_x = start_x + static_cast<double>((i + 1) * step);
        ax.plot({{div_x, start_y}, {div_x, start_y + bar_height}}, bar_line);
    }

    for (int val_idx = 0; val_idx <= kTotalSteps; ++val_idx) {
        const double tick_x = start_x + static_cast<double>(val_idx * step);
        ax.plot({{tick_x, start_y + bar_height}, {tick_x, start_y + bar_height + tick_h}},
                bar_line);
        // Labels count outward from the middle tick: with a step of 10 they read 20, 10, 0, 10,
        // 20.
        const std::int64_t label = std::llabs((val_idx - kStepsLeft) * step);
        ax.text({tick_x, label_y}, std::to_string(label), label_style);
    }

    const double end_tick_x = start_x + static_cast<double>(kTotalSteps * step);
    canvas::TextStyle unit_style = label_style;
    unit_style.ha = canvas::HAlign::left;
    // The unit sits 1 % of the view width right of the last tick, left-aligned so it does not
    // overlap the last label.
    ax.text({end_tick_x + view_w * 0.01, label_y}, "m", unit_style);
}

}  // namespace korvu::plots
