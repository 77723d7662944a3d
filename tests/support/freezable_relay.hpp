#pragma once
// A relay between a test and the services' PostgreSQL that can be frozen, as
// a stopped server looks from the client side. For tests only.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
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

// A TCP relay in front of the services' PostgreSQL, run on a thread of its
// own. Frozen, it still accepts connections (as the kernel does for a stopped
// server) but passes nothing on in either direction, cancel requests
// included, until it thaws; it thaws by itself at the latest after the time
// given, so that a fault under test shows as a failure, not a hang.
class FreezableRelay {
  public:
    FreezableRelay()
        : acceptor_(io_,
                    boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        upstream_ = boost::asio::ip::tcp::endpoint(
            boost::asio::ip::make_address(host != nullptr ? host : "127.0.0.1"),
            static_cast<unsigned short>(std::atoi(port ? port : "55432")));
        boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FreezableRelay() {
        io_.stop();
        thread_.join();
    }
    FreezableRelay(const FreezableRelay&) = delete;
    FreezableRelay& operator=(const FreezableRelay&) = delete;

    int port() const { return port_; }
    // The libpq settings `base` (a database name, say), reached through the relay.
    std::string conninfo(const std::string& base) const {
        return base + " host=127.0.0.1 port=" + std::to_string(port_);
    }
    void freeze_for(std::chrono::steady_clock::duration limit) {
        frozen_until_ = std::chrono::steady_clock::now() + limit;
    }
    void thaw() { frozen_until_ = std::chrono::steady_clock::time_point::min(); }

  private:
    using Socket = std::shared_ptr<boost::asio::ip::tcp::socket>;

    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto client = std::make_shared<boost::asio::ip::tcp::socket>(
                co_await acceptor_.async_accept(boost::asio::use_awaitable));
            boost::asio::co_spawn(io_, link(std::move(client)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> link(Socket client) {
        auto server = std::make_shared<boost::asio::ip::tcp::socket>(io_);
        co_await server->async_connect(upstream_, boost::asio::use_awaitable);
        boost::asio::co_spawn(io_, pump(client, server), boost::asio::detached);
        co_await pump(server, client);
    }
    boost::asio::awaitable<void> pump(Socket from, Socket to) {
        std::array<char, 16384> buffer;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(
                boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
            co_await while_frozen();
            if (ec) {
                boost::system::error_code ignored;
                to->shutdown(boost::asio::ip::tcp::socket::shutdown_send,
                             ignored);  // pass the end on
                co_return;
            }
            co_await boost::asio::async_write(*to, boost::asio::buffer(buffer.data(), n),
                                              boost::asio::use_awaitable);
        }
    }
    boost::asio::awaitable<void> while_frozen() {
        boost::asio::steady_timer tick(io_);
        while (std::chrono::steady_clock::now() < frozen_until_.load()) {
            tick.expires_after(std::chrono::milliseconds(10));
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::endpoint upstream_;
    int port_ = acceptor_.local_endpoint().port();
    std::atomic<std::chrono::steady_clock::time_point> frozen_until_{
        std::chrono::steady_clock::time_point::min()};
    std::thread thread_;
};

}  // namespace korvu::testing
