#pragma once
// The command line of the headless browser, shared by the kept-alive instance
// and the one-shot fallback.
#include <string>
#include <vector>

namespace korvu::host::pdf {

// Flags for a headless instance with its own profile directory: no GPU, no
// background traffic, host names resolving to nothing, no sandbox when running
// as root (the sandbox refuses to start then).
std::vector<std::string> browser_command(const std::string& executable,
                                         const std::string& profile_dir);

}  // namespace korvu::host::pdf
