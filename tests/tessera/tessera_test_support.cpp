/*
 * Builds the suite's shared fixtures: the services' environment, a host with the modules load
 * needs, a LoadedTessera, a decoder of vector tiles, and throwaway PostGIS databases.
 * LoadedTessera sets the environment and loads the module with stdout captured. It then mounts the
 * module's router with a per-request database dependency. Finally it opens its own Redis client on
 * the services' port and the loaded module's database, for setting up and checking keys.
 */
#include "tessera_test_support.hpp"

#include <cstdlib>

#include <protozero/pbf_reader.hpp>

#include "app/db_dependency.hpp"
#include "host/core/utils.hpp"
#include "host/http/responses.hpp"
#include "tests/support/services.hpp"

namespace korvu::tessera::testing {

void use_service_environment() {
    // After the services' defaults, REDIS_DB is fixed to loaded_module_redis_db and both
    // credentials are cleared, so the load gets no password or username.
    korvu::testing::use_service_environment();
    ::setenv("REDIS_DB", std::to_string(loaded_module_redis_db).c_str(), 1);
    ::unsetenv("REDIS_PASSWORD");
    ::unsetenv("REDIS_USERNAME");
}

host::Host make_host(std::shared_ptr<host::Pool> pool,
                     const boost::asio::any_io_executor& executor) {
    host::Host h;
    // The executor is bound as "executor" of "runtime", which load requires; a host without it
    // fails with a LoadError naming runtime.
    h.provide("runtime", "executor", executor);
    host::provide_database(h, std::move(pool));
    host::provide_responses(h);
    host::provide_utils(h);
    return h;
}

LoadedTessera::LoadedTessera(std::optional<int> redis_port) {
    use_service_environment();
    // Saved before any override, so it can be restored after the load and used for the suite's own
    // Redis client.
    const std::string services_port = std::getenv("REDIS_PORT");
    if (redis_port) {
        ::setenv("REDIS_PORT", std::to_string(*redis_port).c_str(), 1);
    }
    pool = host::Pool::create(loop.executor());
    host = make_host(pool, loop.executor());
    ::testing::internal::CaptureStdout();
    // The services' port is restored and the capture ended whether load succeeds or throws, so a
    // redirected port does not carry over into later tests.
    try {
        t = load(host);
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        ::setenv("REDIS_PORT", services_port.c_str(), 1);
        throw;
    }
    load_output = ::testing::internal::GetCapturedStdout();
    ::setenv("REDIS_PORT", services_port.c_str(), 1);
    app.include_router(t->tessera);
    // As the host does: a session per request from get_db, closed after the handler.
    korvu::app::provide_db_dependency(app, t->get_db);

    host::RedisSettings settings;
    settings.host = std::getenv("REDIS_HOST");
    // Uses the services' port, not redis_port, so this client reaches the real Redis even when the
    // module was pointed at a closed or silent port.
    settings.port = std::stoi(services_port);
    settings.db = loaded_module_redis_db;
    redis = host::RedisClient::create(loop.executor(), settings);
}

host::Response LoadedTessera::get(const std::string& target, std::optional<std::string> client) {
    return run(app.dispatch(host::Request::make("GET", target, {}, {}, std::move(client))));
}

namespace {

// Returns the first field it recognises, as text: 1 string, 2 float, 3 double, 4 int64, 5 uint64,
// 6 sint64, 7 bool. A message with none of these yields the empty text.
std::string value_text(protozero::pbf_reader value) {
    while (value.next()) {
        switch (value.tag()) {
            case 1:
                return value.get_string();
            case 2:
                return std::to_string(value.get_float());
            case 3:
                return std::to_string(value.get_double());
            case 4:
                return std::to_string(value.get_int64());
            case 5:
                return std::to_string(value.get_uint64());
            case 6:
                return std::to_string(value.get_sint64());
            case 7:
                return value.get_bool() ? "true" : "false";
            default:
                value.skip();
        }
    }
    return {};
}

DecodedLayer decode_layer(protozero::pbf_reader layer) {
    DecodedLayer out;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    // Features are held with their raw tag indexes because keys and values may follow them in the
    // layer, so attributes are resolved only after the whole layer is read.
    std::vector<std::pair<DecodedFeature, std::vector<std::uint32_t>>> raw;
    while (layer.next()) {
        switch (layer.tag()) {
            case 1:
                out.name = layer.get_string();
                break;
            case 2: {
                protozero::pbf_reader feature = layer.get_message();
                DecodedFeature decoded;
                std::vector<std::uint32_t> tags;
                while (feature.next()) {
                    switch (feature.tag()) {
                        case 1:
                            decoded.id = feature.get_uint64();
                            break;
                        case 2:
                            for (auto tag : feature.get_packed_uint32()) {
                                tags.push_back(tag);
                            }
                            break;
                        case 3:
                            decoded.type = feature.get_enum();
                            break;
                        case 4:
                            for (auto command : feature.get_packed_uint32()) {
                                decoded.geometry.push_back(command);
                            }
                            break;
                        default:
                            feature.skip();
                    }
                }
                raw.emplace_back(std::move(decoded), std::move(tags));
                break;
            }
            case 3:
                keys.push_back(layer.get_string());
                break;
            case 4:
                values.push_back(value_text(layer.get_message()));
                break;
            case 5:
                out.extent = layer.get_uint32();
                break;
            default:
                layer.skip();
        }
    }
    for (auto& [feature, tags] : raw) {
        // Tags are key/value index pairs; for example, {0, 2} sets attributes[keys[0]] =
        // values[2]. An odd trailing index is ignored, and an index past either table throws from
        // at().
        for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
            feature.attributes[keys.at(tags[i])] = values.at(tags[i + 1]);
        }
        out.features.push_back(std::move(feature));
    }
    return out;
}

}  // namespace

std::vector<DecodedLayer> decode_tile(const std::string& bytes) {
    std::vector<DecodedLayer> layers;
    protozero::pbf_reader tile(bytes);
    // Only field 3 of the tile, the layers, is read; every other field is skipped.
    while (tile.next(3)) {
        layers.push_back(decode_layer(tile.get_message()));
    }
    return layers;
}

ThrowawayDatabase::ThrowawayDatabase(const std::string& name)
    : korvu::testing::ThrowawayDatabase(name, korvu::testing::Schema::postgis) {
    // Applies the services' defaults once the base constructor has run.
    use_service_environment();
}

}  // namespace korvu::tessera::testing
