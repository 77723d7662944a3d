/*
 * Runs statements on one libpq connection in non-blocking mode; coroutines wait on the event loop
 * for socket readiness. open drives the connection handshake. exec calls send, then answer, which
 * flushes output and collects results. When the awaiting coroutine is cancelled, exec has the
 * server cancel the statement through CancelRequests, which runs blocking PQcancel on a detached
 * thread and reports back over a socket pair, and it drains the answer within a grace period. A
 * libpq failure goes through fail or mark_broken, which sets broken_ and closes the watched
 * duplicate socket, so usable() is false from then on.
 */
#include "host/data/pg_connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/core/unique_fd.hpp"

namespace korvu::host {
namespace asio = boost::asio;
using wait_type = asio::posix::descriptor_base::wait_type;

namespace {

// With as_tuple, an awaited operation hands back its error code instead of throwing, so each wait
// checks ec itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr Oid oid_bool = 16;
constexpr Oid oid_bytea = 17;
constexpr Oid oid_float8 = 701;

// Strips the trailing newlines and spaces that end libpq messages. A null message becomes an empty
// string.
std::string trimmed(const char* text) {
    std::string s = text == nullptr ? "" : text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

}  // namespace

// For each name in $n order, the matching value is found by a linear scan of params; the first
// entry with that name wins. Values whose names are not listed are ignored.
EncodedParams encode_params(const std::vector<std::string>& names, const Params& params) {
    EncodedParams out;
    out.storage.reserve(names.size());
    out.values.reserve(names.size());
    out.lengths.reserve(names.size());
    out.formats.reserve(names.size());
    out.types.reserve(names.size());
    // First the texts (their addresses move while the vector fills), then the pointers.
    std::vector<bool> null(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Value* value = nullptr;
        for (const auto& [name, v] : params) {
            if (name == names[i]) {
                value = &v;
                break;
            }
        }
        if (value == nullptr) {
            throw InvalidArgument("A value is required for bind parameter '" + names[i] + "'");
        }
        std::string text;
        int format = 0;
        // Type 0 leaves the parameter's type for the server to infer, which is how integers and
        // strings are sent here.
        Oid type = 0;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    null[i] = true;
                } else if constexpr (std::is_same_v<T, bool>) {
                    text = v ? "true" : "false";
                    type = oid_bool;
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    text = std::to_string(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    text = real_text(v);
                    type = oid_float8;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    text = v;
                } else {
                    // Bytes go in binary format, so the server uses the explicit length, and zero
                    // bytes inside the data survive.
                    text = v.data;
                    format = 1;
                    type = oid_bytea;
                }
            },
            value->variant());
        out.storage.push_back(std::move(text));
        out.formats.push_back(format);
        out.types.push_back(type);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.values.push_back(null[i] ? nullptr : out.storage[i].data());
        // A NULL keeps an empty text and a null pointer. libpq reads lengths only for
        // binary-format values.
        out.lengths.push_back(static_cast<int>(out.storage[i].size()));
    }
    return out;
}

// The counter lives on the heap behind a shared pointer, so detached threads can still decrement
// it after this object is gone.
CancelRequests::CancelRequests(std::size_t limit, std::chrono::milliseconds grace)
    : in_flight_(std::make_shared<std::atomic<std::size_t>>(0)), limit_(limit), grace_(grace) {}

std::size_t CancelRequests::in_flight() const noexcept {
    return in_flight_->load();
}

