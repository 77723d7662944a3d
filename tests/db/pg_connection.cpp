/*
 * Implements the test database client. The constructor reads connection settings from PG*
 * environment variables, falling back to local defaults, opens one libpq connection and throws if
 * it is not ready. query sends every statement through PQexecParams with text parameters. It wraps
 * the result so PQclear runs on every path, and turns any status other than rows returned or
 * command completed into a runtime_error carrying the server message and the statement text.
 */
#include "pg_connection.hpp"

#include <cstdlib>
#include <stdexcept>

namespace korvu::dbtest {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so PGPORT="" still yields the fallback port 55432.
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

PgConnection::PgConnection() : conn_(nullptr, &PQfinish) {
    const std::string host = env_or("PGHOST", "127.0.0.1");
    const std::string port = env_or("PGPORT", "55432");
    const std::string user = env_or("PGUSER", "postgres");
    const std::string dbname = env_or("PGDATABASE", "korvu_test");
    // Both arrays end in nullptr as PQconnectdbParams requires; connect_timeout caps the wait for
    // the server at ten seconds.
    const char* keywords[] = {"host", "port", "user", "dbname", "connect_timeout", nullptr};
    const char* values[] = {host.c_str(),   port.c_str(), user.c_str(),
                            dbname.c_str(), "10",         nullptr};
    conn_.reset(PQconnectdbParams(keywords, values, 0));
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
        throw std::runtime_error(
            "cannot connect to " + dbname + " at " + host + ":" + port +
            " (run scripts/services start and scripts/demo small): " + PQerrorMessage(conn_.get()));
    }
}

QueryResult PgConnection::query(std::string_view sql,
                                const std::vector<std::string>& params) const {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) {
        values.push_back(param.c_str());
    }
    // Null types, lengths and formats send every parameter as text with its type inferred by the
    // server; the final 0 asks for text results, which QueryResult parses with stoll and stod.
    PGresult* raw =
        PQexecParams(conn_.get(), std::string(sql).c_str(), static_cast<int>(values.size()),
                     nullptr, values.data(), nullptr, nullptr, 0);
    // Wrapped before the status check so the result is freed by PQclear on the throwing path too.
    QueryResult result(raw);
    // A null result (out of memory) also reads as a fatal error here.
    const ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        throw std::runtime_error(std::string("statement failed: ") + PQerrorMessage(conn_.get()) +
                                 std::string(sql));
    }
    return result;
}

}  // namespace korvu::dbtest
