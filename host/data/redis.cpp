#include "host/data/redis.hpp"

#include <hiredis/hiredis.h>

#include <poll.h>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "host/core/bounded_lender.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"

namespace korvu::host {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Redis did not answer within a time limit, or could not be reached at all:
// the failures after which the client stops waiting on it for a while.
class NotAnswering : public RedisError {
  public:
    using RedisError::RedisError;
};

struct ReaderDeleter {
    void operator()(redisReader* r) const noexcept { redisReaderFree(r); }
};
struct ReplyDeleter {
    void operator()(redisReply* r) const noexcept { freeReplyObject(r); }
};
using ReaderPtr = std::unique_ptr<redisReader, ReaderDeleter>;
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

// RESP framing of one command (hiredis' formatter).
std::string format_command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    char* raw = nullptr;
    const int len =
        redisFormatCommandArgv(&raw, static_cast<int>(args.size()), argv.data(), lengths.data());
    if (len < 0 || raw == nullptr) {
        throw RedisError("cannot format Redis command");
    }
    std::unique_ptr<char, decltype(&redisFreeCommand)> owned(raw, &redisFreeCommand);
    return std::string(raw, static_cast<std::size_t>(len));
}

// Converts a hiredis reply; an error reply becomes its message in `error`.
RedisReply convert(const redisReply& r, std::optional<std::string>& error) {
    RedisReply out;
    switch (r.type) {
        case REDIS_REPLY_STRING:
            out.kind = RedisReply::Kind::string;
            out.str.assign(r.str, r.len);
            break;
        case REDIS_REPLY_STATUS:
            out.kind = RedisReply::Kind::status;
            out.str.assign(r.str, r.len);
            break;
        case REDIS_REPLY_INTEGER:
            out.kind = RedisReply::Kind::integer;
            out.integer = r.integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = RedisReply::Kind::array;
            out.elements.reserve(r.elements);
            for (std::size_t i = 0; i < r.elements; ++i) {
                out.elements.push_back(convert(*r.element[i], error));
            }
            break;
        case REDIS_REPLY_ERROR:
            if (!error) {
                error = std::string(r.str, r.len);
            }
            break;
        default:  // REDIS_REPLY_NIL
            break;
    }
    return out;
}

// One TCP connection with its reply parser. A deadline timer closes the socket
// when a command outlives the socket time limit. Used by one coroutine at a
// time (the borrower); the deadline's handler runs on that coroutine's
// executor, so it never touches the socket alongside the coroutine.
//
// A deadline that came due in the same turn as the reply is already on its way
// when disarm() cancels it, and may run after the connection went to its next
// borrower. Each arming therefore has a generation, and disarm() ends it: a
// handler acts only while its own generation is current, which means its
// borrower (on the handler's executor) still holds the connection.
constexpr std::size_t kept_reader_buffer = 1024 * 1024;

struct RedisConn : std::enable_shared_from_this<RedisConn> {
    explicit RedisConn(const asio::any_io_executor& ex)
        : socket(ex), deadline(ex), reader(redisReaderCreate()) {
        if (!reader) {
            throw RedisError("cannot create Redis reply reader");
        }
        // The reader frees its buffer after each reply once more than maxbuf of
        // it is unused (16 KiB by default): every cached tile would then grow a
        // fresh buffer again. Buffers up to kept_reader_buffer stay.
        reader->maxbuf = kept_reader_buffer;
    }

    void arm(std::chrono::steady_clock::duration limit, const asio::any_io_executor& borrower) {
        timed_out = false;
        const std::uint64_t armed = ++generation;
        deadline.expires_after(limit);
        deadline.async_wait(asio::bind_executor(
            borrower, [weak = weak_from_this(), armed](boost::system::error_code ec) {
                if (ec) {
                    return;
                }
                auto self = weak.lock();
                if (!self || self->generation.load() != armed) {
                    return;  // that command has ended; the connection may serve another
                }
                self->timed_out = true;
                boost::system::error_code ignored;
                self->socket.close(ignored);
            }));
    }
    void disarm() {
        ++generation;
        deadline.cancel();
    }

    // An idle connection has nothing to read unless the server closed it.
    bool still_alive() {
        pollfd pfd{socket.native_handle(), POLLIN, 0};
        return socket.is_open() && ::poll(&pfd, 1, 0) == 0;
    }

    void close() noexcept {
        boost::system::error_code ignored;
        socket.close(ignored);
        deadline.cancel();
    }

    tcp::socket socket;
    asio::steady_timer deadline;
    ReaderPtr reader;
    bool timed_out = false;
    // Read by a late deadline handler on the previous borrower's executor
    // while the next borrower arms again.
    std::atomic<std::uint64_t> generation{0};
    std::array<char, 16 * 1024> buffer{};
};

