#include "host/pdf/devtools_browser.hpp"

#include <sys/socket.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <system_error>

#include "host/core/errors.hpp"
#include "host/pdf/browser_command.hpp"

namespace korvu::host::pdf {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr int browser_reads_fd = 3;
constexpr int browser_writes_fd = 4;

// A4 in inches, the paper size when a document has no @page size of its own.
constexpr double a4_width_in = 210.0 / 25.4;
constexpr double a4_height_in = 297.0 / 25.4;

std::string decode_base64(std::string_view text) {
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
    pipe_.close(ignored);
    // Nothing of a print profile is worth a graceful shutdown.
    process_.terminate();
}

asio::awaitable<std::unique_ptr<DevtoolsBrowser>> DevtoolsBrowser::launch(
    const std::string& executable) {
    auto executor = co_await asio::this_coro::executor;
    std::unique_ptr<DevtoolsBrowser> browser(
        new DevtoolsBrowser(executor, TempDir::create("korvu-pdf-")));

    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) < 0) {
        throw Error("cannot create browser pipe: " + std::system_category().message(errno));
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);

    auto argv = browser_command(executable, browser->profile_.path());
    argv.emplace_back("--remote-debugging-pipe");
    browser->process_ =
        ChildProcess::spawn(argv, browser_environment(browser->profile_.path()),
                            {{theirs.get(), browser_reads_fd}, {theirs.get(), browser_writes_fd}});
    theirs.reset();
    boost::system::error_code ec;
    browser->pipe_.assign(asio::local::stream_protocol(), ours.get(), ec);
    if (ec) {
        throw Error("cannot watch browser pipe: " + ec.message());
    }
    ours.release();  // now owned by pipe_

    // Braced temporaries stay out of co_await expressions (GCC 12 miscompiles them).
    json::object blank_page{{"url", "about:blank"}};
    auto target = co_await browser->call("Target.createTarget", std::move(blank_page), true);
    json::object attach{{"targetId", text_of(target, "targetId")}, {"flatten", true}};
    auto attached = co_await browser->call("Target.attachToTarget", std::move(attach), true);
    browser->session_id_ = text_of(attached, "sessionId");
    if (browser->session_id_.empty()) {
        throw Error("browser gave no page session");
    }
    co_await browser->call("Page.enable", json::object{});
    json::object no_scripts{{"value", true}};
    co_await browser->call("Emulation.setScriptExecutionDisabled", std::move(no_scripts));
    json::object every_request{{"patterns", json::array{json::object{{"urlPattern", "*"}}}}};
    co_await browser->call("Fetch.enable", std::move(every_request));
    auto tree = co_await browser->call("Page.getFrameTree", json::object{});
    if (const auto* frame = tree.if_contains("frameTree"); frame && frame->is_object()) {
        if (const auto* f = frame->as_object().if_contains("frame"); f && f->is_object()) {
            browser->frame_id_ = text_of(f->as_object(), "id");
        }
    }
    if (browser->frame_id_.empty()) {
        throw Error("browser gave no page frame");
    }
    co_return browser;
}

asio::awaitable<std::string> DevtoolsBrowser::print(const std::string& html) {
    loaded_ = false;
    json::object content{{"frameId", frame_id_}, {"html", html}};
    co_await call("Page.setDocumentContent", std::move(content));
    while (!loaded_) {
        co_await handle_event(co_await next_message());
    }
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
    auto printed = co_await call("Page.printToPDF", std::move(print_params));
    const auto* data = printed.if_contains("data");
    if (data == nullptr || !data->is_string()) {
        throw Error("browser answered no PDF data");
    }
    co_return decode_base64(data->get_string());
}

asio::awaitable<json::object> DevtoolsBrowser::call(std::string_view method, json::object params,
                                                    bool browser_level) {
    const std::int64_t id = co_await send(method, std::move(params), browser_level);
    for (;;) {
        json::object message = co_await next_message();
        const auto* answer_id = message.if_contains("id");
        if (answer_id == nullptr) {
            co_await handle_event(message);
            continue;
        }
        if (!answer_id->is_int64() || answer_id->as_int64() != id) {
            continue;  // the answer to an event reply we sent without waiting
        }
        if (const auto* error = message.if_contains("error")) {
            std::string text = error->is_object() ? text_of(error->as_object(), "message") : "";
            throw Error("browser refused " + std::string(method) + ": " + text);
        }
        if (auto* result = message.if_contains("result"); result && result->is_object()) {
            co_return std::move(result->as_object());
        }
        co_return json::object{};
    }
}

asio::awaitable<std::int64_t> DevtoolsBrowser::send(std::string_view method, json::object params,
                                                    bool browser_level) {
    const std::int64_t id = ++last_id_;
    json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!browser_level) {
        message["sessionId"] = session_id_;
    }
    std::string text = json::serialize(message);
    text.push_back('\0');
    try {
        co_await asio::async_write(pipe_, asio::buffer(text), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        throw Error("browser pipe closed: " + e.code().message());
    }
    co_return id;
}

asio::awaitable<json::object> DevtoolsBrowser::next_message() {
    std::size_t scanned = 0;
    for (;;) {
        if (std::size_t end = inbox_.find('\0', scanned); end != std::string::npos) {
            boost::system::error_code ec;
            json::value value = json::parse(std::string_view(inbox_.data(), end), ec);
            inbox_.erase(0, end + 1);
            if (ec || !value.is_object()) {
                throw Error("browser sent a message that is not a JSON object");
            }
            co_return std::move(value.as_object());
        }
        scanned = inbox_.size();
        std::array<char, 64 * 1024> chunk;
        std::size_t n = 0;
        try {
            n = co_await pipe_.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            throw Error("browser pipe closed: " + e.code().message());
        }
        inbox_.append(chunk.data(), n);
    }
}

asio::awaitable<void> DevtoolsBrowser::handle_event(const json::object& message) {
    const std::string method = text_of(message, "method");
    if (method == "Page.loadEventFired") {
        loaded_ = true;
    } else if (method == "Fetch.requestPaused") {
        const auto* params = message.if_contains("params");
        if (params == nullptr || !params->is_object()) {
            co_return;
        }
        const auto& p = params->as_object();
        std::string request_id = text_of(p, "requestId");
        std::string url;
        if (const auto* request = p.if_contains("request"); request && request->is_object()) {
            url = text_of(request->as_object(), "url");
        }
        // Documents are self-contained: only data: URLs may load.
        const bool allowed = url.starts_with("data:");
        json::object reply{{"requestId", request_id}};
        if (!allowed) {
            reply["errorReason"] = "BlockedByClient";
        }
        co_await send(allowed ? "Fetch.continueRequest" : "Fetch.failRequest", std::move(reply),
                      false);
    } else if (method == "Inspector.detached" || method == "Target.targetCrashed") {
        throw Error("browser page went away: " + method);
    }
}

}  // namespace korvu::host::pdf
