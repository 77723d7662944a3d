#include "api/services/plan_drawing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "api/services/plan_sheet.hpp"

namespace korvu::plancraft {
namespace asio = boost::asio;
namespace json = boost::json;

asio::awaitable<plots::plot_output> draw(const Plancraft& module, const json::array& plots,
                                         std::int64_t plot_id, const json::value& roads,
                                         const json::value& bounding_box) {
    // The drawing is synchronous CPU work: run it on a drawing worker so the
    // event loop keeps serving other requests meanwhile.
    co_return co_await asio::co_spawn(
        module.drawing_worker->get_executor(),
        [&]() -> asio::awaitable<plots::plot_output> {
            co_return module.generate_plot(plots, json::value(plot_id), roads, "id", bounding_box,
                                           json::value(kSheetWidthMm), json::value(kSheetHeightMm));
        },
        asio::use_awaitable);
}

}  // namespace korvu::plancraft