// Why a socket operation failed, as the error's message.
[[noreturn]] void throw_socket_error(const RedisConn& conn, boost::system::error_code ec,
                                     const char* timeout_text) {
    if (conn.timed_out) {
        throw NotAnswering(timeout_text);
    }
    if (ec == asio::error::operation_aborted) {
        throw boost::system::system_error(ec);
    }
    if (ec == asio::error::eof) {
        throw RedisError("Connection closed by server.");
    }
    throw RedisError("Error while reading from socket: " + ec.message());
}

// Name resolution whose wait can be cancelled at once. The lookup itself runs
// on the resolver's own thread and cannot be interrupted: a cancelled wait
// leaves it to end in the background, where its result is dropped.
asio::awaitable<tcp::resolver::results_type> resolve(std::string host, std::string service) {
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& ex)
            : resolver(ex), done(ex, asio::steady_timer::time_point::max()) {}
        tcp::resolver resolver;
        asio::steady_timer done;  // expires when the lookup has ended
        std::optional<boost::system::error_code> error;
        tcp::resolver::results_type endpoints;
    };
    auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
    lookup->resolver.async_resolve(
        host, service,
        [weak = std::weak_ptr<Lookup>(lookup)](boost::system::error_code ec,
                                               tcp::resolver::results_type endpoints) {
            if (auto l = weak.lock()) {
                l->error = ec;
                l->endpoints = std::move(endpoints);
                l->done.expires_at(asio::steady_timer::time_point::min());
            }
        });
    co_await lookup->done.async_wait(use_tuple);
    if (!lookup->error) {  // the wait was cancelled before the lookup ended
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (*lookup->error) {
        throw boost::system::system_error(*lookup->error);
    }
    co_return std::move(lookup->endpoints);
}

}  // namespace

struct RedisClient::State : std::enable_shared_from_this<RedisClient::State> {
    State(asio::any_io_executor e, RedisSettings s) : ex(std::move(e)), settings(std::move(s)) {}

    asio::any_io_executor ex;
    RedisSettings settings;
    BoundedLender<std::shared_ptr<RedisConn>> lender{settings.max_connections};

    // Set while Redis is taken as not answering: the message of the failure
    // that showed it. Commands fail at once until retry_at; then one probe at
    // a time asks again, and any reply ends the outage.
    // Guards outage, retry_at and probing; never held across a suspension.
    std::mutex outage_mutex;
    std::optional<std::string> outage;
    std::chrono::steady_clock::time_point retry_at;
    bool probing = false;

    void enter_outage(const std::string& cause) {
        {
            std::lock_guard lock(outage_mutex);
            outage = cause;
            retry_at = std::chrono::steady_clock::now() + settings.unavailable_cooldown;
        }
        // Those waiting for a connection would only wait on the same server.
        lender.wake_all();
    }

    void server_answered() {
        std::lock_guard lock(outage_mutex);
        outage.reset();
    }

    // Fails a command at once during an outage, starting the next probe when
    // the cool-down is over.
    void fail_fast_while_unavailable() {
        std::string cause;
        bool start_probe = false;
        {
            std::lock_guard lock(outage_mutex);
            if (!outage) {
                return;
            }
            cause = *outage;
            if (!probing && std::chrono::steady_clock::now() >= retry_at) {
                probing = true;
                start_probe = true;
            }
        }
        if (start_probe) {
            asio::co_spawn(make_loop_strand(ex), probe(shared_from_this()), asio::detached);
        }
        throw RedisError("Redis unavailable: " + cause);
    }

    static asio::awaitable<void> probe(std::shared_ptr<State> self) {
        try {
            const std::vector<std::string> ping{std::string("PING")};
            co_await self->execute(format_command(ping), true);
        } catch (const std::exception&) {  // the outage goes on; nobody to tell
        }
        std::lock_guard lock(self->outage_mutex);
        self->probing = false;
        if (self->outage) {
            self->retry_at = std::chrono::steady_clock::now() + self->settings.unavailable_cooldown;
        }
    }

    void release(std::shared_ptr<RedisConn> conn) { lender.give_back(std::move(conn), true); }

    void drop(std::shared_ptr<RedisConn> conn) {
        conn->close();
        lender.give_back(std::move(conn), false);
    }

    // Reads one complete reply into `out`.
    static asio::awaitable<void> read_reply(RedisConn& conn, ReplyPtr& out) {
        for (;;) {
            void* raw = nullptr;
            if (redisReaderGetReply(conn.reader.get(), &raw) != REDIS_OK) {
                throw RedisError(std::string("Protocol error: ") + conn.reader->errstr);
            }
            if (raw != nullptr) {
                out.reset(static_cast<redisReply*>(raw));
                co_return;
            }
            auto [ec, n] =
                co_await conn.socket.async_read_some(asio::buffer(conn.buffer), use_tuple);
            if (ec) {
                throw_socket_error(conn, ec, "Timeout reading from socket");
            }
            redisReaderFeed(conn.reader.get(), conn.buffer.data(), n);
        }
    }

