// korvu-server: registers the host services, loads the modules, serves HTTP on
// KORVU_HOST:KORVU_PORT (127.0.0.1:8000 by default) until SIGINT or SIGTERM,
// at most KORVU_MAX_CONNECTIONS connections at once (by default what the
// open-file limit allows after the pools and the renderer), with the event loop
// run by KORVU_THREADS threads (by default one per core). On the first signal
// it stops accepting and gives requests in flight KORVU_SHUTDOWN_GRACE seconds
// (10 by default); a second signal ends it at once.
#include <malloc.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "app/host_services.hpp"
#include "app/modules.hpp"
#include "app/stop_signals.hpp"
#include "host/core/env_file.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/positive_setting.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/http/app.hpp"
#include "host/http/connection_limit.hpp"
#include "host/http/server.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace {

namespace host = korvu::host;

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The whole text as a number from `low` to `high`, or none.
std::optional<std::size_t> whole_number(std::string_view text, std::size_t low, std::size_t high) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

host::ServerOptions options_from_env(std::size_t descriptors) {
    host::ServerOptions options;
    options.host = env_or("KORVU_HOST", "127.0.0.1");
    const std::string port = env_or("KORVU_PORT", "8000");
    const auto port_number = whole_number(port, 0, 65535);
    if (!port_number) {
        throw host::InvalidValue("KORVU_PORT must be a port number (0-65535), got '" + port + "'");
    }
    options.port = static_cast<std::uint16_t>(*port_number);

    const auto fitting = host::default_max_connections(descriptors);
    options.max_connections = fitting;
    if (const std::string cap = env_or("KORVU_MAX_CONNECTIONS", ""); !cap.empty()) {
        const auto value = whole_number(cap, 1, std::numeric_limits<std::size_t>::max());
        if (!value) {
            throw host::InvalidValue(
                "KORVU_MAX_CONNECTIONS must be a whole number of at least 1, got '" + cap + "'");
        }
        options.max_connections = *value;
        if (*value > fitting) {
            host::get_logger("korvu.http")
                .warning("KORVU_MAX_CONNECTIONS=" + cap + " is more than the " +
                         std::to_string(fitting) + " that the open-file limit of " +
                         std::to_string(descriptors) +
                         " allows: PostgreSQL, Redis and the renderer may run out of descriptors");
        }
    }
    options.shutdown_grace =
        std::chrono::seconds(host::positive_setting("KORVU_SHUTDOWN_GRACE", 10));
    host::get_logger("korvu.http")
        .info("Serving at most " + std::to_string(options.max_connections) +
              " connections at once (open-file limit " + std::to_string(descriptors) + ")");
    return options;
}

// KORVU_THREADS, else one thread per core (at least one).
std::size_t threads_from_env() {
    const std::string text = env_or("KORVU_THREADS", "");
    if (text.empty()) {
        return std::max(1U, std::thread::hardware_concurrency());
    }
    constexpr std::size_t most = 1024;
    const auto value = whole_number(text, 1, most);
    if (!value) {
        throw host::InvalidValue("KORVU_THREADS must be a whole number from 1 to " +
                                 std::to_string(most) + ", got '" + text + "'");
    }
    return *value;
}

// glibc hands freed memory back to the system once enough lies free at the
// top of a heap, and serves large blocks with mmap, adjusting both limits as it
// goes. Cached tiles (tens of KiB, copied on their way from Redis to the
// client) made the heaps shrink and grow again thousands of times a second:
// page faults, and a TLB flush on every core that stalled all the serving
// threads (cache-hit p99 at 16 connections 6.8 ms; 2.5 ms with fixed limits).
// Memory up to the trim limit per heap now stays with the process.
void keep_freed_memory() {
    constexpr int mmap_from = 4 * 1024 * 1024;
    constexpr int trim_above = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, mmap_from);
    mallopt(M_TRIM_THRESHOLD, trim_above);
}

}  // namespace

int main() {
    keep_freed_memory();
    // Before any other thread starts.
    korvu::app::StopSignals signals;
    try {
        // Variables already set keep their values.
        host::load_dotenv();
        host::basic_config(host::LogLevel::info);
        // Idle clients must not take the descriptors the pools and the
        // renderer need: use all the process may have, then cap connections.
        const auto options = options_from_env(host::raise_descriptor_limit());
        const std::size_t threads = threads_from_env();
        host::get_logger("korvu.http").info("Serving on " + std::to_string(threads) + " thread(s)");

        // Made before everything it stops, so that it goes last: a second
        // signal ends the process at any point of the teardown too, where
        // the drawing workers are joined and a drawing may hang.
        std::optional<korvu::app::SignalListener> listener;
        host::Loop loop;
        host::Host registry;
        host::App app("korvu", "1.0.0");
        korvu::app::register_host_services(registry, app, loop.executor());
        korvu::app::load_modules(registry, app);
        const auto renderer =
            registry.require<std::shared_ptr<host::PdfRenderer>>("helpers.pdf", "renderer");

        host::Server server(loop.executor(), app, options);
        server.listen();
        const std::string shown_host =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        std::printf("korvu-server listening on http://%s:%u\n", shown_host.c_str(),
                    static_cast<unsigned>(server.port()));
        std::fflush(stdout);

        std::exception_ptr failure;
        std::size_t cut_off = 0;
        boost::asio::co_spawn(host::make_loop_strand(loop.executor()), server.run(),
                              [&](std::exception_ptr e, std::size_t requests) {
                                  failure = e;
                                  cut_off = requests;
                                  // Their handlers may wait forever on a
                                  // database that does not answer: the loop's
                                  // threads return without them.
                                  if (requests > 0) {
                                      loop.stop();
                                  }
                              });
        listener.emplace(signals.listen(
            [&server](int) { server.stop(); },
            [kill_browsers = renderer->browser_killer()](int signal) {
                host::get_logger("korvu.http").warning("Second stop signal: exiting at once");
                kill_browsers();
                std::fflush(nullptr);
                std::_Exit(128 + signal);
            }));
        // Once the server is gone, any signal ends the process.
        const korvu::app::FirstSignalScope first_signal(*listener);
        loop.run(threads);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (cut_off > 0) {
            // The cut-off handlers are still suspended on the stopped loop, or
            // drawing on worker threads: destroying the services under them,
            // or waiting for them, may never end. The browsers and their
            // profile folders go now; the system reclaims the rest.
            renderer->kill_browsers();
            host::get_logger("korvu.http")
                .info("Exiting without waiting for the " + std::to_string(cut_off) +
                      " request(s) cut off");
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvu-server: %s\n", e.what());
        return 1;
    }
}
