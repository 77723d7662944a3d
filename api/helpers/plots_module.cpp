#include "api/helpers/plots_module.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/canvas/canvas.hpp"

namespace korvu::plots {

namespace {

// The module as the process holds it once loaded (module state).
struct LoadedModule {
    std::mutex mutex;
    std::unique_ptr<PlotsModule> module;
};

LoadedModule& loaded() {
    static LoadedModule instance;
    return instance;
}

// This source file, from the source tree's root, for the load line.
std::string_view source_file() {
    constexpr std::string_view path = __FILE__;
    const auto at = path.rfind("api/helpers/");
    return at == std::string_view::npos ? path : path.substr(at);
}

}  // namespace

PlotsModule::PlotsModule(host::Logger module_logger)
    : logger(std::move(module_logger)),
      SRC_CRS("EPSG:3857"),
      DST_CRS("EPSG:3857"),
      TRANSFORMER(SRC_CRS, DST_CRS) {}

std::unique_ptr<PlotsModule> load_module(host::Host& host) {
    auto& get_logger = host.require<host::GetLoggerFn>("logger", "get_logger");

    host::canvas::use_backend("Agg");
    host::canvas::set_font_family("serif");
    host::canvas::set_font_list(
        "serif", std::vector<std::string>(std::begin(kSerifFonts), std::end(kSerifFonts)));

    // The host's factory called without a name: its root logger.
    host::Logger logger = get_logger("root");
    logger.info("Loaded plots module from " + std::string(source_file()));

    // The projection objects, in the order SRC_CRS, DST_CRS, TRANSFORMER.
    return std::make_unique<PlotsModule>(std::move(logger));
}

const PlotsModule& load(host::Host& host) {
    auto& state = loaded();
    const std::lock_guard lock(state.mutex);
    if (!state.module) {
        state.module = load_module(host);
    }
    return *state.module;
}

bool is_loaded() {
    auto& state = loaded();
    const std::lock_guard lock(state.mutex);
    return state.module != nullptr;
}

const PlotsModule& loaded_module() {
    auto& state = loaded();
    const std::lock_guard lock(state.mutex);
    if (!state.module) {
        throw host::LoadError("the plots module is not loaded");
    }
    return *state.module;
}

}  // namespace korvu::plots
