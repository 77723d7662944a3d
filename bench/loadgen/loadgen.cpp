// korvu-loadgen: a small closed-loop HTTP/1.1 load generator for loopback
// benchmarks.
//
// Each of --connections workers sends one request at a time over a kept-alive
// connection and records the latency from the first byte written to the last
// byte of the answer read. The server limits requests per client address, so
// with --per-source N a worker binds its connection to a fresh loopback source
// address (127.1.0.1, 127.1.0.2, ...), sends at most N requests on it, closes it
// and moves on to the next address: no address is ever used for more than N
// requests in a run, while the total rate is that of all workers together.
// With --per-source 0 every connection comes from the kernel's default
// address and is kept for the whole run.
//
// Targets come from a file, one request target (path and query) per line.
// --order cycle walks the list again and again until --duration or
// --requests ends the run; --order once sends every target exactly once.
//
// Output: one JSON object on stdout with the request count, status counts,
// errors, elapsed time, rate and latency percentiles in milliseconds.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Settings for one run, filled by parse_options and then copied into Run, where every worker reads
// them; a field keeps its default here unless its flag is given.
struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string method = "GET";
    std::string targets_file;
    int connections = 64;
    int threads = 2;
    double duration_s = 15.0;
    // Upper bound on the request indices Run::take hands out; it is checked together with the
    // deadline, so whichever limit is reached first ends the run.
    std::uint64_t max_requests = 10'000'000;
    int per_source = 0;               // requests per source address; 0: default address, kept
    std::uint32_t source_offset = 0;  // first source address index of this run
    // Set by --order once: take then stops after requests.size() indices, so each target is sent
    // at most once, or fewer times if the deadline or max_requests comes first.
    bool once = false;
    std::string label;
};

// Reports every bad argument and an unreadable targets file; exits with 2, which differs from the
// 1 that main returns when requests failed.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "korvu-loadgen: " << problem << "\n"
              << "usage: korvu-loadgen --targets FILE [--port N] [--host A] [--method GET|POST]\n"
                 "         [--connections N] [--threads N] [--duration S] [--requests N]\n"
                 "         [--order cycle|once] [--per-source N] [--source-offset N] [--label T]\n";
    std::exit(2);
}

// The whole text must parse as T. For example, "--port 70000" overflows uint16_t and "8000x"
// leaves characters after the number, so both end in usage.
template <class T>
T number(std::string_view name, std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        usage("bad value for " + std::string(name) + ": " + std::string(text));
    }
    return value;
}

// Flags come in strict "--name value" pairs, and each iteration consumes two argv entries. A flag
// given as the last argument is reported as missing its value, and a repeated flag keeps its last
// value.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            usage("missing value after " + std::string(arg));
        }
        const std::string_view value = argv[++i];
        if (arg == "--host") {
            o.host = value;
        } else if (arg == "--port") {
            o.port = number<std::uint16_t>(arg, value);
        } else if (arg == "--method") {
            o.method = value;
        } else if (arg == "--targets") {
            o.targets_file = value;
        } else if (arg == "--connections") {
            o.connections = number<int>(arg, value);
        } else if (arg == "--threads") {
            o.threads = number<int>(arg, value);
        } else if (arg == "--duration") {
            o.duration_s = number<double>(arg, value);
        } else if (arg == "--requests") {
            o.max_requests = number<std::uint64_t>(arg, value);
        } else if (arg == "--per-source") {
            o.per_source = number<int>(arg, value);
        } else if (arg == "--source-offset") {
            o.source_offset = number<std::uint32_t>(arg, value);
        } else if (arg == "--order") {
            if (value != "cycle" && value != "once") {
                usage("--order is cycle or once");
            }
            o.once = value == "once";
        } else if (arg == "--label") {
            o.label = value;
        } else {
            usage("unknown option " + std::string(arg));
        }
    }
    if (o.targets_file.empty()) {
        usage("--targets is required");
    }
    // per_source may be 0, which means the default address, but it may not be negative. The
    // duration must be above zero because in cycle mode only the deadline or max_requests ends the
    // run.
    if (o.connections < 1 || o.threads < 1 || o.duration_s <= 0 || o.per_source < 0) {
        usage("connections, threads and duration must be positive");
    }
    // Workers are dealt out as c % threads, so capping the thread count gives every thread at
    // least one worker. For example, --connections 3 --threads 8 runs 3 threads.
    o.threads = std::min(o.threads, o.connections);
    return o;
}

// Only lines starting with '/' become targets, and they are used verbatim; blank lines and any
// other lines are skipped without notice.
std::vector<std::string> read_targets(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        usage("cannot read " + path);
    }
    std::vector<std::string> targets;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '/') {
            targets.push_back(line);
        }
    }
    if (targets.empty()) {
        usage(path + " holds no request target (lines starting with /)");
    }
    return targets;
}

