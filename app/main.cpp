// korvu-server: registers the host services, loads the modules, serves HTTP on
// KORVU_HOST:KORVU_PORT (127.0.0.1:8000 by default) until SIGINT or SIGTERM.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>

#include "app/host_services.hpp"
#include "app/modules.hpp"
#include "host/core/env_file.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/http/router.hpp"
#include "host/http/server.hpp"

namespace {

namespace host = korvu::host;

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

host::ServerOptions options_from_env() {
    host::ServerOptions options;
    options.host = env_or("KORVU_HOST", "127.0.0.1");
    const std::string port = env_or("KORVU_PORT", "8000");
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
        throw host::InvalidValue("KORVU_PORT must be a port number (0-65535), got '" + port + "'");
    }
    options.port = static_cast<std::uint16_t>(value);
    return options;
}

}  // namespace

int main() {
    try {
        // Variables already set keep their values.
        host::load_dotenv();
        host::basic_config(host::LogLevel::info);
        const auto options = options_from_env();

        host::Loop loop;
        host::Host registry;
        host::App app("korvu", "1.0.0");
        korvu::app::register_host_services(registry, app, loop.executor());
        korvu::app::load_modules(registry, app);

        std::exception_ptr failure;
        const std::string shown_host =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        auto on_listening = [&shown_host](std::uint16_t port) {
            std::printf("korvu-server listening on http://%s:%u\n", shown_host.c_str(),
                        static_cast<unsigned>(port));
            std::fflush(stdout);
        };
        boost::asio::co_spawn(loop.executor(), host::serve(app, options, on_listening),
                              [&failure](std::exception_ptr e) { failure = e; });
        loop.run();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvu-server: %s\n", e.what());
        return 1;
    }
}
