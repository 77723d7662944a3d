#include "host/http/server.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/http/app.hpp"
#include "host/http/caller_probe.hpp"
#include "host/http/request.hpp"

namespace korvu::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Statuses whose answers carry no body by definition.
bool bodiless(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string client_address(const tcp::socket& socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) {
        return {};
    }
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

std::string format_ms(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fms",
                  std::chrono::duration<double, std::milli>(elapsed).count());
    return text;
}

void log_access(const std::string& client, std::string_view method, std::string_view target,
                unsigned version, int status, std::size_t bytes,
                std::chrono::steady_clock::duration elapsed) {
    static const Logger access = get_logger("korvu.access");
    if (!access.enabled(LogLevel::info)) {
        return;
    }
    access.info((client.empty() ? "-" : client) + " \"" + std::string(method) + " " +
                std::string(target) + " HTTP/" + std::to_string(version / 10) + "." +
                std::to_string(version % 10) + "\" " + std::to_string(status) + " " +
                std::to_string(bytes) + " " + format_ms(elapsed));
}

http::response<http::string_body> to_beast(Response response, unsigned version, bool keep_alive) {
    http::response<http::string_body> out{static_cast<http::status>(response.status), version};
    if (!response.media_type.empty() && !has_line_break(response.media_type)) {
        out.set(http::field::content_type, response.media_type);
    }
    for (const auto& [name, value] : response.headers) {
        // A line break would let a value start a header or a body of its own.
        if (name.empty() || has_line_break(name) || has_line_break(value)) {
            get_logger("korvu.http").error("Dropped a response header holding a line break");
            continue;
        }
        out.insert(name, value);
    }
    if (!bodiless(response.status)) {
        out.body() = std::move(response.body);
    }
    out.keep_alive(keep_alive);
    out.prepare_payload();
    return out;
}

http::response<http::string_body> refusal(int status, unsigned version) {
    auto response = Response::raw("{\"detail\":\"" + std::string(reason_phrase(status)) + "\"}",
                                  "application/json");
    response.status = status;
    return to_beast(std::move(response), version, false);
}

}  // namespace

// Each connection runs on a strand of its own, so the loop may be run by
// several threads. The accept loop, stop() and the drain run on the server's
// strand; they reach a connection only by posting to the connection's strand.
struct Server::Impl : std::enable_shared_from_this<Impl> {
    // Touched only on the connection's strand, except `strand` (set once).
    struct Connection {
        explicit Connection(asio::any_io_executor ex) : strand(std::move(ex)) {}
        asio::any_io_executor strand;
        beast::tcp_stream* stream = nullptr;  // null once the connection has ended
        bool busy = false;                    // between the first byte of a request and its answer
    };

    Impl(asio::any_io_executor ex, const App& a, ServerOptions opts)
        : executor(ex),
          strand(make_loop_strand(ex)),
          app(a),
          options(std::move(opts)),
          limit(std::make_shared<ConnectionLimit>(options.max_connections)),
          acceptor(strand),
          drained(strand) {}

    asio::any_io_executor executor;
    asio::any_io_executor strand;  // the acceptor's, the drain's and stop()'s
    const App& app;
    ServerOptions options;
    std::shared_ptr<ConnectionLimit> limit;
    tcp::acceptor acceptor;
    asio::steady_timer drained;
    std::mutex connections_mutex;
    std::set<std::shared_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> session(tcp::socket socket, ConnectionLimit::Slot slot,
                                  std::shared_ptr<Connection> state);
    asio::awaitable<void> serve_connection(beast::tcp_stream& stream, Connection& state,
                                           const std::string& client);
    // Answers `status` to a request that cannot be served, logs it and leaves
    // the connection to be closed.
    asio::awaitable<void> send_refusal(beast::tcp_stream& stream, const std::string& client,
                                       int status, std::string_view method, std::string_view target,
                                       unsigned version,
                                       std::chrono::steady_clock::time_point started);
    // On the server's strand.
    void stop_now();
    std::vector<std::shared_ptr<Connection>> open_connections();
    // Runs `action(stream, busy)` on each open connection's strand.
    template <class Action>
    void on_each_connection(Action action);
};

