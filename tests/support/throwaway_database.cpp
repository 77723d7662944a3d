/*
 * Gives each test process a PostgreSQL database of its own, named after the requested name plus
 * the process id, and drops it on destruction. Every statement goes through exec_sql, which opens
 * a fresh connection per call and throws on a failed connection or statement.
 */
#include "tests/support/throwaway_database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tests/support/services.hpp"

namespace korvu::testing {
namespace {

struct PgConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};

// Double quotes keep the name's case and allow characters a bare identifier cannot hold.
std::string sql_identifier(const std::string& name) {
    return "\"" + name + "\"";
}

std::string cadastre_schema() {
    std::ifstream file(std::string(KORVU_SOURCE_DIR) + "/db/schema.sql");
    if (!file) {
        throw std::runtime_error("cannot read db/schema.sql");
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether this database is to outlive the process: asked for, and a test failed
// (or is failing with an exception on its way out).
bool keep_for_inspection() {
    if (env_or("KORVU_KEEP_TEST_DB", "") != "1") {
        return false;
    }
    // std::uncaught_exceptions sees a throw unwinding through the destructor, before gtest has
    // recorded the failure.
    return std::uncaught_exceptions() > 0 || ::testing::UnitTest::GetInstance()->Failed();
}

}  // namespace

void exec_sql(const std::string& dbname, const std::string& sql) {
    const std::unique_ptr<PGconn, PgConnDeleter> conn(PQconnectdb(server_conninfo(dbname).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect to " + dbname + ": " + PQerrorMessage(conn.get()));
    }
    const std::unique_ptr<PGresult, PgResultDeleter> result(PQexec(conn.get(), sql.c_str()));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("statement failed in " + dbname + ": " +
                                 PQresultErrorMessage(result.get()));
    }
}

ThrowawayDatabase::ThrowawayDatabase(const std::string& name, Schema schema)
    : name_(name + "_" + std::to_string(::getpid())) {
    // Runs against the maintenance database "postgres", since a database cannot be dropped from a
    // session inside it. WITH (FORCE) ends sessions still connected to it.
    exec_sql("postgres", "DROP DATABASE IF EXISTS " + sql_identifier(name_) + " WITH (FORCE)");
    exec_sql("postgres", "CREATE DATABASE " + sql_identifier(name_));
    // PQexec runs the whole multi-statement schema file in one call.
    exec(schema == Schema::cadastre ? cadastre_schema() : "CREATE EXTENSION IF NOT EXISTS postgis");
}

ThrowawayDatabase::~ThrowawayDatabase() {
    if (keep_for_inspection()) {
        std::cerr << "kept test database " << name_ << " (" << conninfo() << ")\n";
        return;
    }
    try {
        exec_sql("postgres", "DROP DATABASE IF EXISTS " + sql_identifier(name_) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // Left behind; a later run of the same process id drops it first.
    }
}

std::string ThrowawayDatabase::conninfo() const {
    return server_conninfo(name_);
}

void ThrowawayDatabase::exec(const std::string& sql) const {
    exec_sql(name_, sql);
}

}  // namespace korvu::testing
