#include <gtest/gtest.h>

#include "host/data/database.hpp"

namespace korvu::host {
namespace {

TEST(NamedParameters, RewritesNamesAndLeavesEverythingElseAlone) {
    struct Case {
        const char* sql;
        const char* expected;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"SELECT :a, :b, :a", "SELECT $1, $2, $1", {"a", "b"}},
        {"SELECT x::text, :v::int", "SELECT x::text, $1::int", {"v"}},
        {"SELECT 'it''s :no', :yes", "SELECT 'it''s :no', $1", {"yes"}},
        {"SELECT \"col:no\", E'\\' :no', :yes", "SELECT \"col:no\", E'\\' :no', $1", {"yes"}},
        {"SELECT $$ :no $$, $tag$ :no $tag$, :yes",
         "SELECT $$ :no $$, $tag$ :no $tag$, $1",
         {"yes"}},
        {"SELECT 1 -- :no\n, :yes /* :no */", "SELECT 1 -- :no\n, $1 /* :no */", {"yes"}},
        {"SELECT a[1:2], $1", "SELECT a[1:2], $1", {}},
        {"ST_MakeEnvelope(:min_x,:min_y, :max_x, :max_y, 3857)",
         "ST_MakeEnvelope($1,$2, $3, $4, 3857)",
         {"min_x", "min_y", "max_x", "max_y"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_named_parameters(c.sql);
        EXPECT_EQ(parsed.sql, c.expected) << c.sql;
        EXPECT_EQ(parsed.names, c.names) << c.sql;
    }
}

}  // namespace
}  // namespace korvu::host
