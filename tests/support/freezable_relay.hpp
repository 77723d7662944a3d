#pragma once
// A TCP relay in front of a server (the services' PostgreSQL, say), run on a
// thread of its own. Frozen, it still accepts connections (as the kernel does
// for a stopped server) but passes nothing on in either direction, until it
// thaws; it thaws by itself at the latest after the time given, so that a
// fault under test shows as a failure, not a hang.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace korvu::testing {

class FreezableRelay {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FreezableRelay(boost::asio::ip::tcp::endpoint upstream)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          upstream_(std::move(upstream)) {
        boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FreezableRelay() {
        io_.stop();
        thread_.join();
    }
    FreezableRelay(const FreezableRelay&) = delete;
    FreezableRelay& operator=(const FreezableRelay&) = delete;

    std::uint16_t port() const { return port_; }
    void freeze_for(Clock::duration limit) { frozen_until_ = Clock::now() + limit; }
    void thaw() { frozen_until_ = Clock::time_point::min(); }

  private:
    using tcp = boost::asio::ip::tcp;
    using Socket = std::shared_ptr<tcp::socket>;
    template <class T>
    using awaitable = boost::asio::awaitable<T>;

    awaitable<void> accept_loop() {
        for (;;) {
            auto client = std::make_shared<tcp::socket>(
                co_await acceptor_.async_accept(boost::asio::use_awaitable));
            boost::asio::co_spawn(io_, link(std::move(client)), boost::asio::detached);
        }
    }
    awaitable<void> link(Socket client) {
        auto server = std::make_shared<tcp::socket>(io_);
        co_await server->async_connect(upstream_, boost::asio::use_awaitable);
        boost::asio::co_spawn(io_, pump(client, server), boost::asio::detached);
        co_await pump(server, client);
    }
    awaitable<void> pump(Socket from, Socket to) {
        std::array<char, 16384> buffer;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(
                boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
            co_await while_frozen();
            if (ec) {
                boost::system::error_code ignored;
                to->shutdown(tcp::socket::shutdown_send, ignored);  // pass the end on
                co_return;
            }
            co_await boost::asio::async_write(*to, boost::asio::buffer(buffer.data(), n),
                                              boost::asio::use_awaitable);
        }
    }
    awaitable<void> while_frozen() {
        using namespace std::chrono_literals;
        boost::asio::steady_timer tick(io_);
        while (Clock::now() < frozen_until_.load()) {
            tick.expires_after(10ms);
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
    }

    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::endpoint upstream_;
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::atomic<Clock::time_point> frozen_until_{Clock::time_point::min()};
    std::thread thread_;
};

}  // namespace korvu::testing