    // Sends `wire` (one or more framed commands) and reads `count` replies.
    static asio::awaitable<std::vector<ReplyPtr>> round_trip(RedisConn& conn, std::string wire,
                                                             std::size_t count) {
        auto [ec, written] = co_await asio::async_write(conn.socket, asio::buffer(wire), use_tuple);
        (void)written;
        if (ec) {
            if (conn.timed_out) {
                throw NotAnswering("Timeout writing to socket");
            }
            if (ec == asio::error::operation_aborted) {
                throw boost::system::system_error(ec);
            }
            throw RedisError("Error while writing to socket: " + ec.message());
        }
        std::vector<ReplyPtr> replies(count);
        for (auto& r : replies) {
            co_await read_reply(conn, r);
        }
        co_return replies;
    }

    asio::awaitable<void> open_socket(tcp::socket& socket) {
        const auto endpoints = co_await resolve(settings.host, std::to_string(settings.port));
        co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    }

    asio::awaitable<std::shared_ptr<RedisConn>> connect() {
        auto conn = std::make_shared<RedisConn>(ex);
        // One time limit for resolving the name and connecting together.
        std::optional<std::string> failure;
        bool timed_out = false;
        try {
            co_await with_timeout(open_socket(conn->socket), settings.connect_timeout);
        } catch (const TimeoutError&) {
            timed_out = true;
        } catch (const boost::system::system_error& e) {
            conn->close();
            if (e.code() == asio::error::operation_aborted) {
                throw;
            }
            failure = e.code().message();
        }
        if (timed_out) {
            conn->close();
            // The limit's wait also ends this way when the caller cancelled.
            const auto cancellation = co_await asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != asio::cancellation_type::none) {
                throw boost::system::system_error(asio::error::operation_aborted);
            }
            failure = "Timeout connecting to server";
        }
        if (failure) {
            throw NotAnswering("Error connecting to " + settings.host + ":" +
                               std::to_string(settings.port) + ": " + *failure);
        }
        boost::system::error_code ignored;
        conn->socket.set_option(tcp::no_delay(true), ignored);

        // Log in and pick the database before the connection serves anything.
        std::string wire;
        std::size_t replies = 0;
        if (settings.password) {
            std::vector<std::string> auth{"AUTH"};
            if (settings.username && !settings.username->empty()) {
                auth.push_back(*settings.username);
            }
            auth.push_back(*settings.password);
            wire += format_command(auth);
            ++replies;
        }
        if (settings.db != 0) {
            wire += format_command({"SELECT", std::to_string(settings.db)});
            ++replies;
        }
        if (replies > 0) {
            const auto borrower = co_await asio::this_coro::executor;
            conn->arm(settings.socket_timeout, borrower);
            try {
                auto answers = co_await round_trip(*conn, std::move(wire), replies);
                conn->disarm();
                server_answered();
                for (const auto& a : answers) {
                    if (a->type == REDIS_REPLY_ERROR) {
                        throw RedisError(std::string(a->str, a->len));
                    }
                }
            } catch (...) {
                conn->close();
                throw;
            }
        }
        co_return conn;
    }

    // An idle connection (dropping those the server closed meanwhile: a
    // restart, CLIENT KILL, an idle time-out), a new one while fewer than
    // max_connections are open, or else the next one given back. Only a probe
    // is let through during an outage.
    asio::awaitable<std::shared_ptr<RedisConn>> acquire(bool probe) {
        return lender.acquire([this] { return connect(); },
                              [](const std::shared_ptr<RedisConn>& c) {
                                  if (c->still_alive()) {
                                      return true;
                                  }
                                  c->close();
                                  return false;
                              },
                              [this, probe] {
                                  if (!probe) {
                                      fail_fast_while_unavailable();
                                  }
                              });
    }

    // Sends one framed command and returns its reply, error replies included.
    asio::awaitable<ReplyPtr> execute(std::string wire, bool probe) {
        std::shared_ptr<RedisConn> conn;
        try {
            conn = co_await acquire(probe);
        } catch (const NotAnswering& e) {
            enter_outage(e.what());
            throw;
        }
        std::vector<ReplyPtr> replies;
        const auto borrower = co_await asio::this_coro::executor;
        conn->arm(settings.socket_timeout, borrower);
        try {
            replies = co_await round_trip(*conn, std::move(wire), 1);
        } catch (const NotAnswering& e) {
            drop(conn);
            enter_outage(e.what());
            throw;
        } catch (...) {
            drop(conn);
            throw;
        }
        conn->disarm();
        server_answered();
        release(std::move(conn));
        co_return std::move(replies.front());
    }
};

