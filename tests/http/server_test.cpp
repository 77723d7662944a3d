// The server over real loopback sockets: keep-alive, limits on requests and
// on connections, access log, header order and graceful stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/http/app.hpp"
#include "host/http/router.hpp"
#include "host/http/server.hpp"
#include "tests/http/socket_client.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using korvu::host::App;
using korvu::host::Call;
using korvu::host::Response;
using korvu::host::Router;
using korvu::host::RouteSpec;
using korvu::host::Server;
using korvu::host::ServerOptions;
using korvu::host::testing::Client;

// A server on an ephemeral loopback port, its loop on a thread of its own.
class ServerFixture : public ::testing::Test {
  protected:
    // `threads` run the loop (the fixture's `loop` and threads - 1 more).
    void start(ServerOptions options = {}, std::size_t threads = 1) {
        Router router;
        router.get("/hello", RouteSpec{}, [](Call& call) -> asio::awaitable<Response> {
            co_return Response::raw("hello " + call.request().client_host.value_or("?"),
                                    "text/plain", {{"X-First", "1"}, {"X-Second", "2"}});
        });
        router.get("/slow", RouteSpec{}, [this](Call&) -> asio::awaitable<Response> {
            slow_started.set_value();
            asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
            co_await timer.async_wait(asio::use_awaitable);
            co_return Response::raw("done", "text/plain");
        });
        router.get("/inject", RouteSpec{}, [](Call& call) -> asio::awaitable<Response> {
            // A header value built from request input, holding a line break.
            const std::string name = call.request().query_value("name").value_or("");
            co_return Response::raw("x", "text/plain",
                                    {{"X-Kept", "1"}, {"X-Name", name}, {"X-After", "2"}});
        });
        router.get("/empty", RouteSpec{}, [](Call&) -> asio::awaitable<Response> {
            co_return Response::status_only(204);
        });
        // Answers its "n" after a short wait, noting the thread and whether
        // it runs on the loop.
        router.get("/echo", RouteSpec{}, [this](Call& call) -> asio::awaitable<Response> {
            const auto executor = co_await asio::this_coro::executor;
            const bool on_loop = korvu::host::running_in_loop(executor);
            asio::steady_timer pause(executor, 2ms);
            co_await pause.async_wait(asio::use_awaitable);
            {
                std::lock_guard lock(seen_mutex);
                handler_threads.insert(std::this_thread::get_id());
                off_loop_calls += on_loop ? 0 : 1;
            }
            co_return Response::raw(call.request().query_value("n").value_or(""), "text/plain");
        });
        router.post("/body", RouteSpec{}, [](Call& call) -> asio::awaitable<Response> {
            co_return Response::raw("got " + call.request().body, "text/plain");
        });
        app.include_router(router);
        options.host = "127.0.0.1";
        options.port = 0;
        server = std::make_unique<Server>(io.get_executor(), app, options);
        server->listen();
        port = server->port();
        asio::co_spawn(io, server->run(), [this](std::exception_ptr e, std::size_t cut) {
            run_failed = static_cast<bool>(e);
            cut_off = cut;
            run_finished = true;
        });
        loop = std::thread([this] { io.run(); });
        for (std::size_t i = 1; i < threads; ++i) {
            more_loops.emplace_back([this] { io.run(); });
        }
    }

    void join_loops() {
        loop.join();
        for (auto& extra : more_loops) {
            extra.join();
        }
        more_loops.clear();
    }

    void stop_server() {
        asio::post(io, [this] { server->stop(); });
    }

    // Stops the server while a slow request runs on `busy`: that request is
    // still answered in full, with "Connection: close".
    void stop_during_slow_request(Client& busy) {
        busy.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
        slow_started.get_future().wait();
        stop_server();
        const auto answer = busy.read_answer();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "done");
        ASSERT_NE(answer.header("Connection"), nullptr);
        EXPECT_EQ(*answer.header("Connection"), "close");
    }

    void TearDown() override {
        if (loop.joinable()) {
            stop_server();
            loop.join();
        }
        for (auto& extra : more_loops) {
            extra.join();
        }
    }

    asio::io_context io;
    App app;
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
    std::thread loop;
    std::vector<std::thread> more_loops;
    std::promise<void> slow_started;
    std::mutex seen_mutex;
    std::set<std::thread::id> handler_threads;
    int off_loop_calls = 0;
    bool run_finished = false;
    bool run_failed = false;
    std::size_t cut_off = 0;  // requests run() reports cut off at the grace's end
};

