#pragma once
// Loads an environment file into the process environment. Lines are
// NAME=value (optionally "export NAME=value", values optionally quoted);
// blank lines and # comments are skipped. A variable already set keeps its
// value. Returns true when a file was found and read.
#include <filesystem>

namespace korvu::host {

// Looks for ".env" in the working directory.
bool load_dotenv();
bool load_dotenv(const std::filesystem::path& file);

}  // namespace korvu::host
