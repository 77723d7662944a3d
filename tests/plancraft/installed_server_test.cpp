// korvu-server run from an installed tree: `cmake --install` into a temporary
// prefix, the server started from there, a site plan fetched over HTTP. The
// installed template carries a marker, so the document shows which template
// was used.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/services/plancraft_module.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
using testing::command_output;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so failure
// messages still print when a log was never written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A non-empty setting is returned as given, only lexically normalised, so 'elsewhere/../other/'
// becomes '<prefix>/other/' with its trailing slash kept and neither folder created; with no
// setting, an executable in installed/bin gives installed/share/korvu, while one in build/app, or
// none at all, gives the checkout.
TEST(ProjectRoot, SettingThenInstalledTreeThenCheckout) {
    const fs::path prefix = fs::temp_directory_path() / ("korvu_root_" + std::to_string(getpid()));
    // Only the installed tree gets share/korvu/templates; the checkout path is never created and
    // serves only as the value to fall back on.
    fs::create_directories(prefix / "installed/bin");
    fs::create_directories(prefix / "installed/share/korvu/templates");
    fs::create_directories(prefix / "build/app");
    const fs::path checkout = "/src/korvu/api";
    struct Case {
        std::string setting;
        fs::path executable;
        fs::path expected;
    };
    const Case cases[] = {
        {"", prefix / "installed/bin/korvu-server", prefix / "installed/share/korvu"},
        {"", prefix / "build/app/korvu-server", checkout},
        {"", fs::path(), checkout},
        {(prefix / "elsewhere").string(), prefix / "installed/bin/korvu-server",
         prefix / "elsewhere"},
        {(prefix / "elsewhere/../other/").string(), prefix / "build/app/korvu-server",
         prefix / "other/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(locate_project_root(c.setting, c.executable, checkout), c.expected)
            << "setting '" << c.setting << "', executable " << c.executable;
    }
    fs::remove_all(prefix);
}

// The installed server as a child process on a port of its own choosing.
class InstalledServer {
  public:
    // Starts prefix/bin/korvu-server with standard output on a pipe that port() reads, standard
    // error in the log file and the prefix as working directory.
    InstalledServer(const fs::path& prefix, const fs::path& log) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a copy
        // on descriptor 1, which does not carry the flag, so only that copy survives exec.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        stdout_ = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Away from the checkout, whose .env must not count.
        posix_spawn_file_actions_addchdir_np(&actions, prefix.c_str());
        const std::string exe = (prefix / "bin/korvu-server").string();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        // The test's own settings (PG*, REDIS_*), a port of the server's choosing.
        std::vector<std::string> env{"KORVU_HOST=127.0.0.1", "KORVU_PORT=0",
                                     "PGDATABASE=korvu_test"};
        // Copies the test's environment except every KORVU_* entry and PGDATABASE, so a
        // KORVU_PORT=8000 in the test's shell cannot override the three settings above.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("KORVU_") && !text.starts_with("PGDATABASE=")) {
                env.emplace_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + exe);
        }
    }
    // Asks the server to stop, waits up to 200 polls of 50 ms (10 s), then kills it and reaps it
    // so no zombie is left.
    ~InstalledServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                ::usleep(50'000);
            }
            // If the loop already reaped the child, this waitpid returns -1 rather than 0, so
            // SIGKILL goes only to a server still running.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        ::close(stdout_);
    }
    InstalledServer(const InstalledServer&) = delete;
    InstalledServer& operator=(const InstalledServer&) = delete;

    // The port from the "listening on" line; 0 when none came in time.
    int port(std::chrono::seconds limit) {
        // Output is kept across reads, so a 'listening on' line split between two reads still
        // matches.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watch{stdout_, POLLIN, 0};
            if (::poll(&watch, 1, 200) <= 0) {
                continue;
            }
            char buf[512];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            // 0 is end of file, which comes only once the child has exited; a read error ends the
            // wait too.
            if (n <= 0) {
                return 0;  // the server has gone
            }
            seen.append(buf, static_cast<std::size_t>(n));
            std::smatch m;
            if (std::regex_search(seen, m, listening)) {
                return std::stoi(m[1]);
            }
        }
        return 0;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// Installs the build tree into a temporary prefix, appends a marker to the installed site plan
// template and fetches plot 1's site plan from the installed server; the marker in the PDF text
// shows the server read its templates from the prefix, not the checkout.
TEST(InstalledTree, ServesDocumentsWithItsOwnTemplates) {
    // The suite's binary lies in <build>/tests/plancraft/.
    const fs::path build =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    // Three parents up from the running binary must be the build directory, or the install below
    // would take the wrong tree.
    ASSERT_TRUE(fs::exists(build / "CMakeCache.txt")) << build;
    const fs::path prefix =
        fs::temp_directory_path() / ("korvu_install_" + std::to_string(getpid()));
    fs::remove_all(prefix);
    const std::string install = "cmake --install '" + build.string() + "' --prefix '" +
                                prefix.string() + "' > '" + prefix.string() + ".log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_file(prefix.string() + ".log");
    fs::remove(prefix.string() + ".log");
    ASSERT_TRUE(fs::exists(prefix / "bin/korvu-server"));
    const fs::path template_file = prefix / "share/korvu/templates/siteplan.html";
    ASSERT_TRUE(fs::exists(template_file));
    ASSERT_TRUE(fs::exists(prefix / "share/korvu/templates/deedplan.html"));

    std::string html = read_file(template_file);
    const auto body_end = html.rfind("</body>");
    ASSERT_NE(body_end, std::string::npos);
    html.insert(body_end, "<p>INSTALLED TEMPLATE 7Q</p>");
    std::ofstream(template_file, std::ios::binary | std::ios::trunc) << html;

    {
        // The server lives in this block only, so its destructor has stopped it before remove_all
        // deletes the prefix it runs from.
        InstalledServer server(prefix, prefix / "server.log");
        const int port = server.port(std::chrono::seconds(60));
        // A port of 0 means no listening line within 60 s or an exited server; the server's log
        // tells which.
        ASSERT_GT(port, 0) << read_file(prefix / "server.log");
        const fs::path pdf = prefix / "site-plan.pdf";
        const std::string status =
            command_output("curl -s --max-time 120 -o '" + pdf.string() +
                           "' -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) +
                           "/plans/1/site-plan.pdf");
        EXPECT_EQ(status, "200") << read_file(prefix / "server.log");
        EXPECT_TRUE(read_file(pdf).starts_with("%PDF"));
        const std::string text = command_output("pdftotext -raw '" + pdf.string() + "' -");
        EXPECT_NE(text.find("INSTALLED TEMPLATE 7Q"), std::string::npos) << text;
    }
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace korvu::plancraft