TEST_F(ServerFixture, KeepAliveServesTwoRequestsOnOneConnection) {
    start();
    Client client(port);
    const auto first = client.get("/hello");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "hello 127.0.0.1");
    const auto second = client.get("/nope");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, R"({"detail":"Not Found"})");
    const auto third = client.get("/hello", "Connection: close\r\n");
    EXPECT_EQ(third.status, 200);
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerFixture, HeadersGoOutInOrderWithMediaType) {
    start();
    Client client(port);
    const auto answer = client.get("/hello");
    ASSERT_NE(answer.header("Content-Type"), nullptr);
    EXPECT_EQ(*answer.header("Content-Type"), "text/plain");
    std::vector<std::string> names;
    for (const auto& [name, value] : answer.headers) {
        if (name.starts_with("X-")) {
            names.push_back(name + "=" + value);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"X-First=1", "X-Second=2"}));
}

TEST_F(ServerFixture, HeaderWithLineBreakIsDropped) {
    start();
    Client client(port);
    const auto answer = client.get("/inject?name=a%0D%0ASet-Cookie:%20s=1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Set-Cookie"), nullptr);
    EXPECT_EQ(answer.header("X-Name"), nullptr);
    ASSERT_NE(answer.header("X-Kept"), nullptr);
    ASSERT_NE(answer.header("X-After"), nullptr);
    EXPECT_EQ(answer.body, "x");
}

TEST_F(ServerFixture, NoContentAnswerHasNoBody) {
    start();
    Client client(port);
    const auto answer = client.get("/empty");
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.header("Content-Type"), nullptr);
    // The connection stays usable: no stray body bytes were sent.
    EXPECT_EQ(client.get("/hello").status, 200);
}

TEST_F(ServerFixture, OversizedHeaderIsRefusedAndClosed) {
    ServerOptions options;
    options.header_limit = 1024;
    start(options);
    Client client(port);
    const auto answer = client.get("/hello", "X-Big: " + std::string(4096, 'a') + "\r\n");
    EXPECT_EQ(answer.status, 431);
    EXPECT_TRUE(client.closed_by_server());
    // Other connections are unaffected.
    EXPECT_EQ(Client(port).get("/hello").status, 200);
}

TEST_F(ServerFixture, OversizedBodyIsRefused) {
    ServerOptions options;
    options.body_limit = 16;
    start(options);
    Client client(port);
    client.send("POST /hello HTTP/1.1\r\nHost: t\r\nContent-Length: 64\r\n\r\n" +
                std::string(64, 'b'));
    EXPECT_EQ(client.read_answer().status, 413);
}

TEST_F(ServerFixture, MalformedRequestIs400) {
    start();
    Client client(port);
    client.send("GARBAGE\r\n\r\n");
    EXPECT_EQ(client.read_answer().status, 400);
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerFixture, IdleConnectionIsClosedAfterItsTimeLimit) {
    ServerOptions options;
    options.idle_timeout = 200ms;
    start(options);
    Client client(port);
    EXPECT_EQ(client.get("/hello").status, 200);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(ServerFixture, OneAccessLinePerRequest) {
    korvu::host::basic_config(korvu::host::LogLevel::info);
    korvu::host::LogCapture capture;
    start();
    {
        Client client(port);
        client.get("/hello?x=1");
        client.get("/missing");
    }
    stop_server();
    loop.join();
    const auto lines = capture.messages(korvu::host::LogLevel::info, "korvu.access");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("127.0.0.1 \"GET /hello?x=1 HTTP/1.1\" 200 15 ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("ms")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("127.0.0.1 \"GET /missing HTTP/1.1\" 404 22 ")) << lines[1];
}

TEST_F(ServerFixture, GracefulStopFinishesRequestInFlight) {
    start();
    Client idle(port);
    EXPECT_EQ(idle.get("/hello").status, 200);  // now idle, kept alive

    // The request in flight is answered in full, and its connection closed.
    Client busy(port);
    stop_during_slow_request(busy);
    EXPECT_TRUE(busy.closed_by_server());
    // The idle connection was closed at once; new connections are refused.
    EXPECT_TRUE(idle.closed_by_server());
    loop.join();  // run() ended and the loop ran out of work
    EXPECT_TRUE(run_finished);
    EXPECT_FALSE(run_failed);
    EXPECT_EQ(cut_off, 0u);
    EXPECT_THROW(Client{port}, boost::system::system_error);
}