// Source address number `n` (0-based) as 127.1.0.1, 127.1.0.2, ...: host part
// 1..254 in each /24, so no network or broadcast-looking address is used.
asio::ip::address_v4 source_address(std::uint32_t n) {
    const std::uint32_t third_and_second = n / 254;
    const std::uint32_t last = n % 254 + 1;
    const std::uint32_t third = third_and_second % 256;
    const std::uint32_t second = 1 + (third_and_second / 256) % 254;
    return asio::ip::address_v4((127u << 24) | (second << 16) | (third << 8) | last);
}

// State shared by all workers: what to send next and when to stop.
struct Run {
    Options options;
    std::vector<std::string> requests;  // complete request texts
    // Set by main after the workers are spawned but before any io_context runs, so no worker reads
    // it before it holds the real deadline.
    Clock::time_point deadline;
    // A shared counter that take advances; relaxed ordering is enough because it only hands out
    // distinct numbers and guards no other data.
    std::atomic<std::uint64_t> next{0};
    // Shared by all workers, so no two connections in a run are bound to the same source address.
    std::atomic<std::uint32_t> next_source{0};

    // The same stop test as take, but it claims no index; the connect-failure path uses it to
    // decide whether to try again.
    bool over() const {
        return Clock::now() >= deadline ||
               next.load(std::memory_order_relaxed) >= options.max_requests ||
               (options.once && next.load(std::memory_order_relaxed) >= requests.size());
    }

    // The index of the next request to send, or nothing when the run is over.
    std::optional<std::size_t> take() {
        // Checking the deadline before fetch_add means that no index is consumed once time is up.
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        const std::uint64_t n = next.fetch_add(1, std::memory_order_relaxed);
        // Example with 10 targets: in once mode, n = 0..9 each send one target and n = 10 and
        // above end the worker. In cycle mode, n = 23 sends target 3.
        if (n >= options.max_requests || (options.once && n >= requests.size())) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(n % requests.size());
    }
};

// What one thread's workers recorded.
struct Tally {
    // Microseconds for each completed request. A uint32 holds up to about 71 minutes, far beyond
    // one answer.
    std::vector<std::uint32_t> latencies_us;
    // A std::map, so main merges and prints the statuses in ascending order.
    std::map<int, std::uint64_t> statuses;
    std::uint64_t errors = 0;
    std::uint64_t bytes = 0;
    // Counts successful connects, including each reconnect after a close, a per-source quota or an
    // error.
    std::uint64_t connects = 0;
    std::string first_error;

    // Counts every failure but keeps only the first message, so the output shows one example
    // however many errors occur.
    void error(const std::string& what) {
        ++errors;
        if (first_error.empty()) {
            first_error = what;
        }
    }
};

// keep_alive starts true. It is cleared by a non-1.1 status line, by "Connection: close", or by a
// body read to the end of the stream.
struct Answer {
    int status = 0;
    std::size_t body_bytes = 0;
    bool keep_alive = true;
};

// A number inside an answer; a malformed one fails that request, not the run.
template <class T>
T answer_number(std::string_view what, std::string_view text) {
    // Throws instead of calling usage, so the worker's catch records one error and drops only that
    // connection.
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        throw std::runtime_error("malformed " + std::string(what) + " in answer");
    }
    return value;
}

// Lowercases only the line, so name must already be lowercase, as every caller passes it. For
// example, "Content-Length: 12" matches "content-length:".
bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

