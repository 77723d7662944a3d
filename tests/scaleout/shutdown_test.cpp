// korvu-server stopped by signals while its requests wait on a PostgreSQL that
// has stopped answering (a frozen relay between them): the first SIGTERM ends
// the process within the shutdown grace, cutting the waiting requests off and
// taking the PDF browser and its profile folder with it; a second signal ends
// it at once. A second signal also ends a teardown that waits for a drawing
// worker which never returns.
#include <gtest/gtest.h>

#ifdef KORVU_SERVER_BIN

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "tests/scaleout/frozen_threads.hpp"
#include "tests/scaleout/loopback_client.hpp"
#include "tests/scaleout/server_process.hpp"
#include "tests/support/freezable_relay.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using korvu::testing::FreezableRelay;
using korvu::testing::FrozenThreads;
using korvu::testing::loopback_request;
using korvu::testing::ServerProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kGrace = 2s;
// Tiles of the demo city at z14 (7.49E 9.06N): misses after the cache is emptied.
constexpr const char* kTiles[] = {"/gis/plots/14/8533/7778.pbf", "/gis/roads/14/8534/7778.pbf",
                                  "/gis/beacons/14/8533/7779.pbf"};
constexpr const char* kPlans[] = {"/plans/1/site-plan.pdf", "/plans/2/site-plan.pdf",
                                  "/plans/3/site-plan.pdf"};

struct ProcessInfo {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

// From /proc/<pid>/stat; none once the process is gone.
std::optional<ProcessInfo> process_info(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) {
        return std::nullopt;
    }
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    ProcessInfo info;
    rest >> info.state >> info.parent >> info.group;
    return info;
}

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// The processes of the browser the server started: its children's process
// groups (the renderer starts each browser as a group of its own).
std::vector<pid_t> browser_processes(pid_t server) {
    std::vector<pid_t> groups;
    for (const pid_t pid : all_pids()) {
        if (const auto info = process_info(pid); info && info->parent == server) {
            groups.push_back(pid);
        }
    }
    std::vector<pid_t> members;
    for (const pid_t pid : all_pids()) {
        const auto info = process_info(pid);
        if (info && info->state != 'Z' &&
            std::find(groups.begin(), groups.end(), info->group) != groups.end()) {
            members.push_back(pid);
        }
    }
    return members;
}

// True once none of `pids` runs any more (zombies waiting for a reaper count
// as ended), within a short while.
bool all_ended(const std::vector<pid_t>& pids) {
    for (const auto deadline = Clock::now() + 3s; Clock::now() < deadline;) {
        bool running = false;
        for (const pid_t pid : pids) {
            const auto info = process_info(pid);
            running = running || (info && info->state != 'Z');
        }
        if (!running) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A korvu-server in a folder of its own, which is also its temporary folder.
class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("PGHOST") != nullptr && std::getenv("PGPORT") != nullptr &&
                    std::getenv("REDIS_PORT") != nullptr)
            << "needs the PG* and REDIS_* settings of scripts/services";
        char pattern[] = "/tmp/korvu-shutdown.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_dir_ = pattern;
        std::filesystem::create_directory(temp_dir());
    }

    void start(std::vector<std::string> overrides) {
        overrides.insert(overrides.end(),
                         {"KORVU_HOST=127.0.0.1", "KORVU_PORT=0", "TMPDIR=" + temp_dir().string()});
        server_ = std::make_unique<ServerProcess>(KORVU_SERVER_BIN, work_dir_,
                                                  work_dir_ / "server.log", overrides);
        port_ = server_->wait_until_listening(60s);
    }

    void TearDown() override {
        if (HasFailure() && server_) {
            std::cerr << "--- korvu-server log ---\n" << server_->log_text();
        }
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(work_dir_, ignored);
    }

    std::filesystem::path temp_dir() const { return work_dir_ / "tmp"; }

    // What the server's browsers left in its temporary folder.
    std::vector<std::string> profile_folders() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) {
            if (const std::string name = entry.path().filename(); name.starts_with("korvu-pdf")) {
                found.push_back(name);
            }
        }
        return found;
    }

    // A plan document: the browser starts and is kept, with its profile
    // folder. Answers the browser's processes.
    std::vector<pid_t> browser_after_a_plan() {
        const auto plan = loopback_request(port_, "127.0.0.1", http::verb::get, kPlans[0]);
        EXPECT_EQ(plan.result_int(), 200) << plan.body();
        EXPECT_EQ(profile_folders().size(), 1U) << "the browser's profile is not in TMPDIR";
        auto browser = browser_processes(server_->pid());
        EXPECT_FALSE(browser.empty()) << "no browser runs after a plan document";
        return browser;
    }

    std::unique_ptr<ServerProcess> server_;
    std::filesystem::path work_dir_;
    std::uint16_t port_ = 0;
};

