#pragma once
// A PostgreSQL database of a test process's own on the test server. For tests only.
#include <string>

namespace korvu::testing {

// Runs `sql` (one or more statements) on a connection of its own to the
// database `dbname` of the test server; throws std::runtime_error on failure.
void exec_sql(const std::string& dbname, const std::string& sql);

// What a new throwaway database holds.
enum class Schema {
    postgis,   // the PostGIS extension only
    cadastre,  // the cadastre schema of db/schema.sql (PostGIS included)
};

// Created on construction as `name` + "_" + the process id (a left-over of
// that name is dropped first), dropped on destruction. With
// KORVU_KEEP_TEST_DB=1 it is kept when a test of the process has failed, and
// its name is printed, for looking into it afterwards.
class ThrowawayDatabase {
  public:
    explicit ThrowawayDatabase(const std::string& name, Schema schema = Schema::postgis);
    ~ThrowawayDatabase();
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    const std::string& name() const { return name_; }
    // libpq settings of the database.
    std::string conninfo() const;
    // Runs SQL in the database (synchronously); throws on failure.
    void exec(const std::string& sql) const;

  private:
    std::string name_;
};

}  // namespace korvu::testing