// Header values may follow the colon after blanks, and lines split on "\r\n" can still end in
// stray '\r' or spaces, so both are stripped before comparing or parsing.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Reads one answer: status line and headers, then a Content-Length body (or,
// without one, the body up to the end of the connection). `buffer` keeps bytes
// read past the answer. Chunked bodies are not expected from the servers
// measured here and count as an error.
asio::awaitable<Answer> read_answer(tcp::socket& socket, std::string& buffer, bool head_only) {
    std::size_t header_end = std::string::npos;
    char chunk[16384];
    // Bytes left over from the previous answer on this connection are searched first. The 1 MiB
    // cap stops a server that never ends its headers from growing the buffer without bound.
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        buffer.append(chunk, n);
        if (buffer.size() > 1024 * 1024) {
            throw std::runtime_error("header section too long");
        }
    }
    Answer answer;
    std::string_view head(buffer.data(), header_end);
    const std::size_t first_eol = head.find("\r\n");
    const std::string_view status_line = head.substr(0, first_eol);
    // "HTTP/1.1 200" is 12 characters, and the status digits sit at offsets 9 to 11. For example,
    // "HTTP/1.1 404 Not Found" gives 404.
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/") {
        throw std::runtime_error("not an HTTP answer");
    }
    answer.status = answer_number<int>("status", status_line.substr(9, 3));
    // An HTTP/1.1 answer keeps the connection unless a Connection header says close; any other
    // version is treated as closing.
    answer.keep_alive = status_line.substr(0, 8) == "HTTP/1.1";
    std::optional<std::size_t> length;
    // Headers start after the status line's CRLF; without one, pos equals head.size() and the
    // header loop is skipped.
    std::size_t pos = first_eol == std::string_view::npos ? head.size() : first_eol + 2;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        if (eol == std::string_view::npos) {
            eol = head.size();
        }
        const std::string_view line = head.substr(pos, eol - pos);
        if (iequals_prefix(line, "content-length:")) {
            // 15 is the length of "content-length:"; in the same way, 11 below is the length of
            // "connection:".
            length = answer_number<std::size_t>("content-length", trim(line.substr(15)));
        } else if (iequals_prefix(line, "transfer-encoding:")) {
            // Any Transfer-Encoding header is rejected, whatever its value.
            throw std::runtime_error("chunked answer");
        } else if (iequals_prefix(line, "connection:")) {
            const std::string_view value = trim(line.substr(11));
            // Only the exact values "close" and "Close" end keep-alive; any other value, such as
            // "keep-alive", leaves the connection open.
            answer.keep_alive = !(value == "close" || value == "Close");
        }
        pos = eol + 2;
    }
    // Removes the headers and the blank line, so buffer starts at the first body byte.
    buffer.erase(0, header_end + 4);
    // HEAD answers and 1xx, 204 and 304 answers carry no body even when a Content-Length is
    // present, so waiting for one would stall.
    const bool no_body =
        head_only || answer.status == 204 || answer.status == 304 || answer.status / 100 == 1;
    if (no_body) {
        co_return answer;
    }
    if (length) {
        // Example: with length 100 and 40 body bytes already buffered, this reads until at least
        // 100 bytes are held, then erases exactly 100. Any extra bytes stay for the next answer.
        while (buffer.size() < *length) {
            const std::size_t n =
                co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
            buffer.append(chunk, n);
        }
        answer.body_bytes = *length;
        buffer.erase(0, *length);
    } else {
        // Without a length, the body runs to the end of the connection. Any read error, end of
        // stream included, ends it, and the connection cannot carry another request.
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = co_await socket.async_read_some(
                asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                break;
            }
            buffer.append(chunk, n);
        }
        answer.body_bytes = buffer.size();
        buffer.clear();
        answer.keep_alive = false;
    }
    co_return answer;
}

// Each pass of the outer loop opens one connection, binding a fresh loopback source with port 0
// when per_source is set. The inner loop then sends one request at a time until take returns
// nothing, the quota is used up, the server closes, or an error occurs.
asio::awaitable<void> worker(Run& run, Tally& tally) {
    auto executor = co_await asio::this_coro::executor;
    const Options& o = run.options;
    const tcp::endpoint server(asio::ip::make_address(o.host), o.port);
    const bool head_only = o.method == "HEAD";
    for (;;) {
        tcp::socket socket(executor);
        try {
            socket.open(tcp::v4());
            socket.set_option(tcp::no_delay(true));
            if (o.per_source > 0) {
                // source_offset lets separate runs start at different addresses. For example,
                // offset 1000 first binds source_address(1000) = 127.1.3.239.
                const std::uint32_t n = o.source_offset + run.next_source.fetch_add(1);
                socket.bind(tcp::endpoint(source_address(n), 0));
            }
            co_await socket.async_connect(server, asio::use_awaitable);
            ++tally.connects;
        } catch (const std::exception& e) {
            tally.error(std::string("connect: ") + e.what());
            // A failed connect claims no index, so this check is the only way out of the retry
            // loop.
            if (run.over()) {
                co_return;
            }
            continue;
        }
        std::string buffer;
        int sent_here = 0;
        for (;;) {
            // Checked before take, so a connection that has used its quota claims no index it
            // would never send.
            if (o.per_source > 0 && sent_here >= o.per_source) {
                break;
            }
            const std::optional<std::size_t> index = run.take();
            if (!index) {
                co_return;
            }
            const std::string& request = run.requests[*index];
            // The clock starts before the write, so latency covers sending the request and reading
            // the whole answer.
            const auto start = Clock::now();
            try {
                co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
                const Answer answer = co_await read_answer(socket, buffer, head_only);
                const auto took =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                // Only completed answers are recorded; failed requests appear in errors, not in
                // requests or the percentiles.
                tally.latencies_us.push_back(static_cast<std::uint32_t>(took.count()));
                ++tally.statuses[answer.status];
                tally.bytes += answer.body_bytes;
                ++sent_here;
                if (!answer.keep_alive) {
                    break;
                }
            } catch (const std::exception& e) {
                // After an error the buffer may hold part of an answer, so the connection is
                // abandoned rather than reused.
                tally.error(e.what());
                break;
            }
        }
        // Errors are ignored because the peer may already have closed its side.
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

// Takes the nearest rank on the sorted samples. With 11 samples, p 0.5 gives 5*1+0.5 = 5.5,
// truncated to index 5, the middle one. With 101 samples, p 0.99 gives 99.5, truncated to index
// 99.
double percentile_ms(const std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(rank, sorted.size() - 1)]) / 1000.0;
}

