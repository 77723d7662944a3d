/*
 * Prints one document with a browser started just for it in its command-line print mode, keeping
 * the document, the output and the profile in one temporary directory that is removed on return.
 * The document first gets a locked-down policy, since this path intercepts no requests. The
 * coroutine waits until the child's pidfd becomes readable and then reaps the child. It accepts
 * the result only with exit status 0 and an output that starts with "%PDF".
 */
#include "host/pdf/one_shot_print.hpp"

#include <sys/wait.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/core/errors.hpp"
#include "host/pdf/browser_command.hpp"
#include "host/pdf/child_process.hpp"
#include "host/pdf/document_style.hpp"

namespace korvu::host::pdf {
namespace asio = boost::asio;

namespace {

// A failed open or write leaves the stream failed, so the flush() check reports either.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) {
        throw Error("cannot write " + path.string());
    }
}

// A missing output file gives an empty string, which the caller's "%PDF" check rejects.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

asio::awaitable<std::string> print_one_shot(const std::string& executable, const std::string& html,
                                            std::shared_ptr<ProcessGroups> groups) {
    // Declared before the process, so on any exit the child is stopped before its directory is
    // removed.
    TempDir work = TempDir::create("korvu-pdf-once-", groups);
    const std::filesystem::path dir = work.path();
    const auto document = dir / "document.html";
    const auto output = dir / "document.pdf";
    write_file(document, with_locked_down_policy(html));
    // The profile directory must exist before the browser starts;
    // std::filesystem::create_directory throws on failure.
    std::filesystem::create_directory(dir / "profile");

    auto argv = browser_command(executable, (dir / "profile").string());
    argv.emplace_back("--no-pdf-header-footer");
    argv.emplace_back("--print-to-pdf=" + output.string());
    argv.emplace_back("file://" + document.string());

    ChildProcess process = ChildProcess::spawn(
        argv, browser_environment((dir / "profile").string()), {}, std::move(groups));
    // The pidfd is handed to the stream_descriptor, which closes it.
    asio::posix::stream_descriptor exit_watch(co_await asio::this_coro::executor,
                                              process.exit_notifier().release());
    try {
        // Readable once the child exits; the wait has no time limit of its own.
        co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                       asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        throw Error("waiting for the browser failed: " + e.code().message());
    }
    // The child has exited already, so this only reaps it and records its wait status.
    process.terminate(std::chrono::milliseconds(0));
    const int status = process.wait_status().value_or(-1);
    std::string pdf = read_file(output);
    // A zero exit status is not enough: the file must also start with the PDF signature "%PDF".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !pdf.starts_with("%PDF")) {
        throw Error("browser could not print the document (exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    co_return pdf;
}

}  // namespace korvu::host::pdf