class StopWithFrozenDatabase : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        relay_ = std::make_unique<FreezableRelay>();  // in front of PGHOST:PGPORT
        start({"KORVU_THREADS=2", "KORVU_SHUTDOWN_GRACE=" + std::to_string(kGrace.count()),
               "PGHOST=127.0.0.1", "PGPORT=" + std::to_string(relay_->port()), "REDIS_DB=12"});
    }

    void TearDown() override {
        ServerFixture::TearDown();
        relay_.reset();
    }

    // A plan document while the database answers, then the database freezes
    // under three plan documents and three tile misses. Answers the browser's
    // processes.
    std::vector<pid_t> requests_waiting_on_frozen_database() {
        auto browser = browser_after_a_plan();
        const auto emptied =
            loopback_request(port_, "127.0.0.1", http::verb::post, "/gis/cache/invalidate/all");
        EXPECT_EQ(emptied.result_int(), 200) << emptied.body();

        relay_->freeze_for(60s);
        for (const char* target : kPlans) {
            send_and_wait(target);
        }
        for (const char* target : kTiles) {
            send_and_wait(target);
        }
        // Let every request reach its database read.
        std::this_thread::sleep_for(1s);
        return browser;
    }

    void send_and_wait(const std::string& target) {
        auto& socket = waiting_.emplace_back(std::make_unique<tcp::socket>(io_));
        socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        asio::write(*socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    }

    // True when every waiting client sees its connection end (answered or not).
    bool waiting_clients_released() {
        for (auto& socket : waiting_) {
            char byte;
            boost::system::error_code ec;
            while (!ec) {
                socket->read_some(asio::buffer(&byte, 1), ec);
            }
            if (ec != asio::error::eof && ec != asio::error::connection_reset) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<FreezableRelay> relay_;
    asio::io_context io_;
    std::vector<std::unique_ptr<tcp::socket>> waiting_;
};

TEST_F(StopWithFrozenDatabase, SigtermEndsWithinTheGraceCuttingRequestsOff) {
    const auto browser = requests_waiting_on_frozen_database();
    server_->signal(SIGTERM);
    const auto status = server_->wait_for_exit(kGrace + 2s);
    ASSERT_TRUE(status.has_value())
        << "still running " << (kGrace + 2s).count() << " s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(waiting_clients_released());
    EXPECT_TRUE(all_ended(browser)) << "the browser outlived the server";
    EXPECT_TRUE(profile_folders().empty()) << "left behind: " << profile_folders().front();
    const std::string log = server_->log_text();
    EXPECT_NE(log.find("Stopping: no new connections"), std::string::npos) << log;
    EXPECT_NE(log.find("ran out: cutting off 6 request(s) in flight"), std::string::npos) << log;
}

TEST_F(StopWithFrozenDatabase, SecondSignalEndsAtOnce) {
    const auto browser = requests_waiting_on_frozen_database();
    server_->signal(SIGTERM);
    std::this_thread::sleep_for(200ms);
    server_->signal(SIGINT);
    const auto status = server_->wait_for_exit(1s);
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the second signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT)
        << "wait status " << *status;
    EXPECT_TRUE(all_ended(browser)) << "the browser outlived the server";
    EXPECT_TRUE(profile_folders().empty()) << "left behind: " << profile_folders().front();
}

// One event loop thread and one drawing worker: besides them the server runs
// only its signal listener.
class TeardownWaitingOnADrawingWorker : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        start({"KORVU_THREADS=1", "KORVU_PLANS_DRAWING_WORKERS=1", "REDIS_DB=12"});
    }

    // The server's threads but the main one (the event loop) and the signal
    // listener, which is found waiting for signals.
    std::vector<pid_t> drawing_workers() const {
        const pid_t pid = server_->pid();
        for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
            std::vector<pid_t> others;
            bool listener_seen = false;
            for (const pid_t tid : korvu::testing::threads_of(pid)) {
                const bool listener = korvu::testing::waiting_in(pid, tid) == SYS_rt_sigtimedwait;
                listener_seen = listener_seen || listener;
                if (tid != pid && !listener) {
                    others.push_back(tid);
                }
            }
            if (listener_seen) {
                return others;
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
};

TEST_F(TeardownWaitingOnADrawingWorker, SecondSignalEndsIt) {
    const auto browser = browser_after_a_plan();
    const auto workers = drawing_workers();
    ASSERT_EQ(workers.size(), 1U) << "expected one drawing worker besides the loop and listener";
    // The teardown joins the drawing worker, which now never returns.
    FrozenThreads frozen(workers);

    server_->signal(SIGTERM);
    ASSERT_FALSE(server_->wait_for_exit(1s).has_value())
        << "the teardown did not wait for the drawing worker";
    ASSERT_NE(server_->log_text().find("Stopping: no new connections"), std::string::npos);

    server_->signal(SIGINT);
    std::optional<int> status;
    for (const auto deadline = Clock::now() + 1s; !status && Clock::now() < deadline;) {
        frozen.collect_ended();
        status = server_->wait_for_exit(10ms);
    }
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the second signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT)
        << "wait status " << *status;
    EXPECT_TRUE(all_ended(browser)) << "the browser outlived the server";
    EXPECT_TRUE(profile_folders().empty()) << "left behind: " << profile_folders().front();
}

}  // namespace

#endif  // KORVU_SERVER_BIN
