#include "host/pdf/browser_command.hpp"

#include <unistd.h>

namespace korvu::host::pdf {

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

}  // namespace korvu::host::pdf
