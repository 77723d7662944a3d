/*
 * Works out where the test PostgreSQL and Redis run: each setting comes from its environment
 * variable when that is set and non-empty, and from the constants below otherwise.
 * use_service_environment writes those constants into the environment, but only for variables that
 * are unset.
 */
#include "tests/support/services.hpp"

#include <cstdlib>

namespace korvu::testing {
namespace {

constexpr const char* kPgHost = "127.0.0.1";
constexpr const char* kPgPort = "55432";
constexpr const char* kPgUser = "postgres";
constexpr const char* kPgDatabase = "korvu_test";
constexpr const char* kRedisHost = "127.0.0.1";
constexpr const char* kRedisPort = "56379";

}  // namespace

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string server_conninfo(const std::string& dbname) {
    return "host=" + env_or("PGHOST", kPgHost) + " port=" + env_or("PGPORT", kPgPort) +
           " user=" + env_or("PGUSER", kPgUser) + " dbname=" + dbname;
}

std::string redis_host() {
    return env_or("REDIS_HOST", kRedisHost);
}

int redis_port() {
    // std::stoi throws when REDIS_PORT does not start with a number.
    return std::stoi(env_or("REDIS_PORT", kRedisPort));
}

// Overwrite flag 0 keeps any existing value, even an empty one, although env_or treats empty as
// unset.
void use_service_environment() {
    ::setenv("PGHOST", kPgHost, 0);
    ::setenv("PGPORT", kPgPort, 0);
    ::setenv("PGUSER", kPgUser, 0);
    ::setenv("PGDATABASE", kPgDatabase, 0);
    ::setenv("REDIS_HOST", kRedisHost, 0);
    ::setenv("REDIS_PORT", kRedisPort, 0);
}

}  // namespace korvu::testing
