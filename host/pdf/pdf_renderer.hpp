#pragma once
// HTML to PDF through a kept-alive headless browser. The browser runs as a
// child process driven over its DevTools pipe with asynchronous I/O, so a
// document never blocks the event loop; up to `pages` documents are printed at
// once, each on its own page of the one browser and under its own time limit.
// A browser that dies is started again for the next document; when the pipe
// path fails for a document (also when another document's time-out or a crash
// stops the browser under it), that document is printed by a one-shot browser
// run instead.
//
// Safe to call from several threads at once: the browser state lives on the
// renderer's own strand.
//
// Documents are printed with scripts disabled and with every request that is
// not a data: URL refused: images and fonts must travel inside the HTML.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvu::host {

namespace pdf {
struct RendererState;
}

struct PdfRendererOptions {
    std::string browser = "/usr/bin/chromium-headless-shell";
    // Limit for one document, from the start of its printing to its last byte
    // (waiting behind other documents does not count).
    std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
    // Documents printed at once (pages of the browser); the others wait their
    // turn. The server takes KORVU_PLANS_RENDER_PAGES.
    std::size_t pages = 1;
};

// One renderer serves the whole process; it must be destroyed before the
// io_context whose executor it was given. The browser starts with the first
// document.
class PdfRenderer {
  public:
    explicit PdfRenderer(boost::asio::any_io_executor executor, PdfRendererOptions options = {});
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer&) = delete;
    PdfRenderer& operator=(const PdfRenderer&) = delete;

    // Answers the PDF bytes of `html`, with `stylesheet` added as its last
    // style sheet (an @page rule there sets the page size and margins; without
    // one the page is A4 without margins). Throws TimeoutError when the time
    // limit passes, host::Error when both the kept-alive and the one-shot
    // browser fail, InvalidArgument for a style sheet containing "</style".
    boost::asio::awaitable<std::string> render(std::string html, std::string stylesheet = {});

    // Process id of the kept-alive browser, or -1 when none is running. For
    // diagnostics; read it while no document is in progress.
    pid_t browser_pid() const;

    // Kills every browser the renderer has running (the kept-alive one and
    // one-shot runs) and removes their profile folders, from any thread and
    // without the event loop: for a process about to exit without waiting for
    // its documents.
    void kill_browsers() noexcept;

    // kill_browsers() as a function that stays valid after the renderer is
    // gone (it then kills what is left of its browsers): for a signal that may
    // come at any point of the process's teardown.
    std::function<void()> browser_killer() const;

  private:
    // Shared with the documents in progress, which keep it alive.
    std::shared_ptr<pdf::RendererState> state_;
};

}  // namespace korvu::host
