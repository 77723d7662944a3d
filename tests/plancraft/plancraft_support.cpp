#include "plancraft_support.hpp"

#include <libpq-fe.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace korvu::plancraft::testing {

void exec_sql(const std::string& database, const std::string& sql) {
    const std::string conninfo = "dbname=" + database;
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQresultErrorMessage(res.get()));
    }
}

std::string make_cadastre_database(const std::string& name) {
    exec_sql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    exec_sql("postgres", "CREATE DATABASE " + name);
    std::ifstream schema(std::string(KORVU_SOURCE_DIR) + "/db/schema.sql");
    const std::string sql((std::istreambuf_iterator<char>(schema)),
                          std::istreambuf_iterator<char>());
    exec_sql(name, sql);
    return "dbname=" + name;
}

}  // namespace korvu::plancraft::testing
