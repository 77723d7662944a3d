// The Redis client against a redis-server of the test's own: a frozen server
// (SIGSTOP), one that is not there yet, one whose accept queue is full, and one
// that requires a password. The shared test server is never paused here.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_support.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/data/redis.hpp"
#include "tests/support/private_redis_server.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvu::testing::PrivateRedisServer;

class RedisPrivateServerTest : public ::testing::Test {
  protected:
    RedisSettings settings_for(int port) const {
        RedisSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.connect_timeout = 1s;
        s.socket_timeout = 1s;
        return s;
    }
    std::shared_ptr<RedisClient> client(const RedisSettings& settings) {
        return RedisClient::create(io.get_executor(), settings);
    }

    // Runs `op` until it has ended; what it started in the background (the
    // client's probe of a silent server) is left for later turns of the loop.
    template <class T>
    T run(asio::awaitable<T> op) {
        auto future = asio::co_spawn(io, std::move(op), asio::use_future);
        io.restart();
        while (future.wait_for(0s) != std::future_status::ready) {
            io.run_one_for(10ms);
        }
        return future.get();
    }

    // Sends `count` GETs of `key` at once and runs them until each has ended;
    // every one must fail with a RedisError.
    void expect_concurrent_gets_fail(RedisClient& c, const std::string& key, int count) {
        std::vector<std::future<std::optional<std::string>>> gets;
        for (int i = 0; i < count; ++i) {
            gets.push_back(asio::co_spawn(io, c.get(key), asio::use_future));
        }
        io.restart();
        while (std::any_of(gets.begin(), gets.end(),
                           [](auto& f) { return f.wait_for(0s) != std::future_status::ready; })) {
            io.run_one_for(10ms);
        }
        for (auto& f : gets) {
            EXPECT_THROW(f.get(), RedisError);
        }
    }

    // The message of the RedisError that `op` ends with ("" when it succeeds).
    template <class T>
    std::string error_of(asio::awaitable<T> op) {
        try {
            run(std::move(op));
            return "";
        } catch (const RedisError& e) {
            return e.what();
        }
    }

    // Tries a GET every 50 ms until one succeeds; how long that took, or
    // nullopt when none did within `limit`.
    std::optional<Clock::duration> time_until_get_succeeds(RedisClient& c, const std::string& key,
                                                           Clock::duration limit) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            try {
                if (run(c.get(key))) {
                    return Clock::now() - start;
                }
            } catch (const RedisError&) {
            }
            io.restart();
            io.run_for(50ms);
        }
        return std::nullopt;
    }

    asio::io_context io;
};

TEST_F(RedisPrivateServerTest, AFrozenServerIsWaitedOnOnceThenSkippedUntilItAnswersAgain) {
    PrivateRedisServer server;
    auto c = client(settings_for(server.port()));
    run(c->set("frozen", "v"));
    server.freeze();

    auto start = Clock::now();
    EXPECT_EQ(error_of(c->get("frozen")), "Timeout reading from socket");
    EXPECT_GE(Clock::now() - start, 900ms) << "the first command waits its time limit";

    // Later commands, one after another or many at once, fail at once with an
    // error of the same kind that names the cause.
    start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        const std::string error = error_of(c->get("frozen"));
        EXPECT_EQ(error, "Redis unavailable: Timeout reading from socket") << i;
    }
    expect_concurrent_gets_fail(*c, "frozen", 20);
    EXPECT_LT(Clock::now() - start, 1s) << "no command waits the time limit again";

    server.thaw();
    const auto resumed = time_until_get_succeeds(*c, "frozen", 10s);
    ASSERT_TRUE(resumed) << "commands work again once the server answers";
    EXPECT_LT(*resumed, 5s);
    EXPECT_EQ(run(c->get("frozen")), "v");
}

TEST_F(RedisPrivateServerTest, CommandsQueuedForAConnectionEndWithTheFirstTimeOut) {
    PrivateRedisServer server;
    auto settings = settings_for(server.port());
    settings.max_connections = 2;
    auto c = client(settings);
    run(c->set("queued", "v"));
    server.freeze();
    const auto start = Clock::now();
    expect_concurrent_gets_fail(*c, "queued", 10);
    // Five rounds of two connections would take five time limits.
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_LE(c->open_connections(), 2u);
}