// The slot, held in the coroutine frame, counts the connection until it ends.
asio::awaitable<void> Server::Impl::session(tcp::socket socket, ConnectionLimit::Slot,
                                            std::shared_ptr<Connection> state) {
    auto self = shared_from_this();  // keeps the server state while the connection lives
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const std::string client = client_address(socket);
    beast::tcp_stream stream(std::move(socket));
    state->stream = &stream;
    try {
        co_await serve_connection(stream, *state, client);
    } catch (const std::exception& e) {
        get_logger("korvu.http").error(std::string("Connection failed: ") + e.what());
    }
    state->stream = nullptr;
    bool last = false;
    {
        std::lock_guard lock(connections_mutex);
        connections.erase(state);
        last = connections.empty();
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
    if (stopping && last) {
        asio::post(strand, [self] { self->drained.cancel(); });
    }
}

asio::awaitable<void> Server::Impl::send_refusal(beast::tcp_stream& stream,
                                                 const std::string& client, int status,
                                                 std::string_view method, std::string_view target,
                                                 unsigned version,
                                                 std::chrono::steady_clock::time_point started) {
    auto answer = refusal(status, version);
    const std::size_t bytes = answer.body().size();
    stream.expires_after(options.read_timeout);
    co_await http::async_write(stream, answer, use_tuple);
    log_access(client, method, target, version, status, bytes,
               std::chrono::steady_clock::now() - started);
}

asio::awaitable<void> Server::Impl::serve_connection(beast::tcp_stream& stream, Connection& state,
                                                     const std::string& client) {
    beast::flat_buffer buffer;
    while (!stopping) {
        state.busy = false;
        if (buffer.size() == 0) {
            // Idle: wait for the first bytes of the next request.
            stream.expires_after(options.idle_timeout);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
            if (ec) {
                co_return;  // closed, idle too long, or a stop
            }
            buffer.commit(n);
        }
        state.busy = true;
        const auto started = std::chrono::steady_clock::now();

        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        parser.body_limit(options.body_limit);
        stream.expires_after(options.read_timeout);
        auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (read_ec) {
            int status = 0;
            if (read_ec == http::error::header_limit) {
                // The parser fills in the target once the request line has
                // ended: none means the line alone was too long.
                status = parser.get().target().empty() ? 414 : 431;
            } else if (read_ec == http::error::body_limit) {
                status = 413;
            } else if (read_ec.category() ==
                           beast::error_code(http::error::bad_target).category() &&
                       read_ec != http::error::end_of_stream &&
                       read_ec != http::error::partial_message) {
                status = 400;
            }
            if (status != 0) {
                co_await send_refusal(stream, client, status, "-", "-", 11, started);
            }
            co_return;
        }

        auto& req = parser.get();
        auto origin_target = origin_form(req.target());
        if (!origin_target) {
            co_await send_refusal(stream, client, 400, req.method_string(), req.target(),
                                  req.version(), started);
            co_return;
        }
        Headers headers;
        for (const auto& field : req) {
            headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        const std::string method(req.method_string());
        const std::string target(req.target());  // as sent, for the access log
        const unsigned version = req.version();
        const bool keep_alive = req.keep_alive();
        // Built outside the co_await expression: g++ 12 mishandles temporaries
        // inside one.
        std::optional<std::string> client_host;
        if (!client.empty()) {
            client_host = client;
        }
        Request request = Request::make(method, std::move(*origin_target), std::move(headers),
                                        std::move(req.body()), std::move(client_host));
        // The handler may ask whether the caller has hung up while this
        // exchange lasts; the probe cannot reach the socket after it.
        const auto exchange = std::make_shared<bool>();
        request.caller_gone_probe =
            caller_gone_probe(std::shared_ptr<tcp::socket>(exchange, &stream.socket()));
        Response response = co_await app.dispatch(std::move(request));

        const int status = response.status;
        auto answer = to_beast(std::move(response), version, keep_alive && !stopping);
        const std::size_t bytes = answer.body().size();
        stream.expires_after(options.read_timeout);
        auto [write_ec, written] = co_await http::async_write(stream, answer, use_tuple);
        log_access(client, method, target, version, status, bytes,
                   std::chrono::steady_clock::now() - started);
        if (write_ec || !answer.keep_alive()) {
            co_return;
        }
    }
}

std::vector<std::shared_ptr<Server::Impl::Connection>> Server::Impl::open_connections() {
    std::lock_guard lock(connections_mutex);
    return {connections.begin(), connections.end()};
}

template <class Action>
void Server::Impl::on_each_connection(Action action) {
    for (auto& connection : open_connections()) {
        asio::post(connection->strand, [connection, action] {
            if (connection->stream != nullptr) {
                action(*connection->stream, connection->busy);
            }
        });
    }
}

void Server::Impl::stop_now() {
    if (stopping.exchange(true)) {
        return;
    }
    beast::error_code ec;
    acceptor.close(ec);
    on_each_connection([](beast::tcp_stream& stream, bool busy) {
        if (!busy) {
            stream.cancel();
        }
    });
}

Server::Server(asio::any_io_executor executor, const App& app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), app, std::move(options))) {}