RedisClient::RedisClient(asio::any_io_executor ex, RedisSettings settings)
    : state_(std::make_shared<State>(std::move(ex), std::move(settings))) {}

RedisClient::~RedisClient() {
    state_->lender.close_idle();
}

std::shared_ptr<RedisClient> RedisClient::create(asio::any_io_executor ex, RedisSettings settings) {
    if (settings.username && !settings.username->empty() && !settings.password) {
        Logger("korvu.host.redis")
            .warning(
                "A Redis user name is set without a password: it is not used, and the "
                "connections log in as the default user");
    }
    return std::shared_ptr<RedisClient>(new RedisClient(std::move(ex), std::move(settings)));
}

const RedisSettings& RedisClient::settings() const noexcept {
    return state_->settings;
}
std::size_t RedisClient::open_connections() const noexcept {
    return state_->lender.open();
}
std::size_t RedisClient::idle_connections() const noexcept {
    return state_->lender.idle();
}

asio::awaitable<RedisReply> RedisClient::command(std::vector<std::string> args) {
    // The state outlives this call even if the client goes away meanwhile.
    std::shared_ptr<State> state = state_;
    ReplyPtr raw = co_await state->execute(format_command(args), false);
    std::optional<std::string> error;
    RedisReply reply = convert(*raw, error);
    if (error) {
        throw RedisError(*error);
    }
    co_return reply;
}

asio::awaitable<std::optional<std::string>> RedisClient::get(std::string key) {
    std::vector<std::string> args{"GET", std::move(key)};
    RedisReply reply = co_await command(std::move(args));
    if (reply.kind == RedisReply::Kind::nil) {
        co_return std::nullopt;
    }
    co_return std::move(reply.str);
}

asio::awaitable<void> RedisClient::set(std::string key, std::string value,
                                       std::optional<std::int64_t> ex_seconds) {
    std::vector<std::string> args{"SET", std::move(key), std::move(value)};
    if (ex_seconds) {
        args.emplace_back("EX");
        args.push_back(std::to_string(*ex_seconds));
    }
    co_await command(std::move(args));
}

asio::awaitable<std::int64_t> RedisClient::del(std::vector<std::string> keys) {
    std::vector<std::string> args{"DEL"};
    for (auto& k : keys) {
        args.push_back(std::move(k));
    }
    RedisReply reply = co_await command(std::move(args));
    co_return reply.integer;
}

asio::awaitable<std::int64_t> RedisClient::del(std::string key) {
    std::vector<std::string> args{"DEL", std::move(key)};
    RedisReply reply = co_await command(std::move(args));
    co_return reply.integer;
}

asio::awaitable<std::int64_t> RedisClient::incr(std::string key) {
    std::vector<std::string> args{"INCR", std::move(key)};
    RedisReply reply = co_await command(std::move(args));
    co_return reply.integer;
}

asio::awaitable<bool> RedisClient::expire(std::string key, std::int64_t seconds) {
    std::vector<std::string> args{"EXPIRE", std::move(key), std::to_string(seconds)};
    RedisReply reply = co_await command(std::move(args));
    co_return reply.integer == 1;
}

asio::awaitable<void> RedisClient::ping() {
    std::vector<std::string> args{"PING"};
    co_await command(std::move(args));
}

asio::awaitable<std::pair<std::string, std::vector<std::string>>> RedisClient::scan(
    std::string cursor, std::string match, int count) {
    std::vector<std::string> args{"SCAN",           std::move(cursor), "MATCH",
                                  std::move(match), "COUNT",           std::to_string(count)};
    RedisReply reply = co_await command(std::move(args));
    if (reply.kind != RedisReply::Kind::array || reply.elements.size() != 2 ||
        reply.elements[1].kind != RedisReply::Kind::array) {
        throw RedisError("unexpected SCAN reply");
    }
    std::vector<std::string> keys;
    keys.reserve(reply.elements[1].elements.size());
    for (auto& k : reply.elements[1].elements) {
        keys.push_back(std::move(k.str));
    }
    co_return std::make_pair(std::move(reply.elements[0].str), std::move(keys));
}

ScanIterator RedisClient::scan_iter(std::string match, int count) {
    return ScanIterator(shared_from_this(), std::move(match), count);
}

ScanIterator::ScanIterator(std::shared_ptr<RedisClient> client, std::string match, int count)
    : client_(std::move(client)), match_(std::move(match)), count_(count) {}

asio::awaitable<std::optional<std::string>> ScanIterator::next() {
    while (keys_.empty()) {
        if (started_ && cursor_ == "0") {
            co_return std::nullopt;
        }
        auto [cursor, keys] = co_await client_->scan(cursor_, match_, count_);
        started_ = true;
        cursor_ = std::move(cursor);
        for (auto& k : keys) {
            keys_.push_back(std::move(k));
        }
    }
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    co_return key;
}

}  // namespace korvu::host
