/*
 * Builds the module state in one pass. load binds the host services, reads and checks the Redis
 * settings from the environment, creates the shared Redis client and the byte cache, and registers
 * the routes once the state is complete. parse_int_setting is the strict integer reader used for
 * REDIS_PORT and REDIS_DB, so a bad value throws before any client exists. The state comes from
 * make_shared and is returned as const, so the address that register_routes captures stays fixed.
 */
#include "api/routers/tessera_module.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "api/routers/routes.hpp"
#include "host/core/env_file.hpp"
#include "host/core/errors.hpp"
#include "host/core/registry.hpp"
#include "host/data/redis.hpp"

namespace korvu::tessera {

namespace {

// These are the six characters std::isspace accepts in the C locale, tested directly so the result
// never depends on the current locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Tells an unset variable (none) apart from one set to empty text; the empty text is returned as
// is and then fails parse_int_setting.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

int parse_int_setting(const std::string& variable, const std::string& text) {
    // Declared to return int only so it fits in `return fail();`; it always throws.
    auto fail = [&]() -> int {
        throw host::InvalidValue(variable + " is not an integer: '" + text + "'");
    };
    std::string_view s = text;
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A lone sign, or text that is nothing but white space, fails here.
    if (s.empty()) {
        return fail();
    }
    // Digits, with single underscores allowed only between two digits.
    std::int64_t magnitude = 0;
    // One past INT_MAX, so the loop can hold the magnitude of INT_MIN (2147483648) before the sign
    // is applied. Any larger magnitude stops the loop at once, which also keeps magnitude * 10 + 9
    // well inside int64.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    bool previous_was_digit = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            // An underscore must follow a digit and may not end the text: '1_000' passes, while
            // '_1', '1__0' and '1_' fail.
            if (!previous_was_digit || i + 1 == s.size()) {
                return fail();
            }
            previous_was_digit = false;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return fail();
        }
        previous_was_digit = true;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            throw host::InvalidValue(variable + " is out of range: '" + text + "'");
        }
    }
    // Example: '-2147483648' gives magnitude 2147483648 (equal to limit, allowed) and value
    // INT_MIN, which is accepted. '+2147483648' gives the same magnitude but INT_MAX + 1, which
    // the test below rejects.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        throw host::InvalidValue(variable + " is out of range: '" + text + "'");
    }
    return static_cast<int>(value);
}

std::shared_ptr<const Tessera> load(host::Host& host) {
    // Allocated first and filled completely before register_routes, because the handlers keep a
    // reference to this object.
    auto t = std::make_shared<Tessera>();

    // Host services, in this order; a missing one stops the load here.
    t->get_db = host.require<host::GetDbFn>("database", "get_db");
    t->api_response = host.require<host::ApiResponseFn>("helpers.responses", "api_response");
    t->api_router_response =
        host.require<host::ApiRouterResponseFn>("helpers.responses", "api_router_response");
    t->latlon_to_xyz = host.require<host::LatLonToXyzFn>("helpers.utils", "latlon_to_xyz");
    t->xyz_to_bbox_web_mercator =
        host.require<host::XyzToBboxFn>("helpers.utils", "xyz_to_bbox_web_mercator");
    // Kept only long enough to be moved into the Redis client; the state does not store it.
    boost::asio::any_io_executor executor =
        host.require<boost::asio::any_io_executor>("runtime", "executor");

    // Runs before the Redis settings are read below.
    host::load_dotenv();

    host::basic_config(host::LogLevel::info);
    // Replaces the logger made by the member initializer, now that basic_config has run.
    t->logger = host::Logger(MODULE_NAME);

    t->tessera = host::Router("/gis", {"GIS Tiles"});

    // Read once; later changes of the environment have no effect.
    t->redis_host = env("REDIS_HOST").value_or("localhost");
    // The defaults are given as text, so they pass through parse_int_setting like a real value.
    t->redis_port = parse_int_setting("REDIS_PORT", env("REDIS_PORT").value_or("6379"));
    t->redis_db = parse_int_setting("REDIS_DB", env("REDIS_DB").value_or("0"));
    t->redis_password = env("REDIS_PASSWORD");
    t->redis_username = env("REDIS_USERNAME");

    host::RedisSettings settings;
    settings.host = t->redis_host;
    settings.port = t->redis_port;
    settings.db = t->redis_db;
    settings.password = t->redis_password;
    settings.username = t->redis_username;
    // Replies stay raw bytes, which binary tile data needs.
    settings.decode_responses = false;
    settings.connect_timeout = std::chrono::seconds(5);
    settings.socket_timeout = std::chrono::seconds(5);
    t->redis_client = host::RedisClient::create(std::move(executor), std::move(settings));

    // Built on the shared client. The namespace "mvt_v8" is also written literally in the start-up
    // lines below, so changing it means changing both.
    t->cache.emplace(t->redis_client, "mvt_v8");

    // Goes to standard output, not the module logger. Of the settings, only host, port and
    // database number are printed.
    std::cout << "\u2713 Binary Redis cache initialized (no UTF-8 decoding)\n"
              << "  - Namespace: mvt_v8\n"
              << "  - Redis: " << t->redis_host << ":" << t->redis_port << "/" << t->redis_db
              << "\n"
              << "  - decode_responses: False (handles binary data)\n"
              << std::flush;

    // Points at the object layer_catalogue() returns; the state does not own it.
    t->LAYER_CONFIG = &layer_catalogue();

    // Comes last, because the handlers capture *t and read every field set above.
    register_routes(*t);
    return t;
}

}  // namespace korvu::tessera
