// The renderer against the real headless browser; output checked with the
// poppler tools (pdfinfo, pdftotext).
#include "host/pdf/pdf_renderer.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/errors.hpp"
#include "tests/pdf/sample_png.hpp"

namespace {

namespace asio = boost::asio;
using korvu::host::PdfRenderer;
using korvu::host::PdfRendererOptions;

// Runs the shell command and answers its standard output.
std::string run(const std::string& command) {
    // The unique_ptr closes the pipe with pclose on every return, which also waits for the command
    // to end; a failed popen yields an empty answer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return {};
    }
    std::string out;
    char buffer[4096];
    // fread returns 0 at the end of the output or on error, which ends the loop.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        out.append(buffer, n);
    }
    return out;
}

// A PDF written to a file for the poppler tools.
class PdfFile {
  public:
    // The path joins the process id with a counter shared by every PdfFile, so files within one
    // run and across parallel runs get distinct names.
    explicit PdfFile(const std::string& bytes) {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("korvu-pdf-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                 ".pdf");
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~PdfFile() { std::filesystem::remove(path_); }
    std::string info() const { return run("pdfinfo " + path_.string()); }
    std::string text() const { return run("pdftotext -layout " + path_.string() + " -"); }
    std::string page_size() const {
        std::smatch m;
        std::string i = info();
        // Matches pdfinfo's summary line and answers its "width x height" part, or an empty string
        // when there is none.
        std::regex re(R"(Page size:\s+([0-9.]+ x [0-9.]+) pts)");
        return std::regex_search(i, m, re) ? m[1].str() : "";
    }
    std::vector<std::string> page_sizes() const {
        // With a page range pdfinfo prints one "Page N size:" line per page; 999 is an upper bound
        // on the pages a test prints.
        std::string i = run("pdfinfo -f 1 -l 999 " + path_.string());
        std::vector<std::string> sizes;
        std::regex re(R"(Page\s+\d+ size:\s+([0-9.]+ x [0-9.]+) pts)");
        for (std::sregex_iterator it(i.begin(), i.end(), re), end; it != end; ++it) {
            sizes.push_back((*it)[1].str());
        }
        return sizes;
    }
    // Looks for a row of pdfimages -list whose type column is image and whose width and height
    // columns, after the page and number columns, equal the given pixel sizes.
    bool has_image(int width, int height) const {
        std::string list = run("pdfimages -list " + path_.string());
        std::regex re(R"(\n\s*\d+\s+\d+\s+image\s+)" + std::to_string(width) + R"(\s+)" +
                      std::to_string(height) + R"(\s)");
        return std::regex_search(list, re);
    }
    // Width and height in points of page 1.
    std::pair<double, double> page_points() const {
        std::smatch m;
        std::string i = info();
        // Answers 0 by 0 when no size line is found, which fails any near-A4 check.
        if (!std::regex_search(i, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) {
            return {0, 0};
        }
        return {std::stod(m[1]), std::stod(m[2])};
    }
    int pages() const {
        std::smatch m;
        std::string i = info();
        // Answers 0 when pdfinfo gives no page count.
        return std::regex_search(i, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : 0;
    }

  private:
    std::filesystem::path path_;
};

// Runs one render on a fresh io_context thread pool and answers its result.
std::string render_now(PdfRenderer& renderer, asio::io_context& io, std::string html,
                       std::string css = {}) {
    // co_spawn only queues the coroutine; use_future hands its result, or the exception it ends
    // with, to the future.
    auto future =
        asio::co_spawn(io, renderer.render(std::move(html), std::move(css)), asio::use_future);
    // run() returns once the context runs out of work and then stays stopped, so restart is needed
    // before each further render on the same context.
    io.restart();
    io.run();
    // get rethrows an exception thrown in render, which lets the EXPECT_THROW tests see
    // InvalidArgument or TimeoutError.
    return future.get();
}

// A4 as pdfinfo prints it, for comparing with page_size and page_sizes.
constexpr const char* a4 = "595.28 x 841.89";

// One kept-alive renderer for the tests that need no fresh one: each new
// browser costs a start-up.
struct Shared {
    // Declared before the renderer, so the context is built first and destroyed last.
    asio::io_context io;
    PdfRenderer renderer{io.get_executor()};
};
Shared& shared() {
    // Built on first use and kept for the whole test run, so the SharedRenderer tests and the
    // kept_alive cases all reuse one renderer and its browser.
    static Shared instance;
    return instance;
}

// The kept-alive path and the one-shot path (forced by a browser wrapper that
// refuses to open its DevTools pipe) must behave alike.
enum class Path { kept_alive, one_shot };

// Writes a shell script that exits with status 3 whenever it is given --remote-debugging-pipe and
// otherwise runs chromium-headless-shell with the same arguments, so only the pipe-based start
// fails.
class BrowserWrapper {
  public:
    BrowserWrapper() {
        dir_ = std::filesystem::temp_directory_path() /
               ("korvu-pdf-wrapper-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "browser";
        std::ofstream(path_) << "#!/bin/sh\n"
                                "for a in \"$@\"; do\n"
                                "  [ \"$a\" = --remote-debugging-pipe ] && exit 3\n"
                                "done\n"
                                "exec /usr/bin/chromium-headless-shell \"$@\"\n";
        ::chmod(path_.c_str(), 0700);
    }
    // remove_all takes the directory together with the script in it.
    ~BrowserWrapper() { std::filesystem::remove_all(dir_); }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

class RendererPaths : public ::testing::TestWithParam<Path> {
  protected:
    std::string render(std::string html, std::string css = {}) {
        // The kept-alive case goes through the shared renderer and its context; the one-shot case
        // builds a renderer per call on this fixture's own context and wrapper.
        if (GetParam() == Path::kept_alive) {
            return render_now(shared().renderer, shared().io, std::move(html), std::move(css));
        }
        PdfRendererOptions options;
        options.browser = wrapper_.path();
        PdfRenderer one_shot(io_.get_executor(), options);
        std::string pdf = render_now(one_shot, io_, std::move(html), std::move(css));
        // -1 from browser_pid means the renderer holds no kept-alive browser after the call.
        EXPECT_EQ(one_shot.browser_pid(), -1) << "the wrapper never gives a kept-alive browser";
        return pdf;
    }
    asio::io_context io_;
    BrowserWrapper wrapper_;
};

// The text holds entities and a non-ASCII letter; pdftotext must give them back decoded and
// unchanged, showing the text reached the PDF as text in UTF-8.
TEST_P(RendererPaths, PrintsA4WithoutMarginsAndLiteralText) {
    std::string pdf = render(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body "
        "style=\"margin:0\"><p>FISH &amp; CHIPS &lt;LTD&gt; Ärzte</p>"
        "</body></html>",
        "@page { size: A4; margin: 0; }");
    ASSERT_TRUE(pdf.starts_with("%PDF"));
    PdfFile file(pdf);
    EXPECT_EQ(file.page_size(), a4);
    EXPECT_NE(file.text().find("FISH & CHIPS <LTD> Ärzte"), std::string::npos) << file.text();
}

// Both an inline script and an onerror handler on a broken image would add text to the body if
// scripts ran, so their absence from the extracted text shows neither ran.
TEST_P(RendererPaths, RunsNoScripts) {
    PdfFile file(
        render("<html><body><p>STATIC</p><script>document.body.append('SCRIPT-"
               "RAN')</script><img src=x onerror=\"document.body.append('HANDLER-"
               "RAN')\"></body></html>"));
    const std::string text = file.text();
    EXPECT_NE(text.find("STATIC"), std::string::npos);
    EXPECT_EQ(text.find("SCRIPT-RAN"), std::string::npos);
    EXPECT_EQ(text.find("HANDLER-RAN"), std::string::npos);
}

TEST_P(RendererPaths, MakesNoRequestsButShowsDataImages) {
    // A real listener: any request of the document would connect to it.
    asio::ip::tcp::acceptor listener(io_, {asio::ip::make_address("127.0.0.1"), 0});
    // Non-blocking, so the accept below answers would_block at once when no connection is waiting
    // instead of hanging.
    listener.non_blocking(true);
    const std::string origin =
        "http://127.0.0.1:" + std::to_string(listener.local_endpoint().port());
    // A stylesheet, an image and an iframe on the listener, a file: image, and a 50 mm data:
    // image; only the last may be loaded.
    const std::string html =
        "<html><head><link rel=stylesheet href=\"" + origin +
        "/a.css\"></head><body>"
        "<img src=\"" +
        origin + "/b.png\"><iframe src=\"" + origin +
        "/c\"></iframe>"
        "<img src=\"file:///etc/hostname\">"
        "<img style=\"width:50mm;height:50mm\" src=\"data:image/png;base64,"
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5"
        "ErkJggg==\"><p>DONE</p></body></html>";
    PdfFile file(render(html));
    EXPECT_NE(file.text().find("DONE"), std::string::npos);
    boost::system::error_code ec;
    asio::ip::tcp::socket peer(io_);
    // Any connection the browser opened during the render is queued on the listener and would be
    // accepted here.
    listener.accept(peer, ec);
    EXPECT_EQ(ec, asio::error::would_block) << "the document reached the network";
    // The data: image must appear in the PDF at its own pixel size of 1 by 1.
    EXPECT_TRUE(file.has_image(1, 1)) << "the data: image is drawn";
}

// Runs each RendererPaths test once per path, named kept_alive and one_shot in the listing.
INSTANTIATE_TEST_SUITE_P(Paths, RendererPaths, ::testing::Values(Path::kept_alive, Path::one_shot),
                         [](const auto& p) {
                             return p.param == Path::kept_alive ? "kept_alive" : "one_shot";
                         });

// Gives each test its own context, so renderers made here start with no browser and share nothing
// with the shared one.
class Renderer : public ::testing::Test {
  protected:
    asio::io_context io_;
};

// A5 landscape is 595.28 by 419.53 points, so the first render shows the document's own @page rule
// applies; with the added sheet the same document prints at exact A4.
TEST(SharedRenderer, AddedStyleSheetWinsOverTheDocumentsOwn) {
    const std::string doc =
        "<html><head><style>@page { size: A5 landscape; margin: 20mm }</style></head>"
        "<body><p>x</p></body></html>";
    auto [w, h] = PdfFile(render_now(shared().renderer, shared().io, doc)).page_points();
    EXPECT_NEAR(w, 595.28, 1.0) << "the document's own rule applies without a sheet";
    EXPECT_NEAR(h, 419.53, 1.0);
    EXPECT_EQ(
        PdfFile(render_now(shared().renderer, shared().io, doc, "@page { size: A4; margin: 0 }"))
            .page_size(),
        a4);
}

// 150 paragraphs fill at least two pages; every page must be exactly A4 as pdfinfo reports it, and
// the last line must be present so nothing was cut.
TEST(SharedRenderer, DefaultsToA4AndEveryPageIsExactA4) {
    std::string body;
    for (int i = 0; i < 150; ++i) {
        body += "<p>line " + std::to_string(i) + "</p>";
    }
    PdfFile file(
        render_now(shared().renderer, shared().io, "<html><body>" + body + "</body></html>"));
    ASSERT_GE(file.pages(), 2);
    EXPECT_EQ(file.page_sizes(),
              std::vector<std::string>(static_cast<std::size_t>(file.pages()), a4));
    EXPECT_NE(file.text().find("line 149"), std::string::npos);
}

// A lowercase </style> in the sheet is refused by render as well, and the error reaches the caller
// through the future.
TEST(SharedRenderer, RefusesStyleSheetThatEscapesItsElement) {
    EXPECT_THROW(
        render_now(shared().renderer, shared().io, "<p>x</p>", "</style><script>1</script>"),
        korvu::host::InvalidArgument);
}

// The browser starts on the first render, not at construction, and the second render must reuse
// its pid.
TEST_F(Renderer, KeepsOneBrowserAndRestartsItWhenItDies) {
    PdfRenderer renderer(io_.get_executor());
    EXPECT_EQ(renderer.browser_pid(), -1) << "started lazily";
    render_now(renderer, io_, "<p>one</p>");
    const pid_t first = renderer.browser_pid();
    ASSERT_GT(first, 0);
    render_now(renderer, io_, "<p>two</p>");
    EXPECT_EQ(renderer.browser_pid(), first) << "the browser is kept alive between documents";

    // SIGKILL ends the browser at once; the 200 ms sleep lets it die before the next render, which
    // must still print.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PdfFile file(render_now(renderer, io_, "<p>AFTER-RESTART</p>"));
    EXPECT_NE(file.text().find("AFTER-RESTART"), std::string::npos);
    // After one more render the renderer holds a live browser whose pid differs from the killed
    // one.
    render_now(renderer, io_, "<p>four</p>");
    EXPECT_GT(renderer.browser_pid(), 0);
    EXPECT_NE(renderer.browser_pid(), first);
}

// The environment of a running process, one "NAME=value" entry per item.
std::vector<std::string> environment_of(pid_t pid) {
    // /proc/<pid>/environ holds the environment the process started with, each entry ended by a
    // NUL byte; an unreadable file gives an empty list.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) {
        entries.push_back(entry);
    }
    return entries;
}

TEST_F(Renderer, BrowserGetsNoneOfTheServersSecrets) {
    // Set before the browser starts, as the server's own settings would be.
    ::setenv("REDIS_PASSWORD", "korvu-test-secret", 1);
    ::setenv("PGPASSWORD", "korvu-test-secret", 1);
    // The renderer is built only after both secrets are set, so they are in this process's
    // environment when the browser is launched.
    PdfRenderer renderer(io_.get_executor());
    render_now(renderer, io_, "<p>x</p>");
    const pid_t pid = renderer.browser_pid();
    ASSERT_GT(pid, 0);
    // Read while the browser runs; the secrets are unset right after so later tests do not inherit
    // them.
    const auto env = environment_of(pid);
    ::unsetenv("REDIS_PASSWORD");
    ::unsetenv("PGPASSWORD");
    ASSERT_FALSE(env.empty()) << "cannot read the browser's environment";
    bool has_path = false;
    for (const auto& entry : env) {
        // The prefix checks also catch other REDIS_ and PG settings, and the value check catches
        // the secret under any name.
        EXPECT_FALSE(entry.starts_with("REDIS_") || entry.starts_with("PG")) << entry;
        EXPECT_EQ(entry.find("korvu-test-secret"), std::string::npos) << entry;
        has_path = has_path || entry.starts_with("PATH=");
    }
    // PATH must still be passed, so the filter did not simply empty the environment.
    EXPECT_TRUE(has_path);
}

TEST_F(Renderer, DestructorStopsAndReapsTheBrowser) {
    pid_t pid = -1;
    {
        // The renderer's scope ends at the closing brace, so its destructor runs before the checks
        // below.
        PdfRenderer renderer(io_.get_executor());
        render_now(renderer, io_, "<p>x</p>");
        pid = renderer.browser_pid();
        ASSERT_GT(pid, 0);
    }
    // kill with signal 0 only tests for the process; it fails with ESRCH only once the process has
    // ended and been reaped, as an unreaped zombie still counts.
    EXPECT_EQ(::kill(pid, 0), -1) << "browser still running (or unreaped)";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(Renderer, TimeLimitRaisesTimeoutAndDropsTheBrowser) {
    PdfRendererOptions options;
    // 1 ms is too short for any browser start, so the render must run out of time and throw
    // TimeoutError.
    options.time_limit = std::chrono::milliseconds(1);
    PdfRenderer renderer(io_.get_executor(), options);
    EXPECT_THROW(render_now(renderer, io_, "<p>x</p>"), korvu::host::TimeoutError);
    EXPECT_EQ(renderer.browser_pid(), -1);
}

TEST_F(Renderer, MissingBrowserFailsAtOnceWithItsOwnError) {
    PdfRendererOptions options;
    options.browser = "/nonexistent/browser";
    PdfRenderer renderer(io_.get_executor(), options);
    // Taken before the render to measure how long the failed start took.
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
        render_now(renderer, io_, "<p>x</p>");
        ADD_FAILURE() << "rendered without a browser";
    } catch (const korvu::host::TimeoutError& e) {
        ADD_FAILURE() << "a failed start is reported as a time-out: " << e.what();
    } catch (const korvu::host::Error& e) {
        message = e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(message.find("cannot start /nonexistent/browser"), std::string::npos) << message;
    // Far below the 30 s limit: the failure does not wait for the timer.
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// Four renders share one context run by two threads, the helper and the test thread; each PDF must
// hold its own number and none of the other three.
TEST(SharedRenderer, ConcurrentDocumentsFromSeveralThreadsStayApart) {
    auto& io = shared().io;
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(asio::co_spawn(
            io, shared().renderer.render("<p>DOCUMENT-" + std::to_string(i) + "</p>"),
            asio::use_future));
    }
    io.restart();
    std::thread helper([&io] { io.run(); });
    io.run();
    helper.join();
    for (int i = 0; i < 4; ++i) {
        PdfFile file(results[static_cast<std::size_t>(i)].get());
        const std::string text = file.text();
        EXPECT_NE(text.find("DOCUMENT-" + std::to_string(i)), std::string::npos) << text;
        for (int j = 0; j < 4; ++j) {
            if (j != i) {
                EXPECT_EQ(text.find("DOCUMENT-" + std::to_string(j)), std::string::npos);
            }
        }
    }
}

// Outcomes of documents printed at once on one renderer.
struct Batch {
    // One future per document in the order start queued them, so index i holds document i.
    std::vector<std::future<std::string>> results;

    // Only queues the renders; the caller must restart and run the context for them to progress.
    void start(asio::io_context& io, PdfRenderer& renderer, int count) {
        for (int i = 0; i < count; ++i) {
            results.push_back(
                asio::co_spawn(io, renderer.render(numbered_document(i)), asio::use_future));
        }
    }

    // A few pages of text, so that printing takes a while.
    static std::string numbered_document(int i) {
        // 300 paragraphs between START and END markers, so a document that was cut short or mixed
        // with another shows it.
        std::string html = "<html><body><p>DOCUMENT-" + std::to_string(i) + "-START</p>";
        for (int line = 0; line < 300; ++line) {
            html += "<p>line " + std::to_string(line) + " of a survey record</p>";
        }
        return html + "<p>DOCUMENT-" + std::to_string(i) + "-END</p></body></html>";
    }

    // Each document gave its own text and nothing of the others'.
    static void expect_own_text(const std::string& pdf, int i, int count) {
        PdfFile file(pdf);
        const std::string text = file.text();
        EXPECT_NE(text.find("DOCUMENT-" + std::to_string(i) + "-START"), std::string::npos);
        EXPECT_NE(text.find("DOCUMENT-" + std::to_string(i) + "-END"), std::string::npos);
        for (int j = 0; j < count; ++j) {
            if (j != i) {
                // The trailing hyphen keeps DOCUMENT-1- from matching inside DOCUMENT-10-START
                // when ten documents run.
                EXPECT_EQ(text.find("DOCUMENT-" + std::to_string(j) + "-"), std::string::npos)
                    << "document " << i << " holds document " << j;
            }
        }
        EXPECT_EQ(file.page_sizes().front(), a4);
    }
};

TEST_F(Renderer, SeveralPagesPrintAtOnceFromSeveralThreads) {
    PdfRendererOptions options;
    // Ten documents on a renderer with options.pages set to 4, run on the test thread and three
    // more.
    options.pages = 4;
    PdfRenderer renderer(io_.get_executor(), options);
    constexpr int count = 10;
    Batch batch;
    batch.start(io_, renderer, count);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this] { io_.run(); });
    }
    io_.run();
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < count; ++i) {
        Batch::expect_own_text(batch.results[static_cast<std::size_t>(i)].get(), i, count);
    }
    // The pid is read after the batch and again after one more render, and must stay the same.
    const pid_t pid = renderer.browser_pid();
    EXPECT_GT(pid, 0) << "the pages live in the one kept-alive browser";
    render_now(renderer, io_, "<p>again</p>");
    EXPECT_EQ(renderer.browser_pid(), pid) << "no document fell back to a one-shot run";
}

// Starts `count` documents, does `act` with the browser's pid `delay` after
// it runs, and runs the loop (one thread: the pid is read between the renderer's
// steps) until every document has ended.
// Every process below `root`, children first found by their parent in /proc.
std::vector<pid_t> descendants_of(pid_t root) {
    // A breadth-first walk: found grows as children turn up, and each entry is matched against
    // every process in /proc. Example: root 100 with child 101 and grandchild 102 gives found 100,
    // 101, 102 and the answer 101, 102.
    std::vector<pid_t> found{root};
    for (std::size_t at = 0; at < found.size(); ++at) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Skips /proc entries whose names are not all digits, such as self.
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The command name in stat sits in parentheses and may hold spaces or brackets, so
            // parsing starts after the last closing one, where the state and then the parent pid
            // follow.
            const auto close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == found[at]) {
                found.push_back(static_cast<pid_t>(std::stoi(name)));
            }
        }
    }
    // The root itself is not one of its descendants.
    found.erase(found.begin());
    return found;
}

