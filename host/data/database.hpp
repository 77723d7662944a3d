#pragma once
// PostgreSQL access for request handlers: a bounded pool of non-blocking libpq
// connections and per-request sessions with :named parameters.
//
//   auto db = get_db();                               // no connection yet
//   Result r = co_await db->execute("SELECT id FROM t WHERE name = :name",
//                                   {{"name", text}});
//   co_await db->commit();
//   co_await db->close();                             // back to the pool
//
// Every operation runs on the event loop thread. A session serves one request
// and one statement at a time.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/core/errors.hpp"

struct pg_result;

namespace korvu::host {

class Host;

// Raw bytes bound as bytea (sent in binary, never as text).
struct Bytes {
    std::string data;
};

// One bind value. Always sent as a parameter, never spliced into the text.
// Reals go as float8, booleans as boolean and Bytes as bytea; text and
// integers go untyped so that the server takes the type the statement needs
// (an integer fits an int4 argument, a text a cast like :v::date).
class Value {
  public:
    using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    Value(int v) : v_(std::int64_t{v}) {}
    Value(long v) : v_(std::int64_t{v}) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : v_(std::int64_t{v}) {}
    // Sizes and counts; values above the int64 range are refused (InvalidArgument).
    Value(unsigned long v) : v_(checked(v)) {}
    Value(unsigned long long v) : v_(checked(v)) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) {
            *this = Value(*v);
        }
    }

    bool is_null() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    const Variant& variant() const noexcept { return v_; }

  private:
    static std::int64_t checked(unsigned long long v) {
        if (v > static_cast<unsigned long long>(INT64_MAX)) {
            throw InvalidArgument("integer parameter out of range");
        }
        return static_cast<std::int64_t>(v);
    }
    Variant v_;
};

// Named bind values, in any order; names used in the text must be present,
// extra names are ignored.
using Params = std::vector<std::pair<std::string, Value>>;

// The result columns' wire form. Binary hands bytea over raw (tile bytes).
enum class ResultFormat { text, binary };

// Rewrites :name placeholders to $1, $2, ... and returns the names in $-order.
// Leaves "::" casts, quoted text ('...', E'...', "..."), $tag$ quoting and
// comments alone. A name used twice maps to the same $n.
struct ParsedStatement {
    std::string sql;
    std::vector<std::string> names;
};
ParsedStatement parse_named_parameters(std::string_view sql);

class Row;

// The rows of one statement. Cheap to copy (shares the libpq result).
// Cells are addressed by row index and column index or name; a column name
// that the result does not have throws InvalidArgument. Typed getters decode
// both wire forms and return nullopt for NULL; a cell that cannot be read as
// the asked type throws InvalidValue.
class Result {
  public:
    Result() = default;
    Result(std::shared_ptr<pg_result> res, ResultFormat format);

    int rows() const noexcept;
    int columns() const noexcept;
    bool empty() const noexcept { return rows() == 0; }
    // Rows touched by INSERT/UPDATE/DELETE (the command tag's count), else 0.
    std::int64_t affected_rows() const;
    ResultFormat format() const noexcept { return format_; }

    int column_index(std::string_view name) const;
    std::string column_name(int column) const;
    unsigned type_oid(int column) const;

    bool is_null(int row, int column) const;
    // The cell as text: text format as the server wrote it; binary format of
    // the common scalar types rendered as text (numbers, bool, text); bytea as raw bytes.
    std::optional<std::string> text(int row, int column) const;
    std::optional<std::string> bytes(int row,
                                     int column) const;  // bytea decoded (hex in text form)
    std::optional<double> as_double(int row, int column) const;
    std::optional<std::int64_t> as_int64(int row, int column) const;
    std::optional<bool> as_bool(int row, int column) const;
    // The cell as a JSON value that keeps integers, reals, booleans, text and
    // NULL apart (by the column's type; numeric becomes a real, bytea the raw bytes as text).
    boost::json::value value(int row, int column) const;

    Row row(int index) const;
    std::optional<Row> first() const;
    // First column of the first row, as text; nullopt when there is no row or it is NULL.
    std::optional<std::string> scalar() const;
    std::optional<std::string> scalar_bytes() const;

    class Iterator;
    Iterator begin() const;
    Iterator end() const;

  private:
    std::shared_ptr<pg_result> res_;
    ResultFormat format_ = ResultFormat::text;
};

// One row of a Result (keeps the result alive).
class Row {
  public:
    Row(Result result, int index) : result_(std::move(result)), index_(index) {}
    int index() const noexcept { return index_; }
    const Result& result() const noexcept { return result_; }

    bool is_null(std::string_view column) const { return result_.is_null(index_, col(column)); }
    std::optional<std::string> text(std::string_view column) const {
        return result_.text(index_, col(column));
    }
    std::optional<std::string> bytes(std::string_view column) const {
        return result_.bytes(index_, col(column));
    }
    std::optional<double> as_double(std::string_view column) const {
        return result_.as_double(index_, col(column));
    }
    std::optional<std::int64_t> as_int64(std::string_view column) const {
        return result_.as_int64(index_, col(column));
    }
    std::optional<bool> as_bool(std::string_view column) const {
        return result_.as_bool(index_, col(column));
    }
    boost::json::value value(std::string_view column) const;
    // Positional access (column index).
    std::optional<std::string> text(int column) const { return result_.text(index_, column); }
    std::optional<std::string> bytes(int column) const { return result_.bytes(index_, column); }

