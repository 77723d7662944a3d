#pragma once
// A plan_context set up by hand, so one stage of the drawing can run alone and
// its recorded canvas items be inspected.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/helpers/geos.hpp"
#include "api/helpers/plan_context.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"

namespace korvu::plots::testing {

// The plan module's state, loaded once for the process.
inline const Plots& load_plan_module() {
    static const std::shared_ptr<const Plots> module = [] {
        host::Host host;
        host::provide_logger(host);
        return load(host);
    }();
    return *module;
}

// A context whose view is `view_w` x `view_h` metres centred on (cx, cy) at
// 1:scale, on a 190 x 160 mm sheet, with the target given as WKT.
inline plan_context stage_context(const std::string& target_wkt, double cx, double cy,
                                  std::int64_t scale) {
    plan_context ctx;
    ctx.module = &load_plan_module();
    ctx.target_geom = geos::from_wkt(target_wkt);
    ctx.scale = scale;
    const double view_w = 190.0 * static_cast<double>(scale) / 1000;
    const double view_h = 160.0 * static_cast<double>(scale) / 1000;
    ctx.center_x = cx;
    ctx.center_y = cy;
    ctx.xlim = {cx - view_w / 2, cx + view_w / 2};
    ctx.ylim = {cy - view_h / 2, cy + view_h / 2};
    ctx.fig_w_in = 190 / 25.4;
    ctx.fig_h_in = 160 / 25.4;
    return ctx;
}

// A sheet with one axes for the stages after the base layers.
inline void add_sheet(plan_context& ctx) {
    ctx.fig.emplace(ctx.fig_w_in, ctx.fig_h_in, 300);
    ctx.ax = &ctx.fig->add_axes();
    ctx.ax->set_xlim(ctx.xlim.first, ctx.xlim.second);
    ctx.ax->set_ylim(ctx.ylim.first, ctx.ylim.second);
}

template <class T>
std::vector<T> items_of(const plan_context& ctx) {
    std::vector<T> out;
    for (const auto& item : ctx.ax->items()) {
        if (const auto* typed = std::get_if<T>(&item)) {
            out.push_back(*typed);
        }
    }
    return out;
}

}  // namespace korvu::plots::testing
