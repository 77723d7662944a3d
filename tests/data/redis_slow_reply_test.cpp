// The Redis client against a fake server of the test's own that answers every
// command late, while the loop's one thread is held up: a reply and the
// command's time limit then come due in the same turn of the loop.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "data_support.hpp"
#include "host/core/errors.hpp"
#include "host/data/redis.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The length of the first complete command (a RESP array of bulk strings) at
// the start of `in`, or nullopt while it is incomplete.
std::optional<std::size_t> first_command_length(std::string_view in) {
    auto line = [&](std::size_t from) -> std::optional<std::pair<long, std::size_t>> {
        const auto end = in.find("\r\n", from);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        return std::make_pair(std::stol(std::string(in.substr(from + 1, end - from - 1))), end + 2);
    };
    auto header = line(0);
    if (!header) {
        return std::nullopt;
    }
    std::size_t at = header->second;
    for (long i = 0; i < header->first; ++i) {
        auto bulk = line(at);
        if (!bulk) {
            return std::nullopt;
        }
        at = bulk->second + static_cast<std::size_t>(bulk->first) + 2;
        if (at > in.size()) {
            return std::nullopt;
        }
    }
    return at;
}

// Listens on a loopback port, on a thread of its own, and answers every
// command with the bulk string `value`, each reply `delay` after its command.
class SlowFakeRedis {
  public:
    SlowFakeRedis(std::string value, std::chrono::milliseconds delay)
        : value_(std::move(value)), delay_(delay) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SlowFakeRedis() {
        io_.stop();
        thread_.join();
    }
    SlowFakeRedis(const SlowFakeRedis&) = delete;
    SlowFakeRedis& operator=(const SlowFakeRedis&) = delete;

    int port() const { return port_; }
    int commands() const { return commands_.load(); }

  private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto client =
                std::make_shared<tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
            asio::co_spawn(io_, serve(std::move(client)), asio::detached);
        }
    }
    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> client) {
        const std::string reply = "$" + std::to_string(value_.size()) + "\r\n" + value_ + "\r\n";
        std::string pending;
        std::array<char, 4096> buffer;
        asio::steady_timer wait(io_);
        for (;;) {
            auto [ec, n] = co_await client->async_read_some(asio::buffer(buffer),
                                                            asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            pending.append(buffer.data(), n);
            while (auto length = first_command_length(pending)) {
                pending.erase(0, *length);
                ++commands_;
                wait.expires_after(delay_);
                co_await wait.async_wait(asio::use_awaitable);
                co_await asio::async_write(*client, asio::buffer(reply), asio::use_awaitable);
            }
        }
    }

    std::string value_;
    std::chrono::milliseconds delay_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    int port_ = acceptor_.local_endpoint().port();
    std::atomic<int> commands_{0};
    std::thread thread_;
};

// A GET's value, or "error: " and the message of the RedisError it ended with.
asio::awaitable<std::string> answer_to_get(std::shared_ptr<RedisClient> redis, std::string key) {
    try {
        auto value = co_await redis->get(std::move(key));
        co_return value.value_or("(nil)");
    } catch (const RedisError& e) {
        co_return std::string("error: ") + e.what();
    }
}

// Replies come 100 ms after each command, the time limit is 200 ms, and the
// loop's one thread is busy from 20 to 320 ms: when it comes back, the first
// reply and that command's time limit are both due. The reply wins; the time
// limit that came due with it must not end the next command on the same
// connection, nor make the client take Redis as unavailable.
TEST(RedisSlowReply, ATimeLimitDueWithTheReplyLeavesTheNextCommandAlone) {
    SlowFakeRedis server("v", 100ms);
    asio::io_context io;
    RedisSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.max_connections = 1;
    settings.socket_timeout = 200ms;
    settings.connect_timeout = 1s;
    auto c = RedisClient::create(io.get_executor(), settings);
    ASSERT_EQ(testing::run(io, answer_to_get(c, "warm-up")), "v");  // the connection is open

    auto both = asio::co_spawn(
        io,
        [](std::shared_ptr<RedisClient> redis)
            -> asio::awaitable<std::pair<std::string, std::string>> {
            auto first = co_await answer_to_get(redis, "first");
            auto second = co_await answer_to_get(redis, "second");
            co_return std::make_pair(std::move(first), std::move(second));
        }(c),
        asio::use_future);
    asio::steady_timer hold(io, 20ms);
    hold.async_wait([](boost::system::error_code) { std::this_thread::sleep_for(300ms); });
    io.restart();
    io.run();

    const auto [first, second] = both.get();
    EXPECT_EQ(first, "v");
    EXPECT_EQ(second, "v");
    EXPECT_EQ(testing::run(io, answer_to_get(c, "after")), "v") << "no outage was opened";
    EXPECT_EQ(server.commands(), 4);
    EXPECT_EQ(c->open_connections(), 1u) << "one connection served every command";
}

}  // namespace
}  // namespace korvu::host
