/*
 * Drives a headless browser over one end of a socket pair that the child sees as descriptors 3 and
 * 4, so that each DevTools command becomes a coroutine waiting on a one-slot channel. call()
 * queues a NUL-terminated JSON message through send(), which starts write_loop when none runs. It
 * then registers a Reply channel under the command's id and starts read_loop. read_loop splits the
 * inbox at NUL bytes, and dispatch() routes answers by id and events by session to handle_event.
 * close() records failure_ and wakes every waiting channel with broken_pipe; after that, call()
 * throws at once.
 */
#include "host/pdf/devtools_browser.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

#include "host/core/errors.hpp"
#include "host/core/unique_fd.hpp"
#include "host/pdf/browser_command.hpp"

namespace korvu::host::pdf {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The child's descriptor numbers for the DevTools pipe. launch maps the same socket end to both,
// since a stream socket carries both directions.
constexpr int browser_reads_fd = 3;
constexpr int browser_writes_fd = 4;

// A4 in inches, the paper size when a document has no @page size of its own.
constexpr double a4_width_in = 210.0 / 25.4;
// paperWidth and paperHeight of Page.printToPDF are given in inches: 210 / 25.4 ≈ 8.27 and 297 /
// 25.4 ≈ 11.69.
constexpr double a4_height_in = 297.0 / 25.4;

// Decodes standard base64, stopping at the first '=' and throwing Error on any other character
// outside the alphabet, whitespace included. Each character adds 6 bits, and whenever 8 or more
// are held the top byte is emitted. Example: "TWE=" gives T=19 and W=22, so 12 bits yield 0x4D 'M'
// with 4 bits left. E=4 makes 10 bits, which yields 0x61 'a'. The '=' then stops the loop, leaving
// 2 bits unused, so the answer is "Ma".
std::string decode_base64(std::string_view text) {
    // Built at compile time: -1 for every byte, then each alphabet character mapped to its index 0
    // to 63.
    static constexpr auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        }
        return t;
    }();
    std::string out;
    // Four characters carry three bytes, so this reserves the decoded size of the input.
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            throw Error("browser answered PDF data that is not base64");
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFFu));
        }
    }
    return out;
}

// Removes a command's reply slot however its wait ends (answered, failed or
// cancelled by a time limit).
template <typename Map>
struct EraseOnExit {
    EraseOnExit(Map& m, typename Map::key_type k) : map(m), key(k) {}
    Map& map;
    typename Map::key_type key;
    EraseOnExit(const EraseOnExit&) = delete;
    EraseOnExit& operator=(const EraseOnExit&) = delete;
    // Runs when the coroutine frame holding it unwinds, so the slot goes even when the wait throws
    // or the coroutine is destroyed.
    ~EraseOnExit() { map.erase(key); }
};

// Answers an empty string when the key is missing or not a string; callers treat empty as absent.
std::string text_of(const json::object& object, std::string_view key) {
    if (const auto* value = object.if_contains(key); value && value->is_string()) {
        return std::string(value->get_string());
    }
    return {};
}

}  // namespace

DevtoolsBrowser::DevtoolsBrowser(asio::any_io_executor executor, TempDir profile)
    : profile_(std::move(profile)), pipe_(std::move(executor)) {}

DevtoolsBrowser::~DevtoolsBrowser() {
    boost::system::error_code ignored;
    // Errors are ignored: a destructor must not throw, and close() may have closed the socket
    // already.
    pipe_.close(ignored);
    // Nothing of a print profile is worth a graceful shutdown.
    process_.terminate();
}

// The object and its profile directory exist before the child starts, so the command line can name
// the profile. Any throw after that destroys the object, which removes the profile and stops a
// started child.
asio::awaitable<std::shared_ptr<DevtoolsBrowser>> DevtoolsBrowser::launch(
    const std::string& executable, std::shared_ptr<ProcessGroups> groups) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<DevtoolsBrowser> browser(
        new DevtoolsBrowser(executor, TempDir::create("korvu-pdf-", groups)));

    std::array<int, 2> ends{};
    // SOCK_CLOEXEC keeps both ends out of any child by default; spawn maps `theirs` in explicitly.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) < 0) {
        throw Error("cannot create browser pipe: " + std::system_category().message(errno));
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);

    auto argv = browser_command(executable, browser->profile_.path());
    argv.emplace_back("--remote-debugging-pipe");
    browser->process_ = ChildProcess::spawn(
        argv, browser_environment(browser->profile_.path()),
        {{theirs.get(), browser_reads_fd}, {theirs.get(), browser_writes_fd}}, std::move(groups));
    // The parent's copy of the child end is closed, so that once the browser dies no process holds
    // that end and reads on `ours` see end of file.
    theirs.reset();
    boost::system::error_code ec;
    browser->pipe_.assign(asio::local::stream_protocol(), ours.get(), ec);
    if (ec) {
        throw Error("cannot watch browser pipe: " + ec.message());
    }
    ours.release();  // now owned by pipe_
    co_return browser;
}