asio::awaitable<bool> CancelRequests::deliver(std::shared_ptr<PGcancel> key) {
    if (!key) {
        co_return false;
    }
    // The compare-exchange loop reserves a slot only while fewer than limit_ are taken. A failed
    // exchange reloads running, so two callers cannot both take the last slot.
    std::size_t running = in_flight_->load();
    do {
        if (running >= limit_) {
            co_return false;
        }
    } while (!in_flight_->compare_exchange_weak(running, running + 1));

    // The thread reports on a socket pair: a socket, unlike a pipe, can be
    // written after our end has gone (a wait given up) without raising SIGPIPE.
    int ends[2];
    // Every early exit after the reservation gives the slot back.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        in_flight_->fetch_sub(1);
        co_return false;
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    try {
        // The thread owns the cancel key, the write end and a share of the counter. The key thus
        // stays alive even if its Connection is destroyed first.
        std::thread([key = std::move(key), done = std::move(theirs), in_flight = in_flight_] {
            char error[256];
            const char taken = PQcancel(key.get(), error, sizeof error) == 1 ? '1' : '0';
            in_flight->fetch_sub(1);
            // If the waiter has given up and closed its end, this send simply fails; MSG_NOSIGNAL
            // keeps it from raising a signal.
            [[maybe_unused]] const auto sent = ::send(done.get(), &taken, 1, MSG_NOSIGNAL);
        }).detach();
    } catch (const std::system_error&) {
        in_flight_->fetch_sub(1);  // no thread to be had
        co_return false;
    }
    // The stream descriptor takes over the read end; release() stops the UniqueFd from closing it
    // a second time.
    asio::posix::stream_descriptor report(co_await asio::this_coro::executor, ours.get());
    ours.release();
    char taken = '0';
    auto [ec, n] = co_await report.async_read_some(asio::buffer(&taken, 1), use_tuple);
    // A cancelled wait is rethrown while the thread carries on alone. Any other error, or the end
    // of the stream, counts as not delivered.
    if (ec == asio::error::operation_aborted) {
        throw boost::system::system_error(ec);
    }
    co_return !ec && n == 1 && taken == '1';
}

Connection::Connection(asio::any_io_executor ex) : socket_(std::move(ex)) {}

Connection::~Connection() {
    drop_socket();  // the duplicate; libpq closes its own in PQfinish
}

// Marks the connection broken before throwing, so it is not reused. The message is the prefix
// followed by libpq's last error.
void Connection::fail(const std::string& what) {
    mark_broken();
    throw DatabaseError(what + trimmed(PQerrorMessage(conn_.get())));
}

void Connection::mark_broken() noexcept {
    broken_ = true;
    drop_socket();
}

void Connection::drop_socket() noexcept {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void Connection::watch_socket() {
    drop_socket();
    const int fd = PQsocket(conn_.get());
    if (fd < 0) {
        return;
    }
    // F_DUPFD_CLOEXEC duplicates the descriptor with close-on-exec set. The duplicate is what
    // socket_ waits on and closes.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        const int error = errno;
        // drop_socket has already run, so only the flag is left to set.
        broken_ = true;
        throw DatabaseError("cannot watch the connection to the server: " +
                            std::system_category().message(error));
    }
    socket_.assign(copy.get());
    copy.release();
}

asio::awaitable<std::unique_ptr<Connection>> Connection::open(asio::any_io_executor ex,
                                                              std::string conninfo) {
    // The constructor is private, so the object is made with new rather than make_unique.
    std::unique_ptr<Connection> c(new Connection(ex));
    c->conn_.reset(PQconnectStart(conninfo.c_str()));
    if (!c->conn_) {
        throw DatabaseError("cannot allocate a PostgreSQL connection");
    }
    if (PQstatus(c->conn_.get()) == CONNECTION_BAD) {
        c->fail("");
    }
    // libpq's polling protocol starts by waiting for the socket to become writable.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        // A fresh duplicate after every step: libpq may have closed its socket
        // and opened the next one under the same number.
        c->watch_socket();
        // The check comes after watch_socket, so the socket of the finished connection is the one
        // left watched.
        if (status == PGRES_POLLING_OK) {
            break;
        }
        if (status == PGRES_POLLING_FAILED) {
            c->fail("");
        }
        auto [ec] = co_await c->socket_.async_wait(
            status == PGRES_POLLING_READING ? wait_type::wait_read : wait_type::wait_write,
            use_tuple);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        status = PQconnectPoll(c->conn_.get());
    }
    // In non-blocking mode, sending and flushing never stall the event loop; flush() waits for
    // writability instead.
    if (PQsetnonblocking(c->conn_.get(), 1) != 0) {
        c->fail("");
    }
    // The cancel key is taken once per connection. The shared pointer lets a cancel thread keep it
    // alive.
    c->cancel_.reset(PQgetCancel(c->conn_.get()), CancelDeleter{});
    co_return c;
}

