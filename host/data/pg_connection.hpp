#pragma once
// One non-blocking libpq connection driven by the event loop (internal to the
// data library).
#include <libpq-fe.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/data/database.hpp"

namespace korvu::host {

// A real in PostgreSQL's text form: shortest round trip, NaN, Infinity,
// -Infinity (for bind values and for binary results shown as text).
std::string real_text(double v);

// Bind values in libpq's form; the storage keeps the texts alive.
struct EncodedParams {
    std::vector<std::string> storage;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
    int size() const noexcept { return static_cast<int>(values.size()); }
};

// Orders `params` by `names` ($1, $2, ...). Throws InvalidArgument for a name
// without a value.
EncodedParams encode_params(const std::vector<std::string>& names, const Params& params);

// Delivers cancel requests without blocking anybody. PQcancel blocks until the
// server has taken the request, which is never while the server is frozen or
// unreachable; so each request runs on a thread of its own and its caller waits
// on the event loop, for as long as it chooses. A request that cannot be
// delivered costs one parked thread until the server answers or the TCP stack
// gives up, so at most `limit` are under way at once; past that, requests are
// refused and the caller drops the connection instead. (libpq 15 keeps the
// cancel key private, so the request cannot be written on a socket of our own.)
class CancelRequests {
  public:
    CancelRequests(std::size_t limit, std::chrono::milliseconds grace);

    // How long a cancelled statement may take to end before its connection is dropped.
    std::chrono::milliseconds grace() const noexcept { return grace_; }
    // Requests under way (threads still waiting for their server).
    std::size_t in_flight() const noexcept;

    // Sends the cancel request for `key` and waits until the server has taken
    // it: true then; false when it failed or was refused. Cancelling the wait
    // leaves the request to go on by itself.
    boost::asio::awaitable<bool> deliver(std::shared_ptr<PGcancel> key);

  private:
    // Shared with the request threads, which may outlive the pool.
    std::shared_ptr<std::atomic<std::size_t>> in_flight_;
    std::size_t limit_;
    std::chrono::milliseconds grace_;
};

class Connection {
  public:
    // Connects without blocking the loop; throws DatabaseError (no SQLSTATE) on failure.
    static boost::asio::awaitable<std::unique_ptr<Connection>> open(boost::asio::any_io_executor ex,
                                                                    std::string conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement and returns its result (which may be an error result).
    // With `begin_first`, BEGIN goes ahead of it in the same round trip
    // (pipeline mode); a failed BEGIN's result is returned instead.
    // Throws DatabaseError when the connection fails. On cancellation the
    // statement is cancelled on the server (through `cancels`), and the request's
    // delivery and the statement's answer are awaited for at most
    // cancels.grace() in all; then the cancellation is rethrown as
    // system_error(operation_aborted). A connection that did not recover in
    // that time is marked unusable.
    boost::asio::awaitable<std::shared_ptr<pg_result>> exec(const std::string& sql,
                                                            const EncodedParams& params,
                                                            ResultFormat format,
                                                            CancelRequests& cancels,
                                                            bool begin_first = false);
    // Runs one statement without parameters and waits for its answer at most
    // `limit`. Past that nothing is cancelled: the connection is marked
    // unusable, so that it is dropped (which ends the statement on the
    // server), and TimeoutError is thrown.
    boost::asio::awaitable<std::shared_ptr<pg_result>> exec_within(const std::string& sql,
                                                                   std::chrono::milliseconds limit);

    bool usable() const noexcept;
    // For a connection that sat idle: false when the server has sent anything
    // meanwhile (it only does so when closing the connection). Does not block.
    bool still_alive();
    PGTransactionStatusType transaction_status() const noexcept;
    int backend_pid() const noexcept;

  private:
    struct ConnDeleter {
        void operator()(PGconn* c) const noexcept { PQfinish(c); }
    };
    struct CancelDeleter {
        void operator()(PGcancel* c) const noexcept { PQfreeCancel(c); }
    };

    explicit Connection(boost::asio::any_io_executor ex);
    // The loop waits on a duplicate of libpq's socket, never on libpq's own
    // descriptor: libpq closes that by itself (when the server goes away; while
    // connecting, when it moves on to another attempt), and its number may at
    // once belong to a socket that another thread opens. Readiness belongs to
    // the open socket, so the duplicate sees what libpq's descriptor would.
    // watch_socket() replaces the duplicate by a fresh one of PQsocket (none
    // when libpq has no socket); drop_socket() closes it.
    void watch_socket();
    void drop_socket() noexcept;
    void mark_broken() noexcept;
    // Sends a statement (with BEGIN ahead of it in a pipeline when asked).
    void send(const std::string& sql, const EncodedParams& params, ResultFormat format,
              bool begin_first);
    // The sent statement's result (a failed BEGIN's instead). A cancelled wait
    // throws system_error(operation_aborted); a failed connection DatabaseError.
    boost::asio::awaitable<std::shared_ptr<pg_result>> answer(bool begin_first);
    boost::asio::awaitable<void> flush();
    boost::asio::awaitable<void> wait_readable();
    boost::asio::awaitable<std::shared_ptr<pg_result>> collect();
    // Results of a pipeline up to its sync point, in order.
    boost::asio::awaitable<std::vector<std::shared_ptr<pg_result>>> collect_pipeline();
    // Cancels the running statement and reads its answer. `delivered` tells
    // whether the server took the request (no answer is awaited otherwise).
    boost::asio::awaitable<void> cancel_and_drain(CancelRequests& cancels, bool& delivered);
    [[noreturn]] void fail(const std::string& what);

    std::unique_ptr<PGconn, ConnDeleter> conn_;
    std::shared_ptr<PGcancel> cancel_;
    boost::asio::posix::stream_descriptor socket_;  // owns its duplicate descriptor
    bool broken_ = false;
};

}  // namespace korvu::host