// Creates a blank target and attaches to it in flattened mode, so that its commands travel on this
// same pipe tagged with a sessionId. It then turns load events on, scripts off and interception of
// every request on, and reads the main frame id that print() needs for setDocumentContent.
asio::awaitable<BrowserPage> DevtoolsBrowser::open_page() {
    // An empty session sends the command to the browser itself, as send() then adds no sessionId.
    const std::string browser_level;
    // Braced temporaries stay out of co_await expressions (GCC 12 miscompiles them).
    json::object blank_page{{"url", "about:blank"}};
    auto target = co_await call("Target.createTarget", std::move(blank_page), browser_level);
    json::object attach{{"targetId", text_of(target, "targetId")}, {"flatten", true}};
    auto attached = co_await call("Target.attachToTarget", std::move(attach), browser_level);
    BrowserPage page;
    page.session_id = text_of(attached, "sessionId");
    if (page.session_id.empty()) {
        throw Error("browser gave no page session");
    }
    // A capacity of one lets handle_event's try_send succeed even while print() is not yet
    // receiving.
    loads_.emplace(page.session_id, std::make_shared<Signal>(pipe_.get_executor(), 1));
    co_await call("Page.enable", json::object{}, page.session_id);
    json::object no_scripts{{"value", true}};
    co_await call("Emulation.setScriptExecutionDisabled", std::move(no_scripts), page.session_id);
    // The "*" pattern pauses every request of this page as a Fetch.requestPaused event, which
    // handle_event answers.
    json::object every_request{{"patterns", json::array{json::object{{"urlPattern", "*"}}}}};
    co_await call("Fetch.enable", std::move(every_request), page.session_id);
    auto tree = co_await call("Page.getFrameTree", json::object{}, page.session_id);
    if (const auto* frame = tree.if_contains("frameTree"); frame && frame->is_object()) {
        if (const auto* f = frame->as_object().if_contains("frame"); f && f->is_object()) {
            page.frame_id = text_of(f->as_object(), "id");
        }
    }
    if (page.frame_id.empty()) {
        throw Error("browser gave no page frame");
    }
    co_return page;
}

asio::awaitable<std::string> DevtoolsBrowser::print(const BrowserPage& page,
                                                    const std::string& html) {
    // A session missing from loads_ is either unknown or belongs to a closed browser (close()
    // empties loads_); throw_closed tells which.
    const auto found = loads_.find(page.session_id);
    if (found == loads_.end()) {
        throw_closed();
    }
    const std::shared_ptr<Signal> loaded = found->second;
    // A load event left over from an earlier document does not count.
    while (loaded->try_receive([](boost::system::error_code) {})) {
    }
    // Awaited from before the content goes out: the event may come before
    // the command's answer.
    awaited_loads_.insert(page.session_id);
    // Removes the mark however the wait ends. handle_event also removes it when it delivers the
    // event, and erasing an absent key does nothing.
    EraseOnExit<decltype(awaited_loads_)> erase{awaited_loads_, page.session_id};
    json::object content{{"frameId", page.frame_id}, {"html", html}};
    co_await call("Page.setDocumentContent", std::move(content), page.session_id);
    // as_tuple hands back the error instead of throwing: broken_pipe from close(), or another
    // error when the wait is cut short from outside.
    auto [load_error] = co_await loaded->async_receive(asio::as_tuple(asio::use_awaitable));
    if (load_error) {
        throw_closed(load_error);
    }
    // With preferCSSPageSize, a size from the document's @page rule replaces the A4 paper size
    // given here.
    json::object print_params{{"printBackground", true},
                              {"preferCSSPageSize", true},
                              {"paperWidth", a4_width_in},
                              {"paperHeight", a4_height_in},
                              {"marginTop", 0},
                              {"marginBottom", 0},
                              {"marginLeft", 0},
                              {"marginRight", 0},
                              {"transferMode", "ReturnAsBase64"},
                              // Tagging costs up to a few hundred ms per plan and
                              // serves nothing here.
                              {"generateTaggedPDF", false}};
    auto printed = co_await call("Page.printToPDF", std::move(print_params), page.session_id);
    const auto* data = printed.if_contains("data");
    if (data == nullptr || !data->is_string()) {
        throw Error("browser answered no PDF data");
    }
    // A malformed answer throws Error from decode_base64.
    co_return decode_base64(data->get_string());
}

