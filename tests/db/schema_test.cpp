// The tables and columns that the tile layers and the plan queries name, with
// their exact (quoted) case, geometry types in EPSG:3857 and the indexes the
// queries rely on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pg_connection.hpp"

namespace korvu::dbtest {
namespace {

// One connection is shared by every test in the suite, opened before the first test and closed
// after the last.
class SchemaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { db_ = std::make_unique<PgConnection>(); }
    static void TearDownTestSuite() { db_.reset(); }
    static std::unique_ptr<PgConnection> db_;
};
std::unique_ptr<PgConnection> SchemaTest::db_;

// One table of schema GIS and the column names it must have, spelled in their exact case.
struct TableColumns {
    std::string table;
    std::vector<std::string> columns;
};

TEST_F(SchemaTest, TablesHaveTheColumnsTheLayersAndPlansRead) {
    const std::vector<TableColumns> expected = {
        // tile layers: id, geometry and attribute columns
        {"PLOT",
         {"ID", "GEOMETRY", "PLOT_NO", "STATUS", "AREA_SYSTEM", "GENERAL_LU", "CADZONE",
          "DETAIL_LU", "file_no", "SURVEYED_BY", "ADDRESS", "PLAN_LAYOUT_NO"}},
        {"BEACON", {"ID", "GEOMETRY", "BEACON_NO", "STATUS", "REMARK"}},
        {"CadZones", {"id", "geometry", "name", "district_id"}},
        {"Districts", {"id", "geometry", "name", "lga_id"}},
        {"LGAs", {"id", "geometry", "name"}},
        {"ROAD", {"ID", "GEOMETRY", "ROAD_NAME", "ROAD_TYPE"}},
        // plan queries
        {"BOUNDARY", {"PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN"}},
        {"LAND_PURPOSE", {"ID", "GENERAL_LU", "DETAIL_LU"}},
    };
    // Each (table, column) pair is looked up separately, so a failure names exactly the missing
    // column. information_schema keeps quoted identifiers as written, so PLOT.file_no must be
    // lower case while PLOT.ID must be upper case.
    for (const auto& [table, columns] : expected) {
        for (const auto& column : columns) {
            const auto found = db_->query(
                "SELECT 1 FROM information_schema.columns "
                "WHERE table_schema = 'GIS' AND table_name = $1 AND column_name = $2",
                {table, column});
            // information_schema.columns holds one row per column of a table, so a present column
            // gives exactly one row.
            EXPECT_EQ(found.rows(), 1) << "\"GIS\".\"" << table << "\" lacks \"" << column << '"';
        }
    }
}

TEST_F(SchemaTest, GeometriesAreWebMercatorWithSpatialIndexes) {
    const std::vector<std::pair<std::string, std::string>> geometry_columns = {
        {"PLOT", "GEOMETRY"},      {"BEACON", "GEOMETRY"}, {"CadZones", "geometry"},
        {"Districts", "geometry"}, {"LGAs", "geometry"},   {"ROAD", "GEOMETRY"},
    };
    for (const auto& [table, column] : geometry_columns) {
        // geometry_columns lists the SRID declared for each registered geometry column; 3857 is
        // Web Mercator.
        const auto srid = db_->query(
            "SELECT srid FROM geometry_columns "
            "WHERE f_table_schema = 'GIS' AND f_table_name = $1 AND f_geometry_column = $2",
            {table, column});
        // ASSERT ends this test at the first column not registered, because the next line reads
        // row 0.
        ASSERT_EQ(srid.rows(), 1) << table << "." << column << " is no geometry column";
        EXPECT_EQ(srid.integer(0, 0), 3857) << table << "." << column;

        // Matches an index whose first key column (indkey[0]) is this column and whose access
        // method is gist. A multi-column index that leads with another column does not count.
        const auto gist = db_->query(
            "SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
            "JOIN pg_namespace n ON n.oid = t.relnamespace "
            "JOIN pg_class ix ON ix.oid = i.indexrelid JOIN pg_am am ON am.oid = ix.relam "
            "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = i.indkey[0] "
            "WHERE n.nspname = 'GIS' AND t.relname = $1 AND a.attname = $2 "
            "AND am.amname = 'gist'",
            {table, column});
        // Exactly one matching gist index is required, so two gist indexes leading with the same
        // column also fail.
        EXPECT_EQ(gist.rows(), 1) << table << "." << column << " has no GIST index";
    }
}

TEST_F(SchemaTest, PlanLookupsUseBtreeIndexes) {
    // (table, leading column) of the plan queries' filters
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"PLOT", "ID"}, {"BEACON", "ID"}, {"BOUNDARY", "PLOTID"}};
    for (const auto& [table, column] : keys) {
        // Same catalog join as the gist check, but for btree, the access method of ordinary and
        // primary-key indexes.
        const auto btree = db_->query(
            "SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
            "JOIN pg_namespace n ON n.oid = t.relnamespace "
            "JOIN pg_class ix ON ix.oid = i.indexrelid JOIN pg_am am ON am.oid = ix.relam "
            "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = i.indkey[0] "
            "WHERE n.nspname = 'GIS' AND t.relname = $1 AND a.attname = $2 "
            "AND am.amname = 'btree'",
            {table, column});
        // At least one is enough here: a primary key and a second index both leading with ID still
        // pass.
        EXPECT_GE(btree.rows(), 1) << table << "." << column << " has no btree index";
    }
}

}  // namespace
}  // namespace korvu::dbtest
