#include "host/http/server.hpp"

#include <algorithm>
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
#include <boost/asio/steady_timer.hpp>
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

std::string format_seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%gs", std::chrono::duration<double>(duration).count());
    return text;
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

Response refusal(int status) {
    auto response = Response::raw("{\"detail\":\"" + std::string(reason_phrase(status)) + "\"}",
                                  "application/json");
    response.status = status;
    return response;
}

using RequestParser = http::request_parser<http::string_body>;

// The status answering a request that could not be read, or 0 when the
// client merely went away (or took too long): then nothing is answered.
int read_failure_status(const beast::error_code& ec, const RequestParser& parser) {
    if (ec == http::error::header_limit) {
        // The parser fills in the target once the request line has ended:
        // none means the line alone was too long.
        return parser.get().target().empty() ? 414 : 431;
    }
    if (ec == http::error::body_limit) {
        return 413;
    }
    if (ec == http::error::bad_transfer_encoding &&
        parser.get().find(http::field::content_length) == parser.get().end()) {
        // "chunked" followed by a further Transfer-Encoding line: a coding
        // this server does not implement, as below.
        return 501;
    }
    if (ec.category() == beast::error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return 400;
    }
    return 0;
}

// The trimmed items of a comma-separated header field, over all its lines.
std::vector<std::string_view> field_items(const http::fields& fields, http::field name) {
    std::vector<std::string_view> items;
    for (auto [it, end] = fields.equal_range(name); it != end; ++it) {
        std::string_view rest = it->value();
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
                item.remove_prefix(1);
            }
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
                item.remove_suffix(1);
            }
            if (!item.empty()) {
                items.push_back(item);
            }
        }
    }
    return items;
}

bool is_100_continue(std::string_view expectation) {
    return beast::iequals(expectation, "100-continue");
}

// True for an HTTP/1.1 request that waits for "100 Continue" before its body
// (HTTP/1.0 clients cannot be sent one and must not wait for it).
bool wants_continue(const http::request_header<>& header) {
    if (header.version() < 11) {
        return false;
    }
    const auto expectations = field_items(header, http::field::expect);
    return std::any_of(expectations.begin(), expectations.end(), is_100_continue);
}

// A status that refuses the request on its header alone, or 0:
// - 501 for a transfer coding other than "chunked" alone: the body cannot be
//   framed, let alone decoded;
// - 400 for "chunked" in an HTTP/1.0 request: HTTP/1.0 has no transfer
//   codings, so an intermediary may frame its body otherwise than we would;
// - 417 for an expectation other than 100-continue.
// (A declared body past the limit fails the header's read with 413.)
int header_refusal(const http::request_header<>& header) {
    if (header.find(http::field::transfer_encoding) != header.end()) {
        const auto codings = field_items(header, http::field::transfer_encoding);
        if (codings.size() != 1 || !beast::iequals(codings.front(), "chunked")) {
            return 501;
        }
        if (header.version() < 11) {
            return 400;
        }
    }
    if (header.find(http::field::expect) != header.end()) {
        const auto expectations = field_items(header, http::field::expect);
        if (expectations.empty() ||
            !std::all_of(expectations.begin(), expectations.end(), is_100_continue)) {
            return 417;
        }
    }
    return 0;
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

    // Answers the number of requests cut off at the end of the grace.
    asio::awaitable<std::size_t> accept_loop();
    asio::awaitable<void> session(tcp::socket socket, ConnectionLimit::Slot slot,
                                  std::shared_ptr<Connection> state);
    asio::awaitable<void> serve_connection(beast::tcp_stream& stream, Connection& state,
                                           const std::string& client);
    // Answers `status` (or `answer`) to a request that cannot be served, logs
    // it and leaves the connection to be closed.
    asio::awaitable<void> send_refusal(beast::tcp_stream& stream, const std::string& client,
                                       int status, std::string_view method, std::string_view target,
                                       unsigned version,
                                       std::chrono::steady_clock::time_point started);
    asio::awaitable<void> send_refusal(beast::tcp_stream& stream, const std::string& client,
                                       Response answer, std::string_view method,
                                       std::string_view target, unsigned version,
                                       std::chrono::steady_clock::time_point started);
    // The answer the App gives the request whatever its body (no route for
    // its method and path, or a target it cannot take), or none.
    std::optional<Response> route_refusal_of(const http::request_header<>& header) const;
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
    // Built outside the co_await expression: g++ 12 mishandles temporaries
    // inside one.
    Response answer = refusal(status);
    co_await send_refusal(stream, client, std::move(answer), method, target, version, started);
}

