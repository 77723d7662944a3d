#pragma once
// The HTTP/1.1 server in front of an App: keep-alive, a cap on open
// connections, limits on header and body size, time limits on reading, one
// access-log line per request on the logger "korvu.access", and a graceful
// stop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/http/connection_limit.hpp"

namespace korvu::host {

class App;

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;  // 0: an ephemeral port (see Server::port)
    // Bounds the request line (longer: 414) and, apart from it, the header
    // fields (larger: 431); either answer closes the connection.
    std::size_t header_limit = 16 * 1024;
    // Larger bodies: 413, then close. No route reads a body: a few KB is
    // plenty and bounds what idle clients can make the server hold.
    std::size_t body_limit = 4 * 1024;
    // Connections served at once; past it new ones are closed at once.
    std::size_t max_connections = default_max_connections(descriptor_limit());
    // How long a kept-alive connection may sit idle before the next request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    // How long one request may take to arrive once it has begun.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
    // How long a stop waits for requests in flight before closing them.
    std::chrono::milliseconds shutdown_grace = std::chrono::seconds(10);
};

// Serves on the event loop behind the executor, which may be run by several
// threads: each connection runs on a strand of its own. listen() and port() are
// called before run(); stop() may be called from any thread. The App must
// outlive the Server and be safe to call from several threads.
class Server {
  public:
    Server(boost::asio::any_io_executor executor, const App& app, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens. Throws host::Error when the address cannot be bound.
    void listen();
    // The bound port (after listen()).
    std::uint16_t port() const;

    // Accepts until stop(), then waits for the connections to finish (at most
    // shutdown_grace, after which they are closed). listen() first. Answers the
    // number of requests cut off: their handlers may still be running (or
    // waiting forever), so the loop's owner decides whether to wait for them.
    boost::asio::awaitable<std::size_t> run();

    // Graceful stop: no new connections; idle connections close at once;
    // requests in flight finish and are answered with "Connection: close".
    void stop();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace korvu::host
