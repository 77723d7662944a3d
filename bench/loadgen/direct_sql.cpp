// korvu-direct-sql: runs the tile routes' statements straight through libpq,
// as the reference the routes are measured against.
//
// --tiles: for each line "layer z x y" it builds the statement the XYZ route
// runs (generate_mvt_sql, :named parameters turned into $n), binds the tile's
// EPSG:3857 bounds as float8 like the server's sessions do, and asks for the
// binary result.
// --boxes: for each line "minx miny maxx maxy srid" the bounding-box route's
// conversion to EPSG:3857 (bbox_transform_sql), its values bound as the
// server's sessions bind them (encode_params), binary result.
// --connections threads each hold one warm connection (PG* environment) and
// take the next statement from a shared counter, so the concurrency matches
// the load generator's. Each statement runs once, or with --duration S the
// list is cycled for S seconds after one unmeasured statement per connection
// (a steady rate, as on the server's warm pool). Prints one JSON object like
// korvu-loadgen's.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/routers/bbox_tile_sql.hpp"
#include "api/routers/tile_sql.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/pg_connection.hpp"

namespace {

namespace host = korvu::host;
namespace tessera = korvu::tessera;
using Clock = std::chrono::steady_clock;

constexpr Oid float8 = 701;

struct Statement {
    std::string sql;                  // with $1..$n
    std::vector<std::string> values;  // bound values in $-order, text form
    std::vector<Oid> types;           // their types (0: the server infers it)
};

struct ConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "korvu-direct-sql: " << problem << "\n";
    std::exit(2);
}

std::string real_text(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::to_string(value);
}

std::vector<Statement> read_tiles(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail("cannot read " + path);
    }
    std::vector<Statement> tiles;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string layer;
        int z = 0, x = 0, y = 0;
        if (!(fields >> layer >> z >> x >> y)) {
            continue;
        }
        const host::ParsedStatement parsed =
            host::parse_named_parameters(tessera::generate_mvt_sql(layer, z).sql);
        const boost::json::object bbox = host::xyz_to_bbox_web_mercator(z, x, y);
        Statement tile{parsed.sql, {}, {}};
        for (const std::string& name : parsed.names) {
            // :min_x -> "minx" and so on.
            std::string key = name;
            key.erase(std::remove(key.begin(), key.end(), '_'), key.end());
            tile.values.push_back(real_text(bbox.at(key).as_double()));
            tile.types.push_back(float8);
        }
        tiles.push_back(std::move(tile));
    }
    if (tiles.empty()) {
        fail(path + " holds no tile lines (layer z x y)");
    }
    return tiles;
}

std::vector<Statement> read_boxes(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail("cannot read " + path);
    }
    const host::ParsedStatement parsed = host::parse_named_parameters(tessera::bbox_transform_sql);
    std::vector<Statement> boxes;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        double minx = 0, miny = 0, maxx = 0, maxy = 0;
        std::int64_t srid = 0;
        if (!(fields >> minx >> miny >> maxx >> maxy >> srid)) {
            continue;
        }
        // The route's own parameters, with the types its query gives them.
        const host::Params params = {
            {"x1", minx}, {"y1", miny}, {"x2", maxx}, {"y2", maxy}, {"input_srid", srid}};
        host::EncodedParams encoded = host::encode_params(parsed.names, params);
        boxes.push_back({parsed.sql, std::move(encoded.storage), std::move(encoded.types)});
    }
    if (boxes.empty()) {
        fail(path + " holds no box lines (minx miny maxx maxy srid)");
    }
    return boxes;
}

ConnPtr connect_warm() {
    ConnPtr conn(PQconnectdb(""));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        fail(std::string("connect: ") + PQerrorMessage(conn.get()));
    }
    // A new backend pays for its first PostGIS call; the server's pool is warm.
    ResultPtr warm(PQexec(conn.get(), "SELECT postgis_version()"));
    return conn;
}

struct Tally {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t bytes = 0;
    std::uint64_t empty = 0;
    std::uint64_t errors = 0;
    std::string first_error;
};

ResultPtr exec(PGconn* conn, const Statement& statement) {
    std::vector<const char*> values;
    for (const std::string& v : statement.values) {
        values.push_back(v.c_str());
    }
    return ResultPtr(PQexecParams(conn, statement.sql.c_str(), static_cast<int>(values.size()),
                                  statement.types.data(), values.data(), nullptr, nullptr, 1));
}

