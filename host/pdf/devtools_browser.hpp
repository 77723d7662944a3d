#pragma once
// One kept-alive headless browser driven over its DevTools pipe: NUL-terminated
// JSON messages on the child's descriptors 3 (commands in) and 4 (answers and
// events out). Both are one end of a socket pair, so that a write after the
// browser has died fails with EPIPE instead of raising SIGPIPE.
//
// Not thread-safe and not re-entrant: the renderer runs one document at a
// time on one strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/pdf/child_process.hpp"

namespace korvu::host::pdf {

class DevtoolsBrowser {
  public:
    // Starts the browser, opens a blank page with scripts disabled and every
    // request that is not a data: URL failed. Throws host::Error.
    static boost::asio::awaitable<std::unique_ptr<DevtoolsBrowser>> launch(
        const std::string& executable);

    DevtoolsBrowser(const DevtoolsBrowser&) = delete;
    DevtoolsBrowser& operator=(const DevtoolsBrowser&) = delete;
    ~DevtoolsBrowser();

    // Loads `html` into the page, waits for its load event and prints it with
    // the page size of its @page rule and its backgrounds. Answers PDF bytes.
    boost::asio::awaitable<std::string> print(const std::string& html);

    bool alive() const noexcept { return !process_.exited(); }
    pid_t pid() const noexcept { return process_.pid(); }

  private:
    DevtoolsBrowser(boost::asio::any_io_executor executor, TempDir profile);

    // Sends a command (to the page session unless `browser_level`) and answers
    // its "result", handling the events that arrive meanwhile.
    boost::asio::awaitable<boost::json::object> call(std::string_view method,
                                                     boost::json::object params,
                                                     bool browser_level = false);
    boost::asio::awaitable<std::int64_t> send(std::string_view method, boost::json::object params,
                                              bool browser_level);
    boost::asio::awaitable<boost::json::object> next_message();
    boost::asio::awaitable<void> handle_event(const boost::json::object& message);

    // Destroyed in reverse order: the pipe closes first, then the process
    // group is stopped, then its profile directory removed.
    TempDir profile_;
    ChildProcess process_;
    boost::asio::local::stream_protocol::socket pipe_;
    std::string inbox_;
    std::int64_t last_id_ = 0;
    std::string session_id_;
    std::string frame_id_;
    bool loaded_ = false;
};

}  // namespace korvu::host::pdf