// An empty failure_ means the browser still serves; the first reason wins and later calls return
// at once.
void DevtoolsBrowser::close(const std::string& reason) noexcept {
    if (!failure_.empty()) {
        return;
    }
    // failure_ must be non-empty from here on, so an empty reason gets a default text.
    failure_ = reason.empty() ? std::string("browser closed") : reason;
    boost::system::error_code ignored;
    pipe_.close(ignored);
    // terminate() with its default grace of zero kills the group at once and reaps the child.
    process_.terminate();
    // Wake every waiter (taken out first: a woken waiter removes its own slot).
    const auto closed = asio::error::make_error_code(asio::error::broken_pipe);
    // A one-slot channel stores the value when no receiver waits, so each waiter gets broken_pipe
    // whether it is suspended now or receives later.
    auto replies = std::exchange(replies_, {});
    auto loads = std::exchange(loads_, {});
    awaited_loads_.clear();
    for (auto& [id, reply] : replies) {
        reply->try_send(closed, json::object{});
    }
    for (auto& [session, loaded] : loads) {
        loaded->try_send(closed);
    }
}

// With failure_ set, the browser is gone and failure_ is reported. Otherwise the wait ended for
// another reason, given by `ended`, or print() found no load slot for the page.
void DevtoolsBrowser::throw_closed(boost::system::error_code ended) const {
    if (failure_.empty()) {
        // A wait cut short from outside (a time limit) or a page unknown here.
        throw Error("browser wait ended: " + (ended ? ended.message() : "unknown page"));
    }
    throw Error("browser pipe closed: " + failure_);
}

// Sends the command, then waits on a one-slot Reply channel registered under its id until
// dispatch() delivers the matching answer. Example: the third command gets id 3, so replies_[3]
// holds its channel, and an answer {"id":3,"result":{...}} resumes this coroutine with that
// message.
asio::awaitable<json::object> DevtoolsBrowser::call(std::string_view method, json::object params,
                                                    const std::string& session) {
    if (!failure_.empty()) {
        throw_closed();
    }
    const std::int64_t id = send(method, std::move(params), session);
    auto reply = std::make_shared<Reply>(pipe_.get_executor(), 1);
    // The slot also keeps the reader running, since read_loop only runs while replies_ or
    // awaited_loads_ is non-empty.
    replies_.emplace(id, reply);
    EraseOnExit<decltype(replies_)> erase{replies_, id};
    // Started only after the slot exists, because read_loop stops at once when nothing is awaited.
    read_while_awaited();
    auto [error, message] = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) {
        throw_closed(error);
    }
    // A refused command answers an "error" object whose "message" goes into the Error, together
    // with the method name.
    if (const auto* refusal = message.if_contains("error")) {
        std::string text = refusal->is_object() ? text_of(refusal->as_object(), "message") : "";
        throw Error("browser refused " + std::string(method) + ": " + text);
    }
    if (auto* result = message.if_contains("result"); result && result->is_object()) {
        co_return std::move(result->as_object());
    }
    // An answer without an object "result" counts as an empty result.
    co_return json::object{};
}

std::int64_t DevtoolsBrowser::send(std::string_view method, json::object params,
                                   const std::string& session) {
    // Ids start at 1 and grow by one per command, including the unawaited Fetch replies sent by
    // handle_event, so each id is used once for the browser's life.
    const std::int64_t id = ++last_id_;
    json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    // The DevTools pipe separates messages with a NUL byte after each JSON text.
    outbox_ += json::serialize(message);
    outbox_.push_back('\0');
    // Only one writer runs at a time; later commands append to outbox_, and the running write_loop
    // picks them up on its next round.
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(pipe_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }
    return id;
}

