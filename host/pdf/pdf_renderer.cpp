#include "host/pdf/pdf_renderer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/pdf/devtools_browser.hpp"
#include "host/pdf/document_style.hpp"
#include "host/pdf/one_shot_print.hpp"
#include "host/pdf/page_box.hpp"

namespace korvu::host {
namespace asio = boost::asio;

namespace {
// A channel of capacity one used as an asynchronous lock: sending takes the
// lock (and waits while it is held), receiving releases it.
using Gate = asio::experimental::channel<void(boost::system::error_code)>;
}  // namespace

namespace pdf {

struct RendererState {
    RendererState(asio::any_io_executor executor, PdfRendererOptions opts)
        : strand(asio::make_strand(std::move(executor))),
          options(std::move(opts)),
          gate(strand, 1) {}

    asio::strand<asio::any_io_executor> strand;
    PdfRendererOptions options;
    Gate gate;
    std::unique_ptr<pdf::DevtoolsBrowser> browser;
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

}  // namespace

namespace {

// The document through the kept-alive browser, else through a one-shot run.
asio::awaitable<std::string> print_document(std::shared_ptr<pdf::RendererState> state,
                                            const std::string& document);

// One document, run on the renderer's strand: waits for its turn, then prints
// under the time limit.
asio::awaitable<std::string> render_on_strand(std::shared_ptr<pdf::RendererState> state,
                                              std::string document) {
    co_await state->gate.async_send(boost::system::error_code{}, asio::use_awaitable);
    GateRelease release(state->gate);

    // A failed print ends the wait at once with its own error; only a print
    // still running at the limit becomes a time-out.
    std::string printed;
    try {
        printed = co_await with_timeout(print_document(state, document), state->options.time_limit);
    } catch (const TimeoutError&) {
        // The browser is in an unknown state midway through a document.
        state->browser.reset();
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

asio::awaitable<std::string> PdfRenderer::render(std::string html, std::string stylesheet) {
    std::string document = pdf::with_stylesheet(std::move(html), stylesheet);
    auto state = state_;
    auto strand = state->strand;
    co_return co_await asio::co_spawn(
        strand, render_on_strand(std::move(state), std::move(document)), asio::use_awaitable);
}

namespace {

asio::awaitable<std::string> print_document(std::shared_ptr<pdf::RendererState> state,
                                            const std::string& document) {
    std::string failure;
    try {
        if (state->browser && !state->browser->alive()) {
            state->log.warning("PDF browser " + std::to_string(state->browser->pid()) +
                               " has exited; starting a new one");
            state->browser.reset();
        }
        if (!state->browser) {
            state->browser = co_await pdf::DevtoolsBrowser::launch(state->options.browser);
        }
        co_return co_await state->browser->print(document);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Whatever failed, the kept-alive browser is in an unknown state.
    state->browser.reset();
    if (co_await cancelled()) {
        throw Error("PDF rendering cancelled");
    }
    state->log.warning("PDF browser failed (" + failure +
                       "); printing the document with a one-shot run");
    std::string fallback_failure;
    try {
        co_return co_await pdf::print_one_shot(state->options.browser, document);
    } catch (const std::exception& e) {
        fallback_failure = e.what();
    }
    throw Error("PDF rendering failed: " + failure + "; one-shot run: " + fallback_failure);
}

}  // namespace

}  // namespace korvu::host
