#pragma once
// A minimal synchronous libpq client for the data checks: one connection to the
// demo database, text results, errors as exceptions.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvu::dbtest {

class QueryResult {
  public:
    explicit QueryResult(PGresult* result) : result_(result, &PQclear) {}

    int rows() const { return PQntuples(result_.get()); }
    bool is_null(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
    std::string text(int row, int col) const { return PQgetvalue(result_.get(), row, col); }
    long long integer(int row, int col) const { return std::stoll(text(row, col)); }
    double real(int row, int col) const { return std::stod(text(row, col)); }

  private:
    std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

class PgConnection {
  public:
    // Connects with the PG* environment variables; where one is unset, the
    // value of the private services (127.0.0.1:55432, postgres, korvu_test).
    PgConnection();

    // Runs one statement with text parameters; throws std::runtime_error with
    // the server's message when it fails.
    QueryResult query(std::string_view sql, const std::vector<std::string>& params = {}) const;

  private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

}  // namespace korvu::dbtest