  private:
    int col(std::string_view name) const { return result_.column_index(name); }
    Result result_;
    int index_;
};

class Result::Iterator {
  public:
    Iterator(const Result* result, int index) : result_(result), index_(index) {}
    Row operator*() const { return result_->row(index_); }
    Iterator& operator++() {
        ++index_;
        return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

  private:
    const Result* result_;
    int index_;
};

struct PoolSettings {
    // libpq connection string; empty means the standard PG* environment variables.
    std::string conninfo;
    std::size_t max_size = 10;
    // Longest wait for a new connection to be established.
    std::chrono::milliseconds connect_timeout{5000};
    // After a statement is cancelled, how long delivering the cancel request
    // and the server's answer may take in all before the connection is dropped
    // instead of reused. Bounds how far a time-out answer can be late. Also
    // how long the background rollback of an abandoned session may take.
    std::chrono::milliseconds cancel_grace{2000};
};

class CancelRequests;
class Connection;
class Session;

// Bounded connection pool. Connections are opened on demand, reused warm, and
// dropped (and later replaced) when they fail. When all max_size connections
// are lent out, acquire() waits for one to come back. Creating the pool opens
// nothing, so start-up needs no running server.
class Pool : public std::enable_shared_from_this<Pool> {
  public:
    static std::shared_ptr<Pool> create(boost::asio::any_io_executor ex,
                                        PoolSettings settings = {});
    ~Pool();

    // A new session on this pool (what get_db hands out).
    std::shared_ptr<Session> session();

    std::size_t size() const noexcept;        // connections open (idle + lent)
    std::size_t idle_count() const noexcept;  // connections waiting in the pool
    const PoolSettings& settings() const noexcept;
    boost::asio::any_io_executor executor() const;

    // Lending, used by Session.
    boost::asio::awaitable<std::unique_ptr<Connection>> acquire();
    void release(std::unique_ptr<Connection> conn);
    // Sends the cancel requests of this pool's connections.
    CancelRequests& cancel_requests() const;

    struct State;

  private:
    Pool(boost::asio::any_io_executor ex, PoolSettings settings);
    std::shared_ptr<State> state_;
};

// One request's unit of work. The first statement takes a connection and
// begins a transaction; commit() and rollback() end it (the next statement
// begins a new one); close() hands the connection back to the pool, rolled
// back if a transaction is still open. A session destroyed without close()
// gives its connection back the same way, in the background; when that
// rollback gets no answer within cancel_grace, the connection is dropped.
//
// execute() honours cancellation (for example by with_timeout): the running
// statement is cancelled on the server and the wait ends when the server has
// answered; the connection then serves the next statement (it is dropped
// instead when the request cannot be delivered or the server does not answer
// within cancel_grace, so a frozen server delays the caller by cancel_grace
// at most). The session's transaction is then aborted, so the caller rolls
// back.
//
// BEGIN travels with the first statement (one round trip for both). commit()
// of a transaction in which a statement failed rolls back and throws
// DatabaseError 25P02, where PostgreSQL would answer COMMIT with a silent
// rollback. A connection lost mid-statement fails that statement; the next
// one takes a fresh connection and a new transaction.
//
// Errors: DatabaseError with PostgreSQL's message and SQLSTATE (empty for
// connection failures); InvalidArgument for a :name without a value.
class Session : public std::enable_shared_from_this<Session> {
  public:
    explicit Session(std::shared_ptr<Pool> pool);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // `sql` and `params` are copied into the operation, so temporaries are fine.
    // (g++ 12 cannot compile a braced Params list inside a co_await expression:
    // build the Params first, then co_await execute(sql, std::move(params)).)
    boost::asio::awaitable<Result> execute(std::string sql, Params params = {},
                                           ResultFormat format = ResultFormat::text);
    boost::asio::awaitable<void> commit();
    boost::asio::awaitable<void> rollback();
    boost::asio::awaitable<void> close();

    bool in_transaction() const noexcept;
    bool closed() const noexcept { return closed_; }
    // The server process serving this session's connection (0 when none held).
    int backend_pid() const noexcept;

  private:
    boost::asio::awaitable<void> ensure_connection();
    // Sends COMMIT or ROLLBACK on the held connection.
    boost::asio::awaitable<void> end_transaction(const char* command);
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    bool closed_ = false;
};

// The host module "database": get_db hands each request its own session.
using GetDbFn = std::function<std::shared_ptr<Session>()>;

// Registers module "database" with "get_db" (a GetDbFn over `pool`).
void provide_database(Host& host, std::shared_ptr<Pool> pool);

}  // namespace korvu::host
