#include "api/helpers/plots_module.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/canvas/canvas.hpp"
#include "host/core/registry.hpp"

namespace korvu::plots {

namespace {

// The one state of the process, once loaded.
struct LoadedState {
    std::mutex mutex;
    std::shared_ptr<const Plots> state;
};

LoadedState& loaded() {
    static LoadedState instance;
    return instance;
}

// This source file, from the source tree's root, for the load line.
std::string_view source_file() {
    constexpr std::string_view path = __FILE__;
    const auto at = path.rfind("api/helpers/");
    return at == std::string_view::npos ? path : path.substr(at);
}

}  // namespace

Plots::Plots(host::Logger module_logger)
    : logger(std::move(module_logger)),
      SRC_CRS("EPSG:3857"),
      DST_CRS("EPSG:3857"),
      TRANSFORMER(SRC_CRS, DST_CRS) {}

std::shared_ptr<const Plots> load_module(host::Host& host) {
    auto& get_logger = host.require<host::GetLoggerFn>("logger", "get_logger");

    host::canvas::use_backend("Agg");
    host::canvas::set_font_family("serif");
    host::canvas::set_font_list(
        "serif", std::vector<std::string>(std::begin(kSerifFonts), std::end(kSerifFonts)));

    // The host's factory called without a name: its root logger.
    host::Logger logger = get_logger("root");
    logger.info("Loaded plots module from " + std::string(source_file()));

    // The projection objects, in the order SRC_CRS, DST_CRS, TRANSFORMER.
    return std::make_shared<const Plots>(std::move(logger));
}

std::shared_ptr<const Plots> load(host::Host& host) {
    auto& once = loaded();
    const std::lock_guard lock(once.mutex);
    if (!once.state) {
        once.state = load_module(host);
    }
    return once.state;
}

}  // namespace korvu::plots