// Each statement once, or the list over and over until `until`.
void run_statements(PGconn* conn, const std::vector<Statement>& statements,
                    std::optional<Clock::time_point> until, std::atomic<std::size_t>& next,
                    Tally& tally) {
    for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (!until && index >= statements.size()) {
            return;
        }
        const auto start = Clock::now();
        ResultPtr result = exec(conn, statements[index % statements.size()]);
        const auto end = Clock::now();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
        if (until && end > *until) {
            return;  // past the end: not counted
        }
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            ++tally.errors;
            if (tally.first_error.empty()) {
                tally.first_error = PQresultErrorMessage(result.get());
            }
            continue;
        }
        tally.latencies_us.push_back(static_cast<std::uint32_t>(took.count()));
        const int length = PQntuples(result.get()) > 0 ? PQgetlength(result.get(), 0, 0) : 0;
        tally.bytes += static_cast<std::uint64_t>(length);
        tally.empty += length == 0 ? 1 : 0;
    }
}

double percentile_ms(const std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(rank, sorted.size() - 1)]) / 1000.0;
}

// Time spent in statements, all connections together.
double sum_ms(const std::vector<std::uint32_t>& latencies) {
    std::uint64_t total = 0;
    for (const std::uint32_t us : latencies) {
        total += us;
    }
    return static_cast<double>(total) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tiles_file, boxes_file, label;
    int connections = 8;
    double duration_s = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--tiles") {
            tiles_file = argv[i + 1];
        } else if (arg == "--boxes") {
            boxes_file = argv[i + 1];
        } else if (arg == "--duration") {
            duration_s = std::atof(argv[i + 1]);
        } else if (arg == "--connections") {
            connections = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--label") {
            label = argv[i + 1];
        } else {
            fail("unknown option " + arg);
        }
    }
    if (tiles_file.empty() == boxes_file.empty()) {
        fail(
            "usage: korvu-direct-sql --tiles FILE | --boxes FILE [--connections N] "
            "[--duration S] [--label T]");
    }
    const std::vector<Statement> statements =
        tiles_file.empty() ? read_boxes(boxes_file) : read_tiles(tiles_file);

    std::vector<ConnPtr> conns;
    for (int c = 0; c < connections; ++c) {
        conns.push_back(connect_warm());
        if (duration_s > 0) {
            ResultPtr warm = exec(conns.back().get(), statements[0]);
        }
    }
    std::vector<Tally> tallies(conns.size());
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::optional<Clock::time_point> until;
    if (duration_s > 0) {
        until = start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(duration_s));
    }
    {
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < conns.size(); ++c) {
            threads.emplace_back(
                [&, c] { run_statements(conns[c].get(), statements, until, next, tallies[c]); });
        }
    }
    // A timed run counts the statements that ended within its window.
    const double elapsed =
        std::chrono::duration<double>(until.value_or(Clock::now()) - start).count();

    Tally total;
    for (const Tally& t : tallies) {
        total.latencies_us.insert(total.latencies_us.end(), t.latencies_us.begin(),
                                  t.latencies_us.end());
        total.bytes += t.bytes;
        total.empty += t.empty;
        total.errors += t.errors;
        if (total.first_error.empty()) {
            total.first_error = t.first_error;
        }
    }
    std::sort(total.latencies_us.begin(), total.latencies_us.end());
    std::string first_error = total.first_error;
    std::replace_if(
        first_error.begin(), first_error.end(),
        [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }, ' ');
    std::printf(
        "{\"label\": \"%s\", \"requests\": %zu, \"empty\": %llu, \"errors\": %llu, "
        "\"elapsed_s\": %.3f, \"rps\": %.1f, \"bytes\": %llu, \"p50_ms\": %.3f, "
        "\"p90_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f, \"sum_ms\": %.1f, "
        "\"first_error\": \"%s\"}\n",
        label.c_str(), total.latencies_us.size(), static_cast<unsigned long long>(total.empty),
        static_cast<unsigned long long>(total.errors), elapsed,
        static_cast<double>(total.latencies_us.size()) / elapsed,
        static_cast<unsigned long long>(total.bytes), percentile_ms(total.latencies_us, 0.50),
        percentile_ms(total.latencies_us, 0.90), percentile_ms(total.latencies_us, 0.99),
        total.latencies_us.empty() ? 0.0 : static_cast<double>(total.latencies_us.back()) / 1000.0,
        sum_ms(total.latencies_us), first_error.c_str());
    return total.errors == 0 ? 0 : 1;
}
