/*
 * Checks how parse_named_parameters turns `:name` placeholders into numbered `$n` parameters,
 * listing each distinct name once in order of first use, and which alternative Value keeps for
 * each kind of bind argument.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "host/data/database.hpp"

namespace korvu::host {
namespace {

TEST(NamedParameters, RewritesNamesAndLeavesEverythingElseAlone) {
    struct Case {
        const char* sql;
        const char* expected;
        std::vector<std::string> names;
    };
    // A repeated name reuses its number; casts, quoted strings and identifiers, escape strings,
    // dollar-quoted bodies, comments and array slices stay as they are, and an existing $1 yields
    // no name.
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

namespace korvu::host {
namespace {

// Integers of either signedness become int64 and a float widens to double; an empty optional is
// null, a filled one takes its inner kind, and an unsigned value above the int64 maximum throws.
TEST(BindValues, KeepTheirKindAndRefuseIntegersOutOfRange) {
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(Value(std::size_t{7}).variant()));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(Value(7).variant()));
    EXPECT_TRUE(std::holds_alternative<double>(Value(7.0f).variant()));
    EXPECT_TRUE(std::holds_alternative<bool>(Value(true).variant()));
    EXPECT_TRUE(std::holds_alternative<std::string>(Value("7").variant()));
    EXPECT_TRUE(Value(std::optional<int>{}).is_null());
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(Value(std::optional<int>{3}).variant()));
    EXPECT_THROW(Value(std::numeric_limits<unsigned long long>::max()), InvalidArgument);
}

}  // namespace
}  // namespace korvu::host