void disturb_batch(asio::io_context& io, PdfRenderer& renderer, Batch& batch, int count,
                   std::chrono::milliseconds delay, const std::function<void(pid_t)>& act) {
    // Queues the documents first, so the disturber below runs alongside their renders on the same
    // one-thread loop.
    batch.start(io, renderer, count);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(io);
            // Polls every 5 ms, at most 2000 times or about 10 s, until the renderer has started
            // its browser.
            for (int i = 0; i < 2000 && renderer.browser_pid() <= 0; ++i) {
                tick.expires_after(std::chrono::milliseconds(5));
                co_await tick.async_wait(asio::use_awaitable);
            }
            // Then waits delay more, so act hits the browser while the documents are on it.
            tick.expires_after(delay);
            co_await tick.async_wait(asio::use_awaitable);
            const pid_t pid = renderer.browser_pid();
            EXPECT_GT(pid, 0) << "the browser never ran";
            if (pid > 0) {
                act(pid);
            }
        },
        asio::detached);
    // Runs until the documents and the disturber have all ended.
    io.restart();
    io.run();
}

TEST_F(Renderer, BrowserCrashDuringConcurrentPrintsFailsThemOverAndTheNextPrintWorks) {
    PdfRendererOptions options;
    options.pages = 4;
    PdfRenderer renderer(io_.get_executor(), options);
    // The warm-up render starts the browser whose pid is compared with the one after the crash.
    render_now(renderer, io_, "<p>warm</p>");
    const pid_t first = renderer.browser_pid();
    constexpr int count = 4;
    Batch batch;
    // Killed while the documents are on their pages.
    disturb_batch(io_, renderer, batch, count, std::chrono::milliseconds(150),
                  [](pid_t pid) { ::kill(pid, SIGKILL); });
    // Every document ends: printed by a one-shot run, or with an error.
    for (int i = 0; i < count; ++i) {
        try {
            // A document either printed its own text or failed with an Error that is not a
            // TimeoutError; dynamic_cast answers null for any other Error.
            Batch::expect_own_text(batch.results[static_cast<std::size_t>(i)].get(), i, count);
        } catch (const korvu::host::Error& e) {
            EXPECT_EQ(dynamic_cast<const korvu::host::TimeoutError*>(&e), nullptr) << e.what();
        }
    }
    // The next print must work, and in a browser other than the killed one.
    PdfFile file(render_now(renderer, io_, "<p>AFTER-CRASH</p>"));
    EXPECT_NE(file.text().find("AFTER-CRASH"), std::string::npos);
    EXPECT_GT(renderer.browser_pid(), 0);
    EXPECT_NE(renderer.browser_pid(), first);
}

