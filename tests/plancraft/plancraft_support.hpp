#pragma once
// Shared pieces of the plan document suite: running a coroutine to its end and
// a throwaway cadastre database with hand-made rows.
#include <string>

#include "tests/support/run_to_end.hpp"

namespace korvu::plancraft::testing {

using korvu::testing::run;

// Runs SQL on `database` outside any pool; throws on failure.
void exec_sql(const std::string& database, const std::string& sql);

// Creates (again) the database `name` with the cadastre schema and returns its
// connection string.
std::string make_cadastre_database(const std::string& name);

}  // namespace korvu::plancraft::testing
