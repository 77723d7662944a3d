#include "data_support.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace korvu::host::testing {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string server_conninfo(const std::string& dbname) {
    return "host=" + env_or("PGHOST", "127.0.0.1") + " port=" + env_or("PGPORT", "55432") +
           " user=" + env_or("PGUSER", "postgres") + " dbname=" + dbname;
}

void exec_on(const std::string& conninfo, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect: " + std::string(PQerrorMessage(conn.get())));
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("setup statement failed: " +
                                 std::string(PQresultErrorMessage(res.get())));
    }
}

const std::string& db_name() {
    static const std::string name = "korvu_h2_data_" + std::to_string(getpid());
    return name;
}

// Creates the database at first use and drops it after the last test.
class ThrowawayDatabase : public ::testing::Environment {
  public:
    void TearDown() override {
        if (created_) {
            exec_on(server_conninfo("postgres"),
                    "DROP DATABASE IF EXISTS \"" + db_name() + "\" WITH (FORCE)");
        }
    }
    void ensure() {
        if (created_) {
            return;
        }
        exec_on(server_conninfo("postgres"), "CREATE DATABASE \"" + db_name() + "\"");
        created_ = true;
        std::ifstream schema(std::string(KORVU_SOURCE_DIR) + "/db/schema.sql");
        std::stringstream text;
        text << schema.rdbuf();
        exec_on(server_conninfo(db_name()), text.str());
    }

  private:
    bool created_ = false;
};

ThrowawayDatabase* const environment =
    static_cast<ThrowawayDatabase*>(::testing::AddGlobalTestEnvironment(new ThrowawayDatabase));

}  // namespace

const std::string& test_conninfo() {
    environment->ensure();
    static const std::string conninfo = server_conninfo(db_name());
    return conninfo;
}

void admin_exec(const std::string& sql) {
    exec_on(test_conninfo(), sql);
}

RedisSettings redis_settings() {
    RedisSettings s;
    s.host = env_or("REDIS_HOST", "127.0.0.1");
    s.port = std::stoi(env_or("REDIS_PORT", "56379"));
    s.db = 1;
    return s;
}

int closed_port() {
    // Bind and close: the kernel gave us a free port that nothing listens on.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

}  // namespace korvu::host::testing