asio::awaitable<void> Server::Impl::send_refusal(beast::tcp_stream& stream,
                                                 const std::string& client, Response answer,
                                                 std::string_view method, std::string_view target,
                                                 unsigned version,
                                                 std::chrono::steady_clock::time_point started) {
    const int status = answer.status;
    auto out = to_beast(std::move(answer), version, false);
    const std::size_t bytes = out.body().size();
    stream.expires_after(options.read_timeout);
    co_await http::async_write(stream, out, use_tuple);
    log_access(client, method, target, version, status, bytes,
               std::chrono::steady_clock::now() - started);
}

std::optional<Response> Server::Impl::route_refusal_of(const http::request_header<>& header) const {
    auto target = origin_form(header.target());
    if (!target) {
        return refusal(400);
    }
    return app.route_refusal(
        Request::make(std::string(header.method_string()), std::move(*target)));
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

        // One time limit for the whole request, its header and its body.
        const auto read_deadline = started + options.read_timeout;
        RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        parser.body_limit(options.body_limit);
        stream.expires_at(read_deadline);
        auto [header_ec, header_n] =
            co_await http::async_read_header(stream, buffer, parser, use_tuple);
        if (header_ec) {
            if (const int status = read_failure_status(header_ec, parser); status != 0) {
                co_await send_refusal(stream, client, status, "-", "-", 11, started);
            }
            co_return;
        }
        // Refused on the header alone: the body stays unread, so the
        // connection closes after the answer.
        if (const int status = header_refusal(parser.get()); status != 0) {
            co_await send_refusal(stream, client, status, parser.get().method_string(),
                                  parser.get().target(), parser.get().version(), started);
            co_return;
        }
        if (wants_continue(parser.get()) && !parser.is_done()) {
            // The client holds the body back until told to send it: refuse
            // now what no body could change, else ask for it.
            if (auto refused = route_refusal_of(parser.get())) {
                co_await send_refusal(stream, client, std::move(*refused),
                                      parser.get().method_string(), parser.get().target(),
                                      parser.get().version(), started);
                co_return;
            }
            http::response<http::empty_body> go_on{http::status::continue_, 11};
            stream.expires_at(read_deadline);
            auto [continue_ec, continue_n] = co_await http::async_write(stream, go_on, use_tuple);
            if (continue_ec) {
                co_return;
            }
        }
        stream.expires_at(read_deadline);
        auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (read_ec) {
            if (const int status = read_failure_status(read_ec, parser); status != 0) {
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
    get_logger("korvu.http")
        .info("Stopping: no new connections; requests in flight get " +
              format_seconds(options.shutdown_grace) + " to finish");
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

asio::awaitable<std::size_t> Server::run() {
    co_return co_await asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::use_awaitable);
}

asio::awaitable<std::size_t> Server::Impl::accept_loop() {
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
    // Idle connections were closed at the stop: each one left has a request
    // in flight (or one still arriving).
    const auto left = impl->open_connections().size();
    if (left > 0) {
        get_logger("korvu.http")
            .warning("Shutdown grace of " + format_seconds(impl->options.shutdown_grace) +
                     " ran out: cutting off " + std::to_string(left) + " request(s) in flight");
        // Closing the socket ends the exchange; a handler still running
        // finishes on its own (or never, when it waits on a server that does
        // not answer) and finds the connection gone.
        impl->on_each_connection([](beast::tcp_stream& stream, bool) { stream.close(); });
    }
    co_return left;
}

void Server::stop() {
    asio::dispatch(impl_->strand, [impl = impl_] { impl->stop_now(); });
}

}  // namespace korvu::host
