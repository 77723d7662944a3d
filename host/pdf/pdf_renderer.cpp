#include "host/pdf/pdf_renderer.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/pdf/devtools_browser.hpp"
#include "host/pdf/document_style.hpp"
#include "host/pdf/one_shot_print.hpp"
#include "host/pdf/page_box.hpp"
#include "host/pdf/process_groups.hpp"

namespace korvu::host {
namespace asio = boost::asio;

namespace {
// A channel used as an asynchronous semaphore of its capacity: sending takes
// a place (and waits while all are taken), receiving gives one back.
using Gate = asio::experimental::channel<void(boost::system::error_code)>;
}  // namespace

namespace pdf {

// Touched only on `strand`.
struct RendererState {
    RendererState(asio::any_io_executor executor, PdfRendererOptions opts)
        : strand(asio::make_strand(std::move(executor))),
          options(std::move(opts)),
          pages(strand, std::max<std::size_t>(options.pages, 1)),
          launching(strand, 1),
          groups(std::make_shared<pdf::ProcessGroups>()) {}

    ~RendererState() {
        if (browser) {
            browser->close("renderer destroyed");
        }
    }

    asio::strand<asio::any_io_executor> strand;
    PdfRendererOptions options;
    // Documents printing at once.
    Gate pages;
    // One document at a time starts the browser; the others wait for it.
    Gate launching;
    std::shared_ptr<pdf::DevtoolsBrowser> browser;
    // Pages of `browser` that print nothing now.
    std::vector<pdf::BrowserPage> idle_pages;
    // Every browser process group started for this renderer; thread-safe.
    std::shared_ptr<pdf::ProcessGroups> groups;
    Logger log{"korvu.host.pdf"};
};

}  // namespace pdf

namespace {

struct GateRelease {
    explicit GateRelease(Gate& g) : gate(g) {}
    Gate& gate;
    GateRelease(const GateRelease&) = delete;
    GateRelease& operator=(const GateRelease&) = delete;
    ~GateRelease() {
        gate.try_receive([](boost::system::error_code) {});
    }
};

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Stops `browser` when it is still the kept-alive one: the documents still
// printing on it fail over to one-shot runs, the next document starts anew.
void drop_browser(pdf::RendererState& state, std::shared_ptr<pdf::DevtoolsBrowser> browser,
                  const std::string& reason) {
    if (!browser) {
        return;
    }
    if (state.browser == browser) {
        state.browser.reset();
        state.idle_pages.clear();
    }
    browser->close(reason);
}

// The document through the kept-alive browser, else through a one-shot run.
// `used` names the kept-alive browser the document went to.
asio::awaitable<std::string> print_document(std::shared_ptr<pdf::RendererState> state,
                                            const std::string& document,
                                            std::shared_ptr<pdf::DevtoolsBrowser>& used);

// One document, run on the renderer's strand: waits for a page, then prints
// under the time limit.
asio::awaitable<std::string> render_on_strand(std::shared_ptr<pdf::RendererState> state,
                                              std::string document) {
    co_await state->pages.async_send(boost::system::error_code{}, asio::use_awaitable);
    GateRelease release(state->pages);

    // A failed print ends the wait at once with its own error; only a print
    // still running at the limit becomes a time-out.
    std::shared_ptr<pdf::DevtoolsBrowser> used;
    std::string printed;
    try {
        printed =
            co_await with_timeout(print_document(state, document, used), state->options.time_limit);
    } catch (const TimeoutError&) {
        // The browser is in an unknown state midway through a document.
        drop_browser(*state, used, "another document exceeded its time limit");
        throw TimeoutError("PDF rendering exceeded its time limit of " +
                           std::to_string(state->options.time_limit.count()) + " ms");
    }
    co_return pdf::exact_a4_media_boxes(std::move(printed));
}

}  // namespace

PdfRenderer::PdfRenderer(asio::any_io_executor executor, PdfRendererOptions options)
    : state_(std::make_shared<pdf::RendererState>(std::move(executor), std::move(options))) {}

PdfRenderer::~PdfRenderer() = default;

pid_t PdfRenderer::browser_pid() const {
    return state_->browser && state_->browser->alive() ? state_->browser->pid() : -1;
}

void PdfRenderer::kill_browsers() noexcept {
    state_->groups->kill_all();
}

std::function<void()> PdfRenderer::browser_killer() const {
    return [groups = state_->groups] { groups->kill_all(); };
}

asio::awaitable<std::string> PdfRenderer::render(std::string html, std::string stylesheet) {
    std::string document = pdf::with_stylesheet(std::move(html), stylesheet);
    auto state = state_;
    auto strand = state->strand;
    co_return co_await asio::co_spawn(
        strand, render_on_strand(std::move(state), std::move(document)), asio::use_awaitable);
}

namespace {

// The kept-alive browser, started (or started again) when needed.
asio::awaitable<std::shared_ptr<pdf::DevtoolsBrowser>> running_browser(pdf::RendererState& state) {
    co_await state.launching.async_send(boost::system::error_code{}, asio::use_awaitable);
    GateRelease release(state.launching);
    if (state.browser && !state.browser->alive()) {
        state.log.warning("PDF browser " + std::to_string(state.browser->pid()) +
                          " has exited; starting a new one");
        drop_browser(state, state.browser, "browser exited");
    }
    if (!state.browser) {
        auto browser = co_await pdf::DevtoolsBrowser::launch(state.options.browser, state.groups);
        state.browser = browser;
    }
    co_return state.browser;
}

asio::awaitable<std::string> print_document(std::shared_ptr<pdf::RendererState> state,
                                            const std::string& document,
                                            std::shared_ptr<pdf::DevtoolsBrowser>& used) {
    std::string failure;
    try {
        auto browser = co_await running_browser(*state);
        used = browser;
        pdf::BrowserPage page;
        if (!state->idle_pages.empty()) {
            page = std::move(state->idle_pages.back());
            state->idle_pages.pop_back();
        } else {
            page = co_await browser->open_page();
        }
        std::string printed = co_await browser->print(page, document);
        if (state->browser == browser) {
            state->idle_pages.push_back(std::move(page));
        }
        co_return printed;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Whatever failed, the kept-alive browser is in an unknown state.
    drop_browser(*state, used, failure);
    if (co_await cancelled()) {
        throw Error("PDF rendering cancelled");
    }
    state->log.warning("PDF browser failed (" + failure +
                       "); printing the document with a one-shot run");
    std::string fallback_failure;
    try {
        co_return co_await pdf::print_one_shot(state->options.browser, document, state->groups);
    } catch (const std::exception& e) {
        fallback_failure = e.what();
    }
    throw Error("PDF rendering failed: " + failure + "; one-shot run: " + fallback_failure);
}

}  // namespace

}  // namespace korvu::host
