// Whether a request's caller has hung up: the socket probe on its own, and
// what a handler behind the real server sees when its caller stays, pipelines
// a second request, or closes the connection while the handler waits.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "host/http/app.hpp"
#include "host/http/caller_probe.hpp"
#include "host/http/request.hpp"
#include "host/http/router.hpp"
#include "host/http/server.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Two ends of one loopback TCP connection.
struct SocketPair {
    // Port 0 lets the OS pick a free port. The acceptor is already listening, so the blocking
    // connect completes into its backlog before accept takes it.
    SocketPair() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
    // Declared first because members are built in declaration order and the acceptor and sockets
    // need io when they are constructed.
    asio::io_context io;
    tcp::acceptor acceptor;
    tcp::socket client{io};
    tcp::socket server{io};
};

// The peer's end of stream and a reset show only once they have arrived.
bool closed_soon(int fd) {
    // Polls every 5 ms for up to 5 s, about a thousand probes, because a FIN or RST from the peer
    // reaches this end only after a delay.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        if (peer_closed(fd)) {
            return true;
        }
    }
    return false;
}

TEST(PeerClosed, TellsAWaitingCallerFromOneThatHasGone) {
    struct Case {
        const char* name;
        bool send_bytes;  // a pipelined request waits unread
        enum { stays, half_closes, closes, resets } then;
        bool gone;
    };
    // The last case expects false: while a pipelined request waits unread, a closed peer is not
    // reported gone.
    const Case cases[] = {
        {"quiet", false, Case::stays, false},
        {"pipelined bytes", true, Case::stays, false},
        {"end of stream", false, Case::half_closes, true},
        {"closed", false, Case::closes, true},
        {"reset", false, Case::resets, true},
        {"bytes, then closed", true, Case::closes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        if (c.send_bytes) {
            asio::write(pair.client, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
        }
        switch (c.then) {
            case Case::stays:
                break;
            case Case::half_closes:
                pair.client.shutdown(tcp::socket::shutdown_send);
                break;
            case Case::closes:
                pair.client.close();
                break;
            case Case::resets:
                // Linger on with a zero timeout makes close send a reset instead of an orderly end
                // of stream.
                pair.client.set_option(asio::socket_base::linger(true, 0));
                pair.client.close();
                break;
        }
        const int fd = pair.server.native_handle();
        if (c.gone) {
            EXPECT_TRUE(closed_soon(fd));
        } else {
            // The 50 ms pause gives a close time to arrive, so the false result is not just a
            // probe that ran too early.
            std::this_thread::sleep_for(50ms);  // room for a close to arrive, were there one
            EXPECT_FALSE(peer_closed(fd));
        }
        // The first pipelined byte must still be queued after probing, so the probe must leave the
        // received data unread.
        if (c.send_bytes) {
            char byte = 0;
            EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 1) << "the probe read nothing away";
            EXPECT_EQ(byte, 'G');
        }
    }
}

TEST(CallerGoneProbe, AClosedSocketOrAnEndedExchangeIsAGoneCaller) {
    SocketPair pair;
    auto token = std::make_shared<bool>();
    // The aliasing constructor points at pair.server but shares token's ownership, so the socket's
    // exchange ends whenever its token's last owner does.
    const auto probe = caller_gone_probe(std::shared_ptr<tcp::socket>(token, &pair.server));
    EXPECT_FALSE(probe());
    pair.server.close();
    EXPECT_TRUE(probe());
    SocketPair other;
    auto other_token = std::make_shared<bool>();
    const auto ended = caller_gone_probe(std::shared_ptr<tcp::socket>(other_token, &other.server));
    // Dropping the only owner ends the exchange; the probe then reports gone although other.server
    // is still open.
    other_token.reset();
    EXPECT_TRUE(ended());
}

TEST(CallerGone, ARequestMadeWithoutASocketHasItsCallerAlways) {
    const Request request = Request::make("GET", "/x");
    EXPECT_FALSE(request.caller_gone());
}

// A server whose /watch handler asks caller_gone() every few milliseconds
// for up to a second and answers what it saw last.
class WatchingServer : public ::testing::Test {
  protected:
    void SetUp() override {
        Router router;
        // The handler probes once, then up to 20 more times at 50 ms intervals (about one second),
        // stopping at the first gone, and sets the promise with the last answer.
        router.get("/watch", RouteSpec{}, [this](Call& call) -> asio::awaitable<Response> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            bool gone = call.request().caller_gone();
            for (int i = 0; i < 20 && !gone; ++i) {
                pause.expires_after(50ms);
                co_await pause.async_wait(asio::use_awaitable);
                gone = call.request().caller_gone();
            }
            seen.set_value(gone);
            co_return Response::raw(gone ? "gone" : "there", "text/plain");
        });
        app.include_router(router);
        ServerOptions options;
        options.port = 0;
        // Port 0 picks a free port; connect() reads the chosen one back through server->port().
        server = std::make_unique<Server>(io.get_executor(), app, options);
        server->listen();
        asio::co_spawn(io, server->run(), asio::detached);
        // Two threads run the same io_context, so the server's work can run on either of them.
        loops[0] = std::thread([this] { io.run(); });
        loops[1] = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // stop is posted onto io to run on a loop thread; the joins wait until both run() calls
        // return.
        asio::post(io, [this] { server->stop(); });
        for (auto& loop : loops) {
            loop.join();
        }
    }

    tcp::socket connect() {
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        return socket;
    }

    asio::io_context io;
    // Never run: client sockets use only blocking calls.
    asio::io_context client_io;
    App app;
    std::unique_ptr<Server> server;
    std::thread loops[2];
    std::promise<bool> seen;
};

constexpr const char* kWatch = "GET /watch HTTP/1.1\r\nHost: t\r\n\r\n";

TEST_F(WatchingServer, ACallerThatClosesIsSeenGone) {
    auto socket = connect();
    asio::write(socket, asio::buffer(std::string(kWatch)));
    // The pause gives the server time to read the request and start the handler, so the close
    // lands while the handler is waiting.
    std::this_thread::sleep_for(100ms);
    socket.close();
    auto seen_gone = seen.get_future();
    // Ten seconds leaves ample room beyond the handler's roughly one-second polling.
    ASSERT_EQ(seen_gone.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(seen_gone.get());
}

TEST_F(WatchingServer, ACallerThatWaitsOrPipelinesIsThere) {
    auto socket = connect();
    // The second request waits unread behind the first.
    asio::write(socket, asio::buffer(std::string(kWatch) + "GET /nope HTTP/1.1\r\nHost: t\r\n"
                                                           "Connection: close\r\n\r\n"));
    auto seen_gone = seen.get_future();
    ASSERT_EQ(seen_gone.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(seen_gone.get());
    std::string both;
    boost::system::error_code ec;
    // Reads until end of stream; ec takes the expected eof error instead of it being thrown.
    asio::read(socket, asio::dynamic_buffer(both), ec);
    // Both answers arrive in order: "there" right after the first response's headers, and a 404
    // because /nope has no route.
    EXPECT_NE(both.find("\r\n\r\nthere"), std::string::npos) << both;
    EXPECT_NE(both.find("404"), std::string::npos) << both;
}

}  // namespace
}  // namespace korvu::host