// Sends the whole outbox as one batch per write, so commands queued during a pending write go out
// in the next batch, still in order. The shared_ptr keeps the browser alive until the loop ends.
asio::awaitable<void> DevtoolsBrowser::write_loop(std::shared_ptr<DevtoolsBrowser> self) {
    while (!self->outbox_.empty() && self->failure_.empty()) {
        std::string batch = std::move(self->outbox_);
        // A moved-from string is not guaranteed to be empty, so clearing it lets the loop test see
        // only newly queued commands.
        self->outbox_.clear();
        auto [error, written] = co_await asio::async_write(self->pipe_, asio::buffer(batch),
                                                           asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (error) {
            // close() sets failure_, which ends the loop.
            self->close("browser pipe closed: " + error.message());
        }
    }
    // Commands still queued after the browser closed are dropped.
    self->outbox_.clear();
    self->writing_ = false;
}

void DevtoolsBrowser::read_while_awaited() {
    // No reader starts after close(), since the pipe is closed by then.
    if (!reading_ && failure_.empty()) {
        reading_ = true;
        asio::co_spawn(pipe_.get_executor(), read_loop(shared_from_this()), asio::detached);
    }
}

// Checks before each read whether anything is awaited, so an idle browser leaves no read pending
// once the current one completes.
asio::awaitable<void> DevtoolsBrowser::read_loop(std::shared_ptr<DevtoolsBrowser> self) {
    std::array<char, 64 * 1024> chunk;
    // The inbox holds no complete message between reads.
    std::size_t scanned = self->inbox_.size();
    while (self->failure_.empty() && self->awaited()) {
        auto [error, n] = co_await self->pipe_.async_read_some(asio::buffer(chunk),
                                                               asio::as_tuple(asio::use_awaitable));
        if (error) {
            self->close("browser pipe closed: " + error.message());
            break;
        }
        std::string& inbox = self->inbox_;
        inbox.append(chunk.data(), n);
        std::size_t begin = 0;
        // Each NUL ends one message that starts at begin, and the search starts no earlier than
        // `scanned`, since those bytes held no NUL. Example: for the inbox "{A}\0{B" with scanned
        // 0, A is parsed and no further NUL is found. The erase then keeps "{B", and scanned
        // becomes 3.
        for (std::size_t end;
             (end = inbox.find('\0', std::max(begin, scanned))) != std::string::npos;
             begin = end + 1) {
            boost::system::error_code ec;
            json::value value =
                json::parse(std::string_view(inbox.data() + begin, end - begin), ec);
            // After a malformed message the stream is in an unknown state, so the whole browser is
            // closed.
            if (ec || !value.is_object()) {
                self->close("browser sent a message that is not a JSON object");
                break;
            }
            self->dispatch(std::move(value.as_object()));
            // dispatch may have closed the browser (a page went away), which empties the maps; the
            // remaining messages are left unparsed.
            if (!self->failure_.empty()) {
                break;
            }
        }
        // Drops the parsed messages; the tail is an incomplete message that a later read
        // completes.
        inbox.erase(0, begin);
        scanned = inbox.size();
    }
    self->reading_ = false;
}

// Messages with an "id" are answers, and all others are events. An answer's slot is removed as it
// is delivered, so a repeated id finds nothing.
void DevtoolsBrowser::dispatch(json::object message) {
    const auto* answer_id = message.if_contains("id");
    if (answer_id == nullptr) {
        handle_event(message);
        return;
    }
    // Answers nobody waits for are those to event replies sent without waiting.
    if (answer_id->is_int64()) {
        if (auto found = replies_.find(answer_id->as_int64()); found != replies_.end()) {
            // The channel is held by a local pointer before its map entry is erased, which keeps
            // it alive for try_send.
            const std::shared_ptr<Reply> reply = std::move(found->second);
            replies_.erase(found);
            reply->try_send(boost::system::error_code{}, std::move(message));
        }
    }
}

void DevtoolsBrowser::handle_event(const json::object& message) {
    const std::string method = text_of(message, "method");
    const std::string session = text_of(message, "sessionId");
    if (method == "Page.loadEventFired") {
        // A load event counts only for a page whose print() is waiting, so a load of an earlier
        // document does not wake a later print.
        if (awaited_loads_.erase(session) != 0) {
            if (auto found = loads_.find(session); found != loads_.end()) {
                const std::shared_ptr<Signal> loaded = found->second;
                loaded->try_send(boost::system::error_code{});
            }
        }
    } else if (method == "Fetch.requestPaused") {
        const auto* params = message.if_contains("params");
        if (params == nullptr || !params->is_object()) {
            return;
        }
        const auto& p = params->as_object();
        std::string request_id = text_of(p, "requestId");
        std::string url;
        if (const auto* request = p.if_contains("request"); request && request->is_object()) {
            url = text_of(request->as_object(), "url");
        }
        // Documents are self-contained: only data: URLs may load.
        const bool allowed = url.starts_with("data:");
        // Every paused request is answered, since an unanswered one stays paused. These sends are
        // not awaited, so dispatch drops their answers.
        json::object reply{{"requestId", request_id}};
        if (!allowed) {
            reply["errorReason"] = "BlockedByClient";
        }
        send(allowed ? "Fetch.continueRequest" : "Fetch.failRequest", std::move(reply), session);
    } else if (method == "Inspector.detached" || method == "Target.targetCrashed") {
        // A page in an unknown state: the whole browser goes, as its other
        // documents may be printed elsewhere.
        close("browser page went away: " + method);
    }
}

}  // namespace korvu::host::pdf
