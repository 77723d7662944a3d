#pragma once
// The plan document module's load: what it binds from the host's registry,
// in order, and where its templates lie.
#include <filesystem>
#include <memory>
#include <string>

#include "api/services/plancraft.hpp"

namespace korvu::host {
class Host;
}

namespace korvu::plancraft {

// The directory above the one that holds `module_file` (made absolute against
// the working directory, not resolving links).
std::filesystem::path project_root_of(const std::filesystem::path& module_file);

// Where the server finds templates/, first match wins:
//  1. `setting` (the value of KORVU_TEMPLATE_ROOT) when it is not empty, made
//     absolute against the working directory;
//  2. <executable's folder>/../share/korvu when it holds templates/ (an
//     installed tree: <prefix>/bin/korvu-server, <prefix>/share/korvu/templates);
//  3. `source_root`, the folder of the checkout the binary was built from (a
//     server run from the build tree).
std::filesystem::path locate_project_root(const std::string& setting,
                                          const std::filesystem::path& executable,
                                          const std::filesystem::path& source_root);

// Binds, in order: the PDF renderer ("helpers.pdf"/"renderer"), the repository
// and the table models, generate_plot from "helpers.plots" (else from
// "korvu.plots" when the first is missing), the response envelope and
// format_date_html; then fixes project_root from `module_file`. Throws
// host::LoadError naming what is missing.
std::shared_ptr<const Plancraft> load(host::Host& host, const std::filesystem::path& module_file);

// load() with project_root from locate_project_root() for this process:
// KORVU_TEMPLATE_ROOT, the running executable and the checkout it was built from.
std::shared_ptr<const Plancraft> load(host::Host& host);

}  // namespace korvu::plancraft
