// korvu-server as a process: it starts and serves its API description with
// neither PostgreSQL nor Redis reachable, stops cleanly on SIGTERM, and keeps
// its connections within its open-file limit.
#include <gtest/gtest.h>

#ifdef KORVU_SERVER_BIN

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "tests/http/socket_client.hpp"

extern char** environ;

namespace {

using korvu::host::testing::Client;
using namespace std::chrono_literals;

// Open-file limits to start the server with.
struct DescriptorLimits {
    unsigned soft;
    unsigned hard;
};

// The server process, its standard output and error read through one pipe;
// killed when the test ends early.
class ServerProcess {
  public:
    explicit ServerProcess(std::vector<std::string> env_overrides,
                           std::optional<DescriptorLimits> limits = std::nullopt) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        out_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        for (auto& override_text : env_overrides) {
            env.push_back(std::move(override_text));  // later entries win in getenv
        }
        // getenv takes the first match: put the overrides first.
        std::rotate(env.begin(), env.end() - static_cast<long>(env_overrides.size()), env.end());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string bin = KORVU_SERVER_BIN;
        std::vector<std::string> args{bin};
        if (limits) {
            // The shell sets the limits and becomes the server (soft first:
            // the hard limit may not fall below it).
            args = {"/bin/sh", "-c",
                    "ulimit -S -n " + std::to_string(limits->soft) + " && ulimit -H -n " +
                        std::to_string(limits->hard) + " && exec \"$0\"",
                    bin};
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + bin);
        }
    }

    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // Reads standard output until a line matches `pattern` or `limit` passes.
    std::optional<std::smatch> wait_for_line(const std::regex& pattern,
                                             std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto newline = output_.find('\n', scanned_);
            if (newline != std::string::npos) {
                lines_.push_back(output_.substr(scanned_, newline - scanned_));
                scanned_ = newline + 1;
                std::smatch match;
                if (std::regex_search(lines_.back(), match, pattern)) {
                    return match;
                }
                continue;
            }
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char chunk[512];
                const auto n = read(out_, chunk, sizeof chunk);
                if (n <= 0) {
                    return std::nullopt;
                }
                output_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return std::nullopt;
    }

    // Reads what the server writes for `period`, then counts the lines read
    // so far that match `pattern`.
    std::size_t count_lines(const std::regex& pattern, std::chrono::milliseconds period) {
        wait_for_line(std::regex("(?!)"), period);  // matches nothing: reads the whole period
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const std::string& line) { return std::regex_search(line, pattern); }));
    }

    // Sends SIGTERM and waits for the exit status (-1 when it does not end in time).
    int terminate_and_wait(std::chrono::milliseconds limit) {
        kill(pid_, SIGTERM);
        return wait_exit(limit);
    }

    // Waits for the exit status (-1 when it does not end in time).
    int wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20 * 1000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;
    std::vector<std::string> lines_;
};

