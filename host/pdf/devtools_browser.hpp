#pragma once
// One kept-alive headless browser driven over its DevTools pipe: NUL-terminated
// JSON messages on the child's descriptors 3 (commands in) and 4 (answers and
// events out). Both are one end of a socket pair, so that a write after the
// browser has died fails with EPIPE instead of raising SIGPIPE.
//
// The browser holds several pages (targets), each attached with its own
// session; one reader routes answers by id and events by session, one writer
// sends the queued commands. Each page prints one document at a time, the
// pages print at once. The reader reads only while an answer or a load event
// is awaited, so an idle browser leaves its event loop free to run out of work.
//
// Not thread-safe: every member is called on the (strand) executor that ran
// launch(); the reader and writer run there too.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/pdf/child_process.hpp"

namespace korvu::host::pdf {

// One page of the browser: blank, scripts disabled, every request that is not
// a data: URL failed.
struct BrowserPage {
    std::string session_id;
    std::string frame_id;
};

class DevtoolsBrowser : public std::enable_shared_from_this<DevtoolsBrowser> {
  public:
    // Starts the browser (without a page yet), its process group listed in
    // `groups` when given. Throws host::Error.
    static boost::asio::awaitable<std::shared_ptr<DevtoolsBrowser>> launch(
        const std::string& executable, std::shared_ptr<ProcessGroups> groups = {});

    DevtoolsBrowser(const DevtoolsBrowser&) = delete;
    DevtoolsBrowser& operator=(const DevtoolsBrowser&) = delete;
    ~DevtoolsBrowser();

    // Opens one more page. Throws host::Error.
    boost::asio::awaitable<BrowserPage> open_page();

    // Loads `html` into `page`, waits for its load event and prints it with
    // the page size of its @page rule and its backgrounds. Answers PDF bytes.
    // Throws host::Error, also when the browser is closed meanwhile.
    boost::asio::awaitable<std::string> print(const BrowserPage& page, const std::string& html);

    // Closes the pipe and stops the browser; every command and page still
    // waiting fails with `reason`. Safe to call more than once.
    void close(const std::string& reason) noexcept;

    bool alive() const noexcept { return failure_.empty() && !process_.exited(); }
    pid_t pid() const noexcept { return process_.pid(); }

  private:
    using Reply =
        boost::asio::experimental::channel<void(boost::system::error_code, boost::json::object)>;
    using Signal = boost::asio::experimental::channel<void(boost::system::error_code)>;

    DevtoolsBrowser(boost::asio::any_io_executor executor, TempDir profile);

    // Sends a command (to the page `session`, or to the browser when empty)
    // and answers its "result".
    boost::asio::awaitable<boost::json::object> call(std::string_view method,
                                                     boost::json::object params,
                                                     const std::string& session);
    // Queues a command for the writer; answers its id.
    std::int64_t send(std::string_view method, boost::json::object params,
                      const std::string& session);
    void dispatch(boost::json::object message);
    // Starts the reader unless it runs.
    void read_while_awaited();
    bool awaited() const noexcept { return !replies_.empty() || !awaited_loads_.empty(); }
    void handle_event(const boost::json::object& message);
    [[noreturn]] void throw_closed(boost::system::error_code ended = {}) const;

    static boost::asio::awaitable<void> read_loop(std::shared_ptr<DevtoolsBrowser> self);
    static boost::asio::awaitable<void> write_loop(std::shared_ptr<DevtoolsBrowser> self);

    // Destroyed in reverse order: the pipe closes first, then the process
    // group is stopped, then its profile directory removed.
    TempDir profile_;
    ChildProcess process_;
    boost::asio::local::stream_protocol::socket pipe_;
    std::string inbox_;
    std::string outbox_;
    bool writing_ = false;
    bool reading_ = false;
    std::int64_t last_id_ = 0;
    // Commands waiting for their answer, by id (until it is delivered).
    std::map<std::int64_t, std::shared_ptr<Reply>> replies_;
    // Load events of each page, by session.
    std::unordered_map<std::string, std::shared_ptr<Signal>> loads_;
    // Pages whose load event is awaited (until it is delivered).
    std::set<std::string> awaited_loads_;
    // Why the browser was closed; empty while it serves.
    std::string failure_;
};

}  // namespace korvu::host::pdf
