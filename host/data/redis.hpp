#pragma once
// A small asynchronous Redis client on the event loop. Values are bytes in and
// bytes out (std::string as a byte container), never decoded.
//
// Connections are opened on demand (creating the client sends nothing), each
// one authenticated (AUTH) and switched to its database (SELECT) first, and
// reused; at most max_connections are open at once, further commands wait for
// one. A connection whose command failed, timed out or was cancelled is closed
// and replaced by a fresh one later.
//
// Failures throw RedisError carrying Redis' error reply or the socket's
// message. Each command is limited by socket_timeout; each connect, name
// resolution included, by connect_timeout. Cancellation (for example by
// with_timeout) aborts the command and drops its connection.
//
// A server that stops answering must not hold every caller for the full time
// limit: once a command has run into its time limit or a connection could not
// be opened, later commands fail at once with a RedisError ("Redis
// unavailable: " and that failure's message) for unavailable_cooldown.
// After that one PING at a time goes out in the background, and the first
// reply from the server ends the outage.
//
// A user name is sent only with a password and only when it is not empty
// (AUTH user password); a password alone logs in as the default user.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/errors.hpp"

namespace korvu::host {

struct RedisSettings {
    std::string host = "localhost";
    int port = 6379;
    int db = 0;
    std::optional<std::string> password;
    std::optional<std::string> username;
    // Kept for the record: replies are never decoded whatever this says.
    bool decode_responses = false;
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(5);
    std::chrono::steady_clock::duration socket_timeout = std::chrono::seconds(5);
    std::size_t max_connections = 16;
    // How long commands fail at once after Redis stopped answering, before it
    // is asked again.
    std::chrono::steady_clock::duration unavailable_cooldown = std::chrono::seconds(1);
};

// A reply, reduced to what the commands here need.
struct RedisReply {
    enum class Kind { nil, string, integer, array, status };
    Kind kind = Kind::nil;
    std::string str;  // bulk string or status text
    std::int64_t integer = 0;
    std::vector<RedisReply> elements;
};

class RedisClient;

// Walks SCAN with MATCH and COUNT from cursor 0 until Redis returns cursor 0,
// yielding the keys of each reply one at a time. The next SCAN is sent only
// when the keys of the previous reply have all been taken.
class ScanIterator {
  public:
    ScanIterator(std::shared_ptr<RedisClient> client, std::string match, int count);
    // The next key, or nullopt when the scan is over.
    boost::asio::awaitable<std::optional<std::string>> next();

  private:
    std::shared_ptr<RedisClient> client_;
    std::string match_;
    int count_;
    std::string cursor_ = "0";
    bool started_ = false;
    std::deque<std::string> keys_;
};

class RedisClient : public std::enable_shared_from_this<RedisClient> {
  public:
    // Sends nothing and resolves nothing. Warns (logger "korvu.host.redis") when
    // a user name is given without a password, since it cannot be used then.
    static std::shared_ptr<RedisClient> create(boost::asio::any_io_executor ex,
                                               RedisSettings settings);
    ~RedisClient();

    const RedisSettings& settings() const noexcept;

    boost::asio::awaitable<std::optional<std::string>> get(std::string key);
    // SET key value [EX seconds]; Redis refuses an expiry of 0 or less (RedisError).
    boost::asio::awaitable<void> set(std::string key, std::string value,
                                     std::optional<std::int64_t> ex_seconds = std::nullopt);
    // DEL with one or more keys; the number removed.
    boost::asio::awaitable<std::int64_t> del(std::vector<std::string> keys);
    boost::asio::awaitable<std::int64_t> del(std::string key);
    boost::asio::awaitable<std::int64_t> incr(std::string key);
    // True when the key exists and got the expiry.
    boost::asio::awaitable<bool> expire(std::string key, std::int64_t seconds);
    boost::asio::awaitable<void> ping();
    // One SCAN step: (next cursor, keys).
    boost::asio::awaitable<std::pair<std::string, std::vector<std::string>>> scan(
        std::string cursor, std::string match, int count);
    // SCAN with MATCH and COUNT as an iterator; keeps this client alive.
    ScanIterator scan_iter(std::string match, int count = 100);

    // Any command; an error reply throws RedisError.
    boost::asio::awaitable<RedisReply> command(std::vector<std::string> args);

    std::size_t open_connections() const noexcept;
    std::size_t idle_connections() const noexcept;

    struct State;

  private:
    RedisClient(boost::asio::any_io_executor ex, RedisSettings settings);
    std::shared_ptr<State> state_;
};

}  // namespace korvu::host