TEST_F(Renderer, TimeOutDuringConcurrentPrintsEndsEveryDocumentAndTheNextPrintWorks) {
    PdfRendererOptions options;
    options.pages = 4;
    // A 3 s limit bounds how long the stopped browser can hold up each document.
    options.time_limit = std::chrono::seconds(3);
    PdfRenderer renderer(io_.get_executor(), options);
    pid_t stopped = -1;
    constexpr int count = 4;
    Batch batch;
    const auto start = std::chrono::steady_clock::now();
    // A stopped browser answers nothing: the documents on it run into their
    // time limit; the first one to do so stops the browser under the others.
    // The browser command may be a launcher script that runs the browser as its
    // child: stop the whole family, and let the children go again at the end.
    std::vector<pid_t> children;
    // Delay 0 stops the browser as soon as it runs; its descendants are looked up after it is
    // stopped and stopped in turn.
    disturb_batch(io_, renderer, batch, count, std::chrono::milliseconds(0), [&](pid_t pid) {
        stopped = pid;
        ::kill(pid, SIGSTOP);
        children = descendants_of(pid);
        for (const pid_t child : children) {
            ::kill(child, SIGSTOP);
        }
    });
    // Counts documents that ran into the limit; the others must have printed their own text, as
    // any other error would escape the loop.
    int timeouts = 0;
    for (int i = 0; i < count; ++i) {
        try {
            Batch::expect_own_text(batch.results[static_cast<std::size_t>(i)].get(), i, count);
        } catch (const korvu::host::TimeoutError&) {
            ++timeouts;
        }
    }
    EXPECT_GE(timeouts, 1);
    // Each document waits at most its own limit (plus a one-shot run's start).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // kill with signal 0 failing shows the stopped browser was killed and reaped, not just left
    // stopped.
    EXPECT_EQ(::kill(stopped, 0), -1) << "the stopped browser was left behind";
    PdfFile file(render_now(renderer, io_, "<p>AFTER-TIMEOUT</p>"));
    EXPECT_NE(file.text().find("AFTER-TIMEOUT"), std::string::npos);
    EXPECT_NE(renderer.browser_pid(), stopped);
    // These processes were stopped by the test, not by the renderer, so the test resumes them.
    for (const pid_t child : children) {
        ::kill(child, SIGCONT);  // their pipe is closed: they end by themselves
    }
}