// Time spent in requests, all connections together.
double sum_ms(const std::vector<std::uint32_t>& latencies) {
    // Summed in uint64 because the total of many uint32 latencies can exceed the 32-bit range.
    std::uint64_t total = 0;
    for (const std::uint32_t us : latencies) {
        total += us;
    }
    return static_cast<double>(total) / 1000.0;
}

std::string json_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    Run run;
    run.options = options;
    for (const std::string& target : read_targets(options.targets_file)) {
        // Every request text is built once here, so workers only write prebuilt bytes.
        // Content-Length 0 lets a POST go out with an empty body.
        run.requests.push_back(options.method + " " + target + " HTTP/1.1\r\nHost: " +
                               options.host + ":" + std::to_string(options.port) +
                               "\r\nUser-Agent: korvu-loadgen\r\nAccept: */*\r\n"
                               "Content-Length: 0\r\n\r\n");
    }

    std::vector<Tally> tallies(static_cast<std::size_t>(options.threads));
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int t = 0; t < options.threads; ++t) {
        // The concurrency hint is 1 because exactly one thread runs each io_context.
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    // Workers are dealt round-robin, so each writes only to its own thread's Tally and needs no
    // lock. For example, 5 connections on 2 threads puts 3 workers on context 0 and 2 on context
    // 1.
    for (int c = 0; c < options.connections; ++c) {
        const auto t = static_cast<std::size_t>(c % options.threads);
        asio::co_spawn(*contexts[t], worker(run, tallies[t]), asio::detached);
    }

    const auto start = Clock::now();
    run.deadline = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.duration_s));
    std::vector<std::thread> threads;
    for (auto& context : contexts) {
        // run() returns once every worker on that context has finished.
        threads.emplace_back([&context] { context->run(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Measured after the join, so elapsed includes the time the last answers took after the
    // deadline.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::uint32_t> latencies;
    std::map<int, std::uint64_t> statuses;
    std::uint64_t errors = 0, bytes = 0, connects = 0;
    std::string first_error;
    for (const Tally& tally : tallies) {
        latencies.insert(latencies.end(), tally.latencies_us.begin(), tally.latencies_us.end());
        for (const auto& [status, count] : tally.statuses) {
            statuses[status] += count;
        }
        errors += tally.errors;
        bytes += tally.bytes;
        connects += tally.connects;
        // first_error comes from the lowest-numbered thread that had one, not from the earliest
        // error in time.
        if (first_error.empty()) {
            first_error = tally.first_error;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    std::uint64_t ok = 0;
    std::string status_json;
    for (const auto& [status, count] : statuses) {
        // ok counts only 2xx answers. Other statuses still count as requests and appear under
        // statuses, but not under errors.
        if (status / 100 == 2) {
            ok += count;
        }
        status_json += (status_json.empty() ? "" : ", ") + std::string("\"") +
                       std::to_string(status) + "\": " + std::to_string(count);
    }
    std::printf(
        "{\"label\": \"%s\", \"requests\": %zu, \"ok\": %llu, \"errors\": %llu, "
        "\"connects\": %llu, \"statuses\": {%s}, \"elapsed_s\": %.3f, \"rps\": %.1f, "
        "\"bytes\": %llu, \"p50_ms\": %.3f, \"p90_ms\": %.3f, \"p99_ms\": %.3f, "
        "\"max_ms\": %.3f, \"sum_ms\": %.1f, \"first_error\": \"%s\"}\n",
        json_escape(options.label).c_str(), latencies.size(), static_cast<unsigned long long>(ok),
        static_cast<unsigned long long>(errors), static_cast<unsigned long long>(connects),
        status_json.c_str(), elapsed, static_cast<double>(latencies.size()) / elapsed,
        static_cast<unsigned long long>(bytes), percentile_ms(latencies, 0.50),
        percentile_ms(latencies, 0.90), percentile_ms(latencies, 0.99),
        latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1000.0, sum_ms(latencies),
        json_escape(first_error).c_str());
    // Exit status 1 means at least one connect, transport or parse error; error statuses from the
    // server alone still give 0.
    return errors == 0 ? 0 : 1;
}