TEST_F(ServerFixture, StopClosesRequestsPastTheGracePeriod) {
    ServerOptions options;
    options.shutdown_grace = 50ms;
    start(options);
    Client busy(port);
    busy.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
    slow_started.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    stop_server();
    EXPECT_TRUE(busy.closed_by_server());
    loop.join();
    EXPECT_TRUE(run_finished);
    EXPECT_EQ(cut_off, 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(ServerFixture, BodiesPastTheLimitAreRefused) {
    // No route reads a body: the default limit is a few KB.
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"small body",
         "GET /hello HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
         200},
        {"declared 1 MiB, refused before it arrives",
         "POST /hello HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n", 413},
        {"declared just past the limit",
         "POST /hello HTTP/1.1\r\nHost: t\r\nContent-Length: 4097\r\n\r\n", 413},
        {"chunked past the limit",
         "POST /hello HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n" +
             std::string(0x2000, 'c') + "\r\n0\r\n\r\n",
         413},
    };
    start();
    for (const auto& c : cases) {
        Client client(port);
        client.send(c.request);
        EXPECT_EQ(client.read_answer().status, c.status) << c.name;
    }
}

// A client that sends "Expect: 100-continue" holds its body back until it is
// told to send it: it is told at once, or refused at once when the answer
// cannot depend on the body.
TEST_F(ServerFixture, ExpectContinueIsAnsweredBeforeTheBody) {
    struct Case {
        const char* name;
        std::string head;
        std::vector<int> before_body;  // answers before the body is sent
        int after_body;                // the answer once it is sent; 0: closed, none
    };
    const std::string body = "12345";
    const std::string length = "Content-Length: 5\r\n";
    const std::string expect = "Expect: 100-continue\r\n";
    const Case cases[] = {
        {"known route", "POST /body HTTP/1.1\r\nHost: t\r\n" + length + expect, {100}, 200},
        {"letter case of the expectation",
         "POST /body HTTP/1.1\r\nHost: t\r\n" + length + "Expect: 100-Continue\r\n",
         {100},
         200},
        {"unknown route", "POST /nowhere HTTP/1.1\r\nHost: t\r\n" + length + expect, {404}, 0},
        {"wrong method", "PUT /body HTTP/1.1\r\nHost: t\r\n" + length + expect, {405}, 0},
        {"body too large",
         "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n" + expect,
         {413},
         0},
        {"another expectation",
         "POST /body HTTP/1.1\r\nHost: t\r\n" + length + "Expect: 200-ok\r\n",
         {417},
         0},
        {"100-continue and another",
         "POST /body HTTP/1.1\r\nHost: t\r\n" + length + "Expect: 100-continue, x\r\n",
         {417},
         0},
        // An HTTP/1.0 client cannot be sent "100 Continue" and does not wait.
        {"HTTP/1.0", "POST /body HTTP/1.0\r\n" + length + expect, {}, 200},
        // No body to ask for: the answer comes directly.
        {"no body", "GET /hello HTTP/1.1\r\nHost: t\r\n" + expect, {200}, -1},
    };
    ServerOptions options;
    options.read_timeout = 5s;  // a server waiting for the body shows as a failure
    start(options);
    for (const auto& c : cases) {
        Client client(port);
        client.send(c.head + "\r\n");
        const auto sent = std::chrono::steady_clock::now();
        for (const int status : c.before_body) {
            EXPECT_EQ(client.read_answer().status, status) << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s) << c.name;
        if (c.after_body < 0) {
            continue;
        }
        if (c.after_body == 0) {
            EXPECT_TRUE(client.closed_by_server()) << c.name;
            continue;
        }
        client.send(body);
        const auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.after_body) << c.name;
        EXPECT_EQ(answer.body, "got " + body) << c.name;
    }
}

