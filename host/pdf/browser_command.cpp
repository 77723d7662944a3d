#include "host/pdf/browser_command.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

namespace korvu::host::pdf {

namespace {

// Variables the browser needs to find its helpers, speak the locale and find
// fonts; matched by exact name.
constexpr std::array<std::string_view, 7> passed_names{
    "PATH", "LANG", "LANGUAGE", "TZ", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT",
};

bool passes(std::string_view name) {
    if (name.starts_with("LC_")) {
        return true;
    }
    for (std::string_view passed : passed_names) {
        if (name == passed) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> browser_command(const std::string& executable,
                                         const std::string& profile_dir) {
    std::vector<std::string> argv{
        executable,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--disable-extensions",
        "--mute-audio",
        // A second line behind the request blocking: no host name resolves.
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--user-data-dir=" + profile_dir,
    };
    if (::geteuid() == 0) {
        argv.emplace_back("--no-sandbox");
    }
    return argv;
}

std::vector<std::string> browser_environment(const char* const* parent,
                                             const std::string& profile_dir) {
    std::vector<std::string> env;
    bool has_path = false;
    for (; parent != nullptr && *parent != nullptr; ++parent) {
        const std::string_view entry(*parent);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = entry.substr(0, equals);
        if (passes(name)) {
            has_path = has_path || name == "PATH";
            env.emplace_back(entry);
        }
    }
    if (!has_path) {
        env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    }
    // Whatever the browser keeps below its home stays in the profile, which
    // is removed with it.
    env.push_back("HOME=" + profile_dir);
    return env;
}

std::vector<std::string> browser_environment(const std::string& profile_dir) {
    return browser_environment(environ, profile_dir);
}

}  // namespace korvu::host::pdf
