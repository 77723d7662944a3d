// The plot's name above its centroid and its area below, then the north
// arrow and the scale bar.
#include <boost/json.hpp>

#include "api/helpers/north_arrow.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plot_records.hpp"
#include "api/helpers/scale_bar.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;
namespace canvas = host::canvas;

void draw_plot_labels_and_furniture(plan_context& ctx) {
    const json::value& target = *ctx.target_parcel_data;
    const std::string name = host::text_form(field(target, "name"));
    ctx.ax->text({ctx.centroid.x, ctx.centroid.y + paper_mm_to_metres(ctx.scale, 2)}, name,
                 {.fontsize = static_cast<double>(ctx.fontsize + 2),
                  .weight = canvas::FontWeight::bold,
                  .ha = canvas::HAlign::center,
                  .va = canvas::VAlign::bottom,
                  .zorder = 8});

    // A fixed 0.75 ground metres below the centroid, whatever the scale.
    const json::value* area = find_field(target, "area");
    const std::string area_text = (area != nullptr ? host::text_form(*area) : "0") + " m\u00B2";
    ctx.ax->text({ctx.centroid.x, ctx.centroid.y - 0.75}, area_text,
                 {.fontsize = static_cast<double>(ctx.fontsize - 2),
                  .weight = canvas::FontWeight::normal,
                  .ha = canvas::HAlign::center,
                  .va = canvas::VAlign::top,
                  .zorder = 8});

    add_north_arrow(*ctx.ax);
    add_scale_bar(*ctx.ax, static_cast<double>(ctx.scale));
}

}  // namespace korvu::plots