bool Connection::usable() const noexcept {
    return !broken_ && conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

bool Connection::still_alive() {
    if (!usable()) {
        return false;
    }
    pollfd pfd{PQsocket(conn_.get()), POLLIN, 0};
    // A zero timeout makes poll return at once. Readable data, a hang-up or error event, and a
    // failure of poll itself all count as not alive.
    if (::poll(&pfd, 1, 0) != 0) {
        // An idle server sends nothing (this system never LISTENs) unless it is
        // going away: a termination notice, then the end of the stream.
        mark_broken();
        return false;
    }
    return true;
}

PGTransactionStatusType Connection::transaction_status() const noexcept {
    // With no libpq connection these report an unknown status and a pid of 0.
    return conn_ ? PQtransactionStatus(conn_.get()) : PQTRANS_UNKNOWN;
}

int Connection::backend_pid() const noexcept {
    return conn_ ? PQbackendPID(conn_.get()) : 0;
}

asio::awaitable<void> Connection::flush() {
    for (;;) {
        // PQflush returns 1 while output is still queued. The loop then waits for writability and
        // tries again.
        const int r = PQflush(conn_.get());
        if (r == 0) {
            co_return;
        }
        if (r < 0) {
            fail("");
        }
        auto [ec] = co_await socket_.async_wait(wait_type::wait_write, use_tuple);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        // Reading keeps the server from blocking on its own output meanwhile.
        if (PQconsumeInput(conn_.get()) == 0) {
            fail("");
        }
    }
}

asio::awaitable<void> Connection::wait_readable() {
    auto [ec] = co_await socket_.async_wait(wait_type::wait_read, use_tuple);
    if (ec) {
        throw boost::system::system_error(ec);
    }
    // After the socket turns readable, input is absorbed so that PQisBusy can change.
    if (PQconsumeInput(conn_.get()) == 0) {
        fail("");
    }
}

// Reads every result of the statement sent; returns the last one.
asio::awaitable<std::shared_ptr<pg_result>> Connection::collect() {
    // Only the last result is kept; each earlier one is freed when replaced.
    std::shared_ptr<pg_result> last;
    for (;;) {
        while (PQisBusy(conn_.get()) == 1) {
            co_await wait_readable();
        }
        PGresult* r = PQgetResult(conn_.get());
        if (r == nullptr) {
            break;
        }
        last.reset(r, PQclear);
    }
    co_return last;
}

// In pipeline mode a null result only separates statements. Reading goes on until the sync marker,
// and only then can pipeline mode be left.
asio::awaitable<std::vector<std::shared_ptr<pg_result>>> Connection::collect_pipeline() {
    std::vector<std::shared_ptr<pg_result>> results;
    for (;;) {
        while (PQisBusy(conn_.get()) == 1) {
            co_await wait_readable();
        }
        PGresult* r = PQgetResult(conn_.get());
        if (r == nullptr) {
            continue;  // the end of one statement's results
        }
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            break;
        }
        results.emplace_back(r, PQclear);
    }
    if (PQexitPipelineMode(conn_.get()) != 1) {
        fail("cannot leave pipeline mode: ");
    }
    co_return results;
}

asio::awaitable<void> Connection::cancel_and_drain(CancelRequests& cancels, bool& delivered) {
    // delivered is an out-parameter because the timeout wrapper may abort this coroutine before it
    // returns; exec still reads the flag. The connection's pipeline status decides which collector
    // drains the answer.
    delivered = co_await cancels.deliver(cancel_);
    if (!delivered) {
        co_return;
    }
    // The server has taken the request; the statement's own answer arrives here.
    if (PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF) {
        co_await collect_pipeline();
    } else {
        co_await collect();
    }
}

