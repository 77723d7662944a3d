/*
 * Builds the plancraft module state once, at load. bind() takes each dependency from the host's
 * registry in a fixed order, so the first one that is missing stops the load with host::LoadError,
 * and it also starts the drawing thread pool. The two load() overloads differ only in how they set
 * project_root. project_root_of goes two folders up from the module file. locate_project_root
 * tries an explicit setting, then a share folder beside the executable, then the checkout. The
 * state is returned as const and is not changed after load returns.
 */
#include "api/services/plancraft_module.hpp"

#include <cstdlib>
#include <system_error>

#include "host/core/registry.hpp"
#include "host/data/models.hpp"
#include "host/data/repository.hpp"
#include "host/pdf/parallel_documents.hpp"

namespace korvu::plancraft {

std::filesystem::path project_root_of(const std::filesystem::path& module_file) {
    // The path is made absolute and normalized lexically, which removes "." and ".." but leaves
    // links as they are. For example, /srv/app/api/services/plancraft_module.cpp gives
    // /srv/app/api.
    const std::filesystem::path file = std::filesystem::absolute(module_file).lexically_normal();
    return file.parent_path().parent_path();
}

std::filesystem::path locate_project_root(const std::string& setting,
                                          const std::filesystem::path& executable,
                                          const std::filesystem::path& source_root) {
    namespace fs = std::filesystem;
    // An empty setting counts as unset, which is how load() passes a KORVU_TEMPLATE_ROOT that is
    // not defined.
    if (!setting.empty()) {
        return fs::absolute(setting).lexically_normal();
    }
    if (!executable.empty()) {
        const fs::path installed =
            (executable.parent_path() / ".." / "share" / "korvu").lexically_normal();
        // The error_code overload turns a missing or unreadable directory into false instead of an
        // exception, so the search falls through to source_root.
        std::error_code ec;
        if (fs::is_directory(installed / "templates", ec)) {
            return installed;
        }
    }
    return source_root;
}

namespace {

// The running executable, links resolved; empty when /proc is not there.
std::filesystem::path running_executable() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty path here makes locate_project_root skip the installed-tree step.
    return ec ? std::filesystem::path() : exe;
}

GeneratePlotFn bind_generate_plot(host::Host& host) {
    try {
        // Only a LoadError for helpers.plots leads to the second lookup; if korvu.plots is missing
        // too, that LoadError propagates out of load().
        return host.require<GeneratePlotFn>("helpers.plots", "generate_plot");
    } catch (const host::LoadError&) {
        return host.require<GeneratePlotFn>("korvu.plots", "generate_plot");
    }
}

// Everything but project_root.
std::shared_ptr<Plancraft> bind(host::Host& host) {
    auto module = std::make_shared<Plancraft>();
    module->renderer = host.require<std::shared_ptr<host::PdfRenderer>>("helpers.pdf", "renderer");
    // The repository and the table models are required but not kept, so these lookups only make
    // the load fail early when they are not registered.
    host.require<host::RepositoryModule>("repository.repository", "AsyncBaseRepository");
    for (const char* model : {"PLOT", "BEACON", "BOUNDARY", "ROAD"}) {
        host.require<const host::TableModel*>("models.gis_model", model);
    }
    host.require<const host::TableModel*>("models.landuse_model", "LandPurpose");
    module->generate_plot = bind_generate_plot(host);
    module->api_response = host.require<host::ApiResponseFn>("helpers.responses", "api_response");
    module->api_router_response =
        host.require<host::ApiRouterResponseFn>("helpers.responses", "api_router_response");
    module->format_date_html =
        host.require<host::FormatDateHtmlFn>("helpers.utils", "format_date_html");
    module->drawing_workers = host::pdf::parallel_documents_setting("KORVU_PLANS_DRAWING_WORKERS");
    // The pool gets exactly drawing_workers threads, the same number the routes use to limit how
    // many documents draw at once.
    module->drawing_worker = std::make_shared<boost::asio::thread_pool>(module->drawing_workers);
    return module;
}

}  // namespace

std::shared_ptr<const Plancraft> load(host::Host& host, const std::filesystem::path& module_file) {
    auto module = bind(host);
    module->project_root = project_root_of(module_file);
    return module;
}

std::shared_ptr<const Plancraft> load(host::Host& host) {
    auto module = bind(host);
    const char* setting = std::getenv("KORVU_TEMPLATE_ROOT");
    // A server run from the build tree uses the templates of the checkout it
    // was built from (an absolute path given by the build).
    const std::filesystem::path checkout_root = std::filesystem::path(KORVU_CHECKOUT_DIR) / "api";
    module->project_root =
        locate_project_root(setting != nullptr ? setting : "", running_executable(), checkout_root);
    return module;
}

}  // namespace korvu::plancraft
