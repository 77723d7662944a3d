#pragma once
// The command line and the environment of the headless browser, shared by the
// kept-alive instance and the one-shot fallback.
#include <string>
#include <vector>

namespace korvu::host::pdf {

// Flags for a headless instance with its own profile directory: no GPU, no
// background traffic, host names resolving to nothing, no sandbox when running
// as root (the sandbox refuses to start then).
std::vector<std::string> browser_command(const std::string& executable,
                                         const std::string& profile_dir);

// The browser's environment ("NAME=value" entries) taken from `parent`, a
// null-terminated list like `environ`: only the search path, the locale and
// the font settings pass; HOME is the profile directory. Nothing else of the
// server (database and cache credentials above all) reaches the browser.
std::vector<std::string> browser_environment(const char* const* parent,
                                             const std::string& profile_dir);

// browser_environment() of this process's own environment.
std::vector<std::string> browser_environment(const std::string& profile_dir);

}  // namespace korvu::host::pdf