void Connection::send(const std::string& sql, const EncodedParams& params, ResultFormat format,
                      bool begin_first) {
    if (!usable()) {
        fail("connection is not usable: ");
    }
    if (begin_first) {
        // BEGIN and the statement go into one pipeline closed by a sync, so one round trip carries
        // both.
        if (PQenterPipelineMode(conn_.get()) != 1 ||
            PQsendQueryParams(conn_.get(), "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) !=
                1) {
            fail("");
        }
    }
    const int sent = PQsendQueryParams(
        conn_.get(), sql.c_str(), params.size(), params.types.data(), params.values.data(),
        params.lengths.data(), params.formats.data(), format == ResultFormat::binary ? 1 : 0);
    // The sync ends the pipeline, and collect_pipeline stops at its marker.
    if (sent == 0 || (begin_first && PQpipelineSync(conn_.get()) != 1)) {
        fail("");
    }
}

asio::awaitable<std::shared_ptr<pg_result>> Connection::answer(bool begin_first) {
    std::shared_ptr<pg_result> result;
    try {
        co_await flush();
        if (begin_first) {
            // Example: if BEGIN succeeds and the statement fails, the statement's error is
            // returned. If BEGIN fails, its result is returned, because later results would only
            // report the aborted pipeline.
            for (auto& r : co_await collect_pipeline()) {
                result = std::move(r);
                const auto status = PQresultStatus(result.get());
                if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
                    status != PGRES_EMPTY_QUERY) {
                    break;  // the first failure explains the rest
                }
            }
        } else {
            result = co_await collect();
        }
    } catch (const boost::system::system_error& e) {
        // Cancellation passes through untouched so exec can cancel on the server; any other
        // transport error breaks the connection.
        if (e.code() == asio::error::operation_aborted) {
            throw;
        }
        mark_broken();
        throw DatabaseError(std::string("connection to the server failed: ") + e.what());
    }
    // A null result means the server ended its answer without sending any result.
    if (!result) {
        fail("no result from the server: ");
    }
    co_return result;
}

asio::awaitable<std::shared_ptr<pg_result>> Connection::exec(const std::string& sql,
                                                             const EncodedParams& params,
                                                             ResultFormat format,
                                                             CancelRequests& cancels,
                                                             bool begin_first) {
    // send throws before anything is awaited, so a connection failure at that point never reaches
    // the cancellation path.
    send(sql, params, format, begin_first);
    try {
        co_return co_await answer(begin_first);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) {
            throw;
        }
    }
    // Cancelled. Our own waits must not be aborted by the cancellation being handled.
    co_await asio::this_coro::reset_cancellation_state();
    // Both the request's delivery and the answer count against the grace:
    // a frozen server must not hold up the caller's time-out answer.
    bool delivered = false;
    bool recovered = false;
    try {
        // Any exception is swallowed, whether a timeout or a connection error. recovered becomes
        // true only when the drain finished in time after a delivered request.
        co_await with_timeout(cancel_and_drain(cancels, delivered), cancels.grace());
        recovered = delivered;
    } catch (const std::exception&) {
    }
    if (!recovered) {
        mark_broken();
        get_logger("korvu.host.database")
            .warning(delivered ? "cancelled statement got no answer in time; dropping its "
                                 "connection"
                               : "cancel request could not be delivered in time; dropping "
                                 "its connection");
    }
    // The abort is rethrown even when the connection recovered, so the caller still sees its own
    // cancellation.
    throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<std::shared_ptr<pg_result>> Connection::exec_within(
    const std::string& sql, std::chrono::milliseconds limit) {
    // No parameters, text results, no pipeline.
    send(sql, EncodedParams{}, ResultFormat::text, false);
    try {
        co_return co_await with_timeout(answer(false), limit);
    } catch (const TimeoutError&) {
        // A timed-out statement may still be running on the server, so the connection cannot take
        // another statement.
        mark_broken();
        throw;
    }
}

}  // namespace korvu::host