TEST(ServerStartup, ServesApiDescriptionWithoutDatabaseOrRedis) {
    // Port 1 on loopback: nothing listens there.
    ServerProcess server({"KORVU_HOST=127.0.0.1", "KORVU_PORT=0", "PGHOST=127.0.0.1", "PGPORT=1",
                          "REDIS_HOST=127.0.0.1", "REDIS_PORT=1"});
    const auto listening =
        server.wait_for_line(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"), 20s);
    ASSERT_TRUE(listening.has_value()) << "the server did not report its port";
    const auto port = static_cast<std::uint16_t>(std::stoi((*listening)[1].str()));

    Client client(port);
    const auto answer = client.get("/openapi.json");
    ASSERT_EQ(answer.status, 200);
    const auto doc = boost::json::parse(answer.body);
    EXPECT_TRUE(doc.at("openapi").as_string().starts_with("3."));
    // The mounted modules' routes are described, with their descriptions.
    const auto& paths = doc.at("paths").as_object();
    ASSERT_TRUE(paths.contains("/gis/health/"));
    EXPECT_EQ(paths.at("/gis/health/").at("get").at("description"),
              boost::json::value("Health check endpoint for monitoring."));
    EXPECT_TRUE(paths.contains("/gis/{layer_name}/{z}/{x}/{y}.pbf"));
    // A route that needs neither service answers on the same connection.
    EXPECT_EQ(client.get("/gis/layers/").status, 200);

    EXPECT_EQ(server.terminate_and_wait(15s), 0);
}

TEST(ServerStartup, BadPortSettingStopsStartup) {
    ServerProcess server({"KORVU_PORT=eighty"});
    EXPECT_EQ(server.wait_exit(10s), 1);
}

TEST(ServerStartup, BadConnectionCapStopsStartup) {
    for (const char* setting : {"KORVU_MAX_CONNECTIONS=0", "KORVU_MAX_CONNECTIONS=lots",
                                "KORVU_MAX_CONNECTIONS=-5", "KORVU_MAX_CONNECTIONS=10k"}) {
        ServerProcess server({setting});
        EXPECT_EQ(server.wait_exit(10s), 1) << setting;
        EXPECT_EQ(
            server.count_lines(std::regex("KORVU_MAX_CONNECTIONS must be a whole number of at "
                                          "least 1"),
                               5s),  // ends early, at the end of the output
            1u)
            << setting;
    }
}

// Neither PostgreSQL nor Redis reachable (nothing listens on port 1).
std::vector<std::string> unreachable_services(std::vector<std::string> more = {}) {
    std::vector<std::string> env{"KORVU_HOST=127.0.0.1", "KORVU_PORT=0",
                                 "PGHOST=127.0.0.1",     "PGPORT=1",
                                 "REDIS_HOST=127.0.0.1", "REDIS_PORT=1"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

std::uint16_t listening_port(ServerProcess& server) {
    const auto listening =
        server.wait_for_line(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"), 20s);
    if (!listening) {
        ADD_FAILURE() << "the server did not report its port";
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi((*listening)[1].str()));
}

// The health check's status on a new connection, retried for a few seconds
// while the server is still full.
int health_once_admitted(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
        try {
            return Client(port).get("/gis/health/").status;
        } catch (const boost::system::system_error&) {
            if (std::chrono::steady_clock::now() > deadline) {
                return 0;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
}

TEST(ServerStartup, OpenFileLimitSetsTheConnectionCap) {
    // The soft limit is raised to the hard one (64); half of that is kept for
    // the pools and the renderer.
    ServerProcess server(unreachable_services(), DescriptorLimits{32, 64});
    const auto port = listening_port(server);
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<Client>> clients;
    int served = 0;
    int closed = 0;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        try {
            EXPECT_EQ(clients.back()->get("/gis/layers/").status, 200);
            ++served;
        } catch (const boost::system::system_error&) {
            ++closed;
        }
    }
    EXPECT_EQ(served, 32);
    EXPECT_EQ(closed, 8);

    clients.clear();
    EXPECT_EQ(health_once_admitted(port), 200);
    EXPECT_EQ(server.count_lines(std::regex("Serving at most 32 connections at once \\(open-file "
                                            "limit 64\\)"),
                                 200ms),
              1u);
    EXPECT_EQ(server.count_lines(std::regex("Connection limit of 32 reached"), 0ms), 1u);
    EXPECT_EQ(server.count_lines(std::regex("Accept failed"), 0ms), 0u);
    EXPECT_EQ(server.terminate_and_wait(15s), 0);
}

TEST(ServerStartup, RunningOutOfDescriptorsLogsOnceAndRecovers) {
    // A cap above what the descriptors allow: accepting fails for want of one.
    ServerProcess server(unreachable_services({"KORVU_MAX_CONNECTIONS=1000"}),
                         DescriptorLimits{64, 64});
    const auto port = listening_port(server);
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.count_lines(std::regex("KORVU_MAX_CONNECTIONS=1000 is more than"), 0ms), 1u);

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Client>(port));  // queued by the kernel past the limit
    }
    // Retries go on while the descriptors are used up; one line tells of them.
    EXPECT_EQ(server.count_lines(std::regex("Accept failed: Too many open files"), 1s), 1u);

    idle.clear();
    EXPECT_EQ(health_once_admitted(port), 200);
    EXPECT_EQ(server.count_lines(std::regex("Accept failed"), 200ms), 1u);
    EXPECT_EQ(server.terminate_and_wait(15s), 0);
}

}  // namespace

#endif
