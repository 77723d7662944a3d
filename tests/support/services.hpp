#pragma once
// Where the test services run: the PG* and REDIS_* variables that
// scripts/services exports, with its defaults for those not set. For tests only.
#include <string>

namespace korvu::testing {

// The variable `name`, or `fallback` when it is unset or empty.
std::string env_or(const char* name, const std::string& fallback);

// libpq settings of the database `dbname` on the test server.
std::string server_conninfo(const std::string& dbname);

std::string redis_host();
int redis_port();

// Sets the PG* and REDIS_HOST/REDIS_PORT variables that are not set to the
// defaults above, for code that reads them itself (libpq, module loads).
void use_service_environment();

}  // namespace korvu::testing
