#include "data_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "tests/support/services.hpp"
#include "tests/support/throwaway_database.hpp"

namespace korvu::host::testing {
namespace {

// The suite's database: created at first use, dropped after the last test.
class SuiteDatabase : public ::testing::Environment {
  public:
    void TearDown() override { database_.reset(); }
    const korvu::testing::ThrowawayDatabase& get() {
        if (!database_) {
            database_.emplace("korvu_h2_data", korvu::testing::Schema::cadastre);
        }
        return *database_;
    }

  private:
    std::optional<korvu::testing::ThrowawayDatabase> database_;
};

SuiteDatabase* const environment =
    static_cast<SuiteDatabase*>(::testing::AddGlobalTestEnvironment(new SuiteDatabase));

}  // namespace

const std::string& test_conninfo() {
    static const std::string conninfo = environment->get().conninfo();
    return conninfo;
}

void admin_exec(const std::string& sql) {
    environment->get().exec(sql);
}

RedisSettings redis_settings() {
    RedisSettings s;
    s.host = korvu::testing::redis_host();
    s.port = korvu::testing::redis_port();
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
