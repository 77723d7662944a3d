#pragma once
// A redis-server of a test's own on a free loopback port, for faults that must
// not touch the shared test server: pausing it (SIGSTOP) as a frozen server,
// requiring a password. Killed and reaped by the destructor; it also dies with
// the test process. For tests only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvu::testing {

class PrivateRedisServer {
  public:
    // `extra` are further redis-server options, e.g. {"--requirepass", "pw"}.
    // `port` 0 picks a free one.
    explicit PrivateRedisServer(std::vector<std::string> extra = {}, int port = 0)
        : port_(port != 0 ? port : free_port()) {
        const std::string binary = find_binary();
        std::vector<std::string> args{binary,
                                      "--port",
                                      std::to_string(port_),
                                      "--bind",
                                      "127.0.0.1",
                                      "--save",
                                      "",
                                      "--appendonly",
                                      "no",
                                      "--daemonize",
                                      "no",
                                      "--logfile",
                                      "",
                                      "--dir",
                                      "/tmp"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("cannot start redis-server");
        }
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Its log and start-up banner are of no use here.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        wait_until_answering();
    }

    ~PrivateRedisServer() {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    PrivateRedisServer(const PrivateRedisServer&) = delete;
    PrivateRedisServer& operator=(const PrivateRedisServer&) = delete;

    int port() const noexcept { return port_; }
    // Stops the process: connections are still accepted by the kernel, nothing answers.
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }

    // A loopback port that nothing listened on a moment ago.
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

  private:
    static std::string find_binary() {
        std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
        for (std::string dir; std::getline(path, dir, ':');) {
            const auto candidate = std::filesystem::path(dir) / "redis-server";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
        throw std::runtime_error("redis-server not found on PATH");
    }

    // Any reply to PING ("+PONG", or "-NOAUTH" with a password) means it listens.
    void wait_until_answering() const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < give_up) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            char first = 0;
            const bool answered =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, "PING\r\n", 6, MSG_NOSIGNAL) == 6 && ::recv(fd, &first, 1, 0) == 1;
            ::close(fd);
            if (answered) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
    }

    int port_;
    pid_t pid_ = -1;
};

}  // namespace korvu::testing