TEST_F(Renderer, EventLoopKeepsTurningWhileADocumentIsPrinted) {
    PdfRenderer renderer(io_.get_executor());
    // A large document: a 2000 x 2000 image in a data URI, as the plans carry.
    const std::string pixels = sample_png::base64(sample_png::framed_png(2000, 2000));
    // Only checks that the data URI is large.
    ASSERT_GT(pixels.size(), 10000u);
    const std::string html =
        "<html><body><img style=\"width:190mm;height:160mm\" "
        "src=\"data:image/png;base64," +
        pixels + "\"><p>BIG</p></body></html>";

    // Largest time between two ticks of the 5 ms timer below while the render runs.
    std::chrono::steady_clock::duration longest_gap{};
    bool done = false;
    // The ticker and the render share io_ on one thread, so a render step that blocked would delay
    // the next tick by as long as it blocked.
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(io_);
            auto last = std::chrono::steady_clock::now();
            while (!done) {
                tick.expires_after(std::chrono::milliseconds(5));
                co_await tick.async_wait(asio::use_awaitable);
                auto now = std::chrono::steady_clock::now();
                longest_gap = std::max(longest_gap, now - last);
                last = now;
            }
        },
        asio::detached);
    std::string pdf;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            pdf = co_await renderer.render(html);
            // Setting done lets the ticker leave its loop after its next tick, so io_.run returns
            // once both coroutines end.
            done = true;
        },
        asio::detached);
    io_.run();
    EXPECT_NE(PdfFile(pdf).text().find("BIG"), std::string::npos);
    // Launch plus printing take several hundred milliseconds; a renderer that
    // blocked the loop would leave a gap of that size.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count(), 250);
}

}  // namespace
