#include "tessera_test_support.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <protozero/pbf_reader.hpp>

#include "host/core/utils.hpp"
#include "host/http/responses.hpp"

namespace korvu::tessera::testing {

void use_service_environment() {
    ::setenv("PGHOST", "127.0.0.1", 0);
    ::setenv("PGPORT", "55432", 0);
    ::setenv("PGUSER", "postgres", 0);
    ::setenv("PGDATABASE", "korvu_test", 0);
    ::setenv("REDIS_HOST", "127.0.0.1", 0);
    ::setenv("REDIS_PORT", "56379", 0);
    ::setenv("REDIS_DB", "3", 1);
    ::unsetenv("REDIS_PASSWORD");
    ::unsetenv("REDIS_USERNAME");
}

host::Host make_host(std::shared_ptr<host::Pool> pool,
                     const boost::asio::any_io_executor& executor) {
    host::Host h;
    h.provide("runtime", "executor", executor);
    host::provide_database(h, std::move(pool));
    host::provide_responses(h);
    host::provide_utils(h);
    return h;
}

LoadedTessera::LoadedTessera(std::optional<int> redis_port) {
    use_service_environment();
    const std::string services_port = std::getenv("REDIS_PORT");
    if (redis_port) {
        ::setenv("REDIS_PORT", std::to_string(*redis_port).c_str(), 1);
    }
    pool = host::Pool::create(loop.executor());
    host = make_host(pool, loop.executor());
    ::testing::internal::CaptureStdout();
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
    app.provide_dependency(
        "db",
        [get_db = t->get_db](const host::Request&) -> boost::asio::awaitable<host::Dependency> {
            std::shared_ptr<host::Session> session = get_db();
            host::Dependency dependency;
            dependency.value = session;
            dependency.release = [session]() -> boost::asio::awaitable<void> {
                if (!session->closed()) {
                    co_await session->close();
                }
            };
            co_return dependency;
        });

    host::RedisSettings settings;
    settings.host = std::getenv("REDIS_HOST");
    settings.port = std::stoi(services_port);
    settings.db = 3;
    redis = host::RedisClient::create(loop.executor(), settings);
}

host::Response LoadedTessera::get(const std::string& target, std::optional<std::string> client) {
    return run(app.dispatch(host::Request::make("GET", target, {}, {}, std::move(client))));
}

namespace {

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
        for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
            feature.attributes[keys.at(tags[i])] = values.at(tags[i + 1]);
        }
        out.features.push_back(std::move(feature));
    }
    return out;
}

struct PgConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;

void exec_in(const std::string& database, const std::string& sql) {
    const std::string conninfo = "dbname=" + database;
    PgConn conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
    std::unique_ptr<PGresult, PgResultDeleter> result(PQexec(conn.get(), sql.c_str()));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
}

}  // namespace

std::vector<DecodedLayer> decode_tile(const std::string& bytes) {
    std::vector<DecodedLayer> layers;
    protozero::pbf_reader tile(bytes);
    while (tile.next(3)) {
        layers.push_back(decode_layer(tile.get_message()));
    }
    return layers;
}

ThrowawayDatabase::ThrowawayDatabase(const std::string& name)
    : name_(name + "_" + std::to_string(::getpid())) {
    use_service_environment();
    exec_in("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    exec_in("postgres", "CREATE DATABASE " + name_);
    exec("CREATE EXTENSION IF NOT EXISTS postgis");
}

ThrowawayDatabase::~ThrowawayDatabase() {
    try {
        exec_in("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // Left behind; the next run drops it first.
    }
}

void ThrowawayDatabase::exec(const std::string& sql) const {
    exec_in(name_, sql);
}

}  // namespace korvu::tessera::testing