TEST_F(RedisPrivateServerTest, AServerThatWasNotThereIsFoundOnceItStarts) {
    const int port = PrivateRedisServer::free_port();
    auto c = client(settings_for(port));
    const std::string first = error_of(c->get("later"));
    EXPECT_NE(first.find("refused"), std::string::npos) << first;
    const std::string next = error_of(c->get("later"));
    EXPECT_EQ(next.rfind("Redis unavailable: ", 0), 0u) << next;
    EXPECT_NE(next.find("refused"), std::string::npos) << next;

    PrivateRedisServer server({}, port);
    auto admin = client(settings_for(port));
    run(admin->set("later", "v"));
    const auto found = time_until_get_succeeds(*c, "later", 10s);
    ASSERT_TRUE(found);
    EXPECT_LT(*found, 5s);
}

// A listener that never accepts, its queue filled: further connects get no answer.
class UnansweredListener {
  public:
    UnansweredListener() : port_(PrivateRedisServer::free_port()) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            throw std::runtime_error("cannot listen");
        }
        for (int i = 0; i < 4; ++i) {
            fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~UnansweredListener() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;
    int port() const { return port_; }

  private:
    int port_;
    int listener_ = -1;
    std::vector<int> fillers_;
};

TEST_F(RedisPrivateServerTest, TheConnectTimeLimitEndsAConnectThatGetsNoAnswer) {
    UnansweredListener listener;
    auto settings = settings_for(listener.port());
    settings.connect_timeout = 300ms;
    auto c = client(settings);
    const auto start = Clock::now();
    const std::string error = error_of(c->get("any"));
    EXPECT_NE(error.find("Timeout connecting to server"), std::string::npos) << error;
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(c->open_connections(), 0u);
    EXPECT_EQ(error_of(c->get("any")).rfind("Redis unavailable: ", 0), 0u);
}

TEST_F(RedisPrivateServerTest, ACallerCancellingAConnectIsNoOutage) {
    UnansweredListener listener;
    auto settings = settings_for(listener.port());
    settings.connect_timeout = 5s;
    auto c = client(settings);
    for (int i = 0; i < 2; ++i) {
        // Both attempts connect anew: the first one's cancellation did not
        // make the client give up on the server.
        const auto start = Clock::now();
        EXPECT_THROW(run(with_timeout(c->get("any"), 200ms)), TimeoutError) << i;
        EXPECT_LT(Clock::now() - start, 2s) << i;
        EXPECT_EQ(c->open_connections(), 0u) << i;
    }
}

TEST_F(RedisPrivateServerTest, PasswordWithOrWithoutAUserName) {
    PrivateRedisServer server({"--requirepass", "pw-1"});
    struct Case {
        std::optional<std::string> username;
        std::optional<std::string> password;
        const char* error_part;  // nullptr: the command works
    };
    const Case cases[] = {
        {std::nullopt, "pw-1", nullptr},
        {"", "pw-1", nullptr},  // an empty user name is no user name
        {"default", "pw-1", nullptr},
        {"", "wrong", "WRONGPASS"},
        {std::nullopt, std::nullopt, "NOAUTH"},
    };
    for (const Case& k : cases) {
        auto settings = settings_for(server.port());
        settings.username = k.username;
        settings.password = k.password;
        auto c = client(settings);
        const std::string label =
            "user " + k.username.value_or("(none)") + ", password " + k.password.value_or("(none)");
        const std::string error = error_of(c->set("auth", "v"));
        if (k.error_part == nullptr) {
            EXPECT_EQ(error, "") << label;
            EXPECT_EQ(run(c->get("auth")), "v") << label;
        } else {
            EXPECT_NE(error.find(k.error_part), std::string::npos) << label << ": " << error;
        }
    }
}

TEST_F(RedisPrivateServerTest, AUserNameWithoutAPasswordIsReportedAtCreation) {
    PrivateRedisServer server({"--requirepass", "pw-2"});
    struct Case {
        std::optional<std::string> username;
        bool warned;
    };
    const Case cases[] = {{"reader", true}, {"", false}, {std::nullopt, false}};
    for (const Case& k : cases) {
        auto settings = settings_for(server.port());
        settings.username = k.username;
        LogCapture log;
        auto c = client(settings);
        const auto warnings = log.messages(LogLevel::warning, "korvu.host.redis");
        ASSERT_EQ(warnings.size(), k.warned ? 1u : 0u) << k.username.value_or("(none)");
        if (k.warned) {
            EXPECT_NE(warnings[0].find("without a password"), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find("reader"), std::string::npos) << "the name stays private";
        }
        // Nothing logs in: the server asks for authentication.
        EXPECT_NE(error_of(c->get("any")).find("NOAUTH"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvu::host
