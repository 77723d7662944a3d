/*
 * Reads an environment file line by line and exports each NAME=value with setenv, without
 * overwriting variables already set. Each line is trimmed of spaces, tabs and carriage returns, so
 * CRLF files read the same. Blank lines, # lines and lines without '=' are skipped, and an "export
 * " prefix is dropped. A value inside matching quotes is unquoted, and any other value is cut at "
 * #".
 */
#include "host/core/env_file.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvu::host {
namespace {

// Returns an empty string when the line holds only whitespace.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool load_dotenv() {
    return load_dotenv(std::filesystem::current_path() / ".env");
}

bool load_dotenv(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // rfind at position 0 is a prefix test; substr(7) drops "export ".
        if (line.rfind("export ", 0) == 0) {
            line = trim(line.substr(7));
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // A quoted value is kept whole, including " #"; for example, "a #b" gives a #b, while bar
        // # x gives bar.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        } else if (const auto hash = value.find(" #"); hash != std::string::npos) {
            value = trim(value.substr(0, hash));
        }
        if (!name.empty()) {
            ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
        }
    }
    return true;
}

}  // namespace korvu::host