// A body framed by a transfer coding other than "chunked" alone cannot be
// read: 501, and the connection closes. HTTP/1.0 has no transfer codings: a
// request of it that declares one is refused with 400, even when it asks to
// keep the connection, which closes all the same.
TEST_F(ServerFixture, TransferCodingsOtherThanChunkedAre501) {
    struct Case {
        const char* name;
        std::string head;     // the request line and the fields before the codings
        std::string codings;  // the Transfer-Encoding lines
        int status;
    };
    const std::string http11 = "POST /body HTTP/1.1\r\nHost: t\r\n";
    const std::string http10 = "POST /body HTTP/1.0\r\nHost: t\r\nConnection: keep-alive\r\n";
    const Case cases[] = {
        {"chunked", http11, "Transfer-Encoding: chunked\r\n", 200},
        {"letter case", http11, "Transfer-Encoding: Chunked\r\n", 200},
        {"gzip, chunked", http11, "Transfer-Encoding: gzip, chunked\r\n", 501},
        {"gzip", http11, "Transfer-Encoding: gzip\r\n", 501},
        {"identity", http11, "Transfer-Encoding: identity\r\n", 501},
        {"chunked twice", http11, "Transfer-Encoding: chunked, chunked\r\n", 501},
        {"gzip line, then chunked line", http11,
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"chunked line, then gzip line", http11,
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 501},
        // Both framings at once: a malformed request, as before.
        {"chunked and a length", http11, "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n",
         400},
        {"HTTP/1.0, chunked", http10, "Transfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.0, letter case", http10, "Transfer-Encoding: Chunked\r\n", 400},
        {"HTTP/1.0 without keep-alive, chunked", "POST /body HTTP/1.0\r\n",
         "Transfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.0, gzip", http10, "Transfer-Encoding: gzip\r\n", 501},
        {"HTTP/1.0, gzip, chunked", http10, "Transfer-Encoding: gzip, chunked\r\n", 501},
    };
    start();
    for (const auto& c : cases) {
        Client client(port);
        // A second request follows the body: answered only on a connection
        // kept open.
        client.send(c.head + c.codings + "\r\n5\r\nabcde\r\n0\r\n\r\n" +
                    "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
        const auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, "got abcde") << c.name;
            EXPECT_EQ(client.read_answer().status, 200) << c.name;
        } else {
            EXPECT_EQ(answer.body, std::string("{\"detail\":\"") +
                                       (c.status == 400 ? "Bad Request" : "Not Implemented") +
                                       "\"}")
                << c.name;
            EXPECT_TRUE(client.closed_by_server()) << c.name;
        }
    }
}

TEST_F(ServerFixture, OversizedRequestLineIs414AndOversizedHeaderIs431) {
    struct Case {
        const char* name;
        std::string target;
        std::string extra_headers;
        int status;
    };
    const Case cases[] = {
        {"request line past the header limit", "/hello?q=" + std::string(2000, 'a'), "", 414},
        {"one header field too large", "/hello", "X-Big: " + std::string(2000, 'a') + "\r\n", 431},
        {"fields that fit one by one but not together", "/hello",
         "X-A: " + std::string(400, 'a') + "\r\nX-B: " + std::string(400, 'b') +
             "\r\nX-C: " + std::string(400, 'c') + "\r\n",
         431},
    };
    ServerOptions options;
    options.header_limit = 1024;
    start(options);
    for (const auto& c : cases) {
        Client client(port);
        EXPECT_EQ(client.get(c.target, c.extra_headers).status, c.status) << c.name;
        EXPECT_TRUE(client.closed_by_server()) << c.name;
    }
    // A request line just inside the limit is served.
    EXPECT_EQ(Client(port).get("/hello?q=" + std::string(900, 'a')).status, 200);
}

TEST_F(ServerFixture, TargetsOtherThanAPathAre400) {
    struct Case {
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"/hello", 200},
        {"hello", 400},
        {"*", 400},
        {"ftp://example.org/hello", 400},
        {"http:///hello", 400},   // absolute form without a host
        {"example.org:80", 400},  // authority form, for CONNECT only
        // Absolute form, which proxies send and servers must accept: its path
        // and query are served, the authority is not used.
        {"http://example.org/hello", 200},
        {"HTTPS://example.org:8443/hello?x=1", 200},
        {"http://example.org", 404},  // the path "/", which has no route here
        {"http://example.org?x=1", 404},
    };
    start();
    for (const auto& c : cases) {
        Client client(port);
        const auto answer = client.get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        if (c.status == 400) {
            EXPECT_EQ(answer.body, R"({"detail":"Bad Request"})") << c.target;
            EXPECT_TRUE(client.closed_by_server()) << c.target;
        }
    }
}