Server::~Server() {
    beast::error_code ec;
    impl_->stopping = true;
    impl_->acceptor.close(ec);
}

void Server::listen() {
    beast::error_code ec;
    auto address = asio::ip::make_address(impl_->options.host, ec);
    if (ec) {
        // A host name ("localhost"): its first address, resolved once at start-up.
        tcp::resolver resolver(impl_->executor);
        const auto results = resolver.resolve(impl_->options.host, "", ec);
        if (ec || results.empty()) {
            throw Error("cannot listen on '" + impl_->options.host +
                        "': not an address or a known host name");
        }
        address = results.begin()->endpoint().address();
    }
    const tcp::endpoint endpoint(address, impl_->options.port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw Error("cannot listen on " + impl_->options.host + ":" +
                    std::to_string(impl_->options.port) + ": " + ec.message());
    }
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

asio::awaitable<void> Server::run() {
    co_await asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::use_awaitable);
}

asio::awaitable<void> Server::Impl::accept_loop() {
    auto impl = shared_from_this();
    // Failures closer together than this belong to one episode and are logged
    // once: while a flood drains, accepting succeeds and fails by turns.
    constexpr auto accept_episode_gap = 10s;
    std::optional<std::chrono::steady_clock::time_point> last_accept_failure;
    while (!impl->stopping) {
        // The socket is bound to its connection's strand, so the stream's own
        // time-outs run there too.
        auto connection_strand = make_loop_strand(impl->executor);
        auto [ec, socket] = co_await impl->acceptor.async_accept(connection_strand, use_tuple);
        if (impl->stopping) {
            break;
        }
        if (ec) {
            // Out of descriptors, say. The waiting connection stays queued and
            // the same error returns at once: log the first failure of an
            // episode only, and give the process a moment before retrying.
            const auto now = std::chrono::steady_clock::now();
            if (!last_accept_failure || now - *last_accept_failure > accept_episode_gap) {
                get_logger("korvu.http").warning("Accept failed: " + ec.message());
            }
            last_accept_failure = now;
            asio::steady_timer pause(impl->strand, 50ms);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        auto slot = impl->limit->try_acquire();
        if (!slot) {
            // Past the cap: closed at once (the limit logs the episode).
            beast::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto state = std::make_shared<Connection>(connection_strand);
        {
            std::lock_guard lock(impl->connections_mutex);
            impl->connections.insert(state);
        }
        asio::co_spawn(connection_strand,
                       impl->session(std::move(socket), std::move(*slot), std::move(state)),
                       asio::detached);
    }
    // Drain: wait for the requests in flight, at most the grace period. The
    // last connection to end wakes this wait through the strand, so it cannot
    // slip in between the check and the wait.
    if (!impl->open_connections().empty()) {
        impl->drained.expires_after(impl->options.shutdown_grace);
        co_await impl->drained.async_wait(use_tuple);
    }
    if (const auto left = impl->open_connections().size(); left > 0) {
        get_logger("korvu.http")
            .warning("Closing " + std::to_string(left) +
                     " connection(s) still busy after the shutdown grace period");
        // Closing the socket ends the exchange; a handler still running
        // finishes on its own and finds the connection gone.
        impl->on_each_connection([](beast::tcp_stream& stream, bool) { stream.close(); });
    }
}

void Server::stop() {
    asio::dispatch(impl_->strand, [impl = impl_] { impl->stop_now(); });
}

asio::awaitable<void> serve(const App& app, ServerOptions options,
                            std::function<void(std::uint16_t)> on_listening) {
    const auto executor = co_await asio::this_coro::executor;
    Server server(executor, app, std::move(options));
    server.listen();
    if (on_listening) {
        on_listening(server.port());
    }
    asio::signal_set signals(executor, SIGINT, SIGTERM);
    signals.async_wait([&server](const beast::error_code& ec, int) {
        if (!ec) {
            get_logger("korvu.http").info("Stopping: no new connections, finishing requests");
            server.stop();
        }
    });
    co_await server.run();
    beast::error_code ec;
    signals.cancel(ec);
}

}  // namespace korvu::host