// A connection that has been served once and is now idle. Retries for a few
// seconds: a connection ended on the client side counts against the cap
// until the server has read its end.
std::unique_ptr<Client> admitted_client(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
        try {
            auto client = std::make_unique<Client>(port);
            if (client->get("/hello").status == 200) {
                return client;
            }
        } catch (const boost::system::system_error&) {
            // closed at the cap
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(ServerFixture, ConnectionsPastTheCapAreClosedAtOnce) {
    korvu::host::basic_config(korvu::host::LogLevel::info);
    korvu::host::LogCapture capture;
    ServerOptions options;
    options.max_connections = 2;
    start(options);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>(port));
        ASSERT_EQ(held.back()->get("/hello").status, 200);  // admitted, now idle
    }
    // Past the cap: closed without waiting for the idle time limit.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        Client refused(port);
        EXPECT_TRUE(refused.closed_by_server());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    // One connection ends: new ones are served again.
    held.pop_back();
    held.push_back(admitted_client(port));
    ASSERT_NE(held.back(), nullptr) << "not served again after a connection ended";
    // At the cap again: a second episode.
    EXPECT_TRUE(Client(port).closed_by_server());

    stop_server();
    loop.join();
    const auto warnings = capture.messages(korvu::host::LogLevel::warning, "korvu.http");
    EXPECT_EQ(warnings,
              std::vector<std::string>(
                  2, "Connection limit of 2 reached: closing new connections until some end"));
}

// The loop run by four threads: many clients at once, each on keep-alive,
// every answer its own and whole, one access line per request.
TEST_F(ServerFixture, ManyClientsOnSeveralThreadsGetTheirOwnAnswers) {
    korvu::host::basic_config(korvu::host::LogLevel::info);
    korvu::host::LogCapture capture;
    start({}, 4);
    constexpr int clients = 24;
    constexpr int requests = 15;
    std::vector<std::thread> users;
    std::vector<int> wrong(clients, 0);
    for (int c = 0; c < clients; ++c) {
        users.emplace_back([this, c, &wrong] {
            Client client(port);
            for (int r = 0; r < requests; ++r) {
                const std::string n = std::to_string(c) + "-" + std::to_string(r);
                const auto answer = client.get("/echo?n=" + n);
                if (answer.status != 200 || answer.body != n) {
                    ++wrong[static_cast<std::size_t>(c)];
                }
            }
        });
    }
    for (auto& user : users) {
        user.join();
    }
    stop_server();
    join_loops();
    EXPECT_TRUE(run_finished);
    EXPECT_FALSE(run_failed);
    EXPECT_EQ(wrong, std::vector<int>(clients, 0));
    EXPECT_EQ(off_loop_calls, 0) << "handlers must see their strand as the loop";
    EXPECT_GT(handler_threads.size(), 1u) << "one thread served every request";
    const auto lines = capture.messages(korvu::host::LogLevel::info, "korvu.access");
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(clients * requests));
    for (const auto& line : lines) {
        ASSERT_TRUE(line.starts_with("127.0.0.1 \"GET /echo?n=")) << line;
        ASSERT_TRUE(line.ends_with("ms")) << line;
    }
}

// A stop on a loop of four threads: idle connections close at once, the
// request in flight is answered with "Connection: close", then run() ends.
TEST_F(ServerFixture, GracefulStopOnSeveralThreads) {
    start({}, 4);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        EXPECT_EQ(idle.back()->get("/hello").status, 200);
    }
    Client busy(port);
    stop_during_slow_request(busy);
    for (auto& client : idle) {
        EXPECT_TRUE(client->closed_by_server());
    }
    join_loops();
    EXPECT_TRUE(run_finished);
    EXPECT_FALSE(run_failed);
}

TEST(ServerListen, UnusablePortIsAnError) {
    asio::io_context io;
    App app;
    Server first(io.get_executor(), app, ServerOptions{.port = 0});
    first.listen();
    ServerOptions taken;
    taken.port = first.port();
    Server second(io.get_executor(), app, taken);
    EXPECT_THROW(second.listen(), korvu::host::Error);
    ServerOptions named;
    named.host = "localhost";
    named.port = 0;
    Server by_name(io.get_executor(), app, named);
    EXPECT_NO_THROW(by_name.listen());
    ServerOptions bad;
    bad.host = "no-such-host.invalid";
    EXPECT_THROW(Server(io.get_executor(), app, bad).listen(), korvu::host::Error);
}

}  // namespace
