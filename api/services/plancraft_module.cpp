#include "api/services/plancraft_module.hpp"

#include "host/core/registry.hpp"
#include "host/data/models.hpp"
#include "host/data/repository.hpp"

namespace korvu::plancraft {

std::filesystem::path project_root_of(const std::filesystem::path& module_file) {
    const std::filesystem::path file = std::filesystem::absolute(module_file).lexically_normal();
    return file.parent_path().parent_path();
}

namespace {

GeneratePlotFn bind_generate_plot(host::Host& host) {
    try {
        return host.require<GeneratePlotFn>("helpers.plots", "generate_plot");
    } catch (const host::LoadError&) {
        return host.require<GeneratePlotFn>("korvu.plots", "generate_plot");
    }
}

}  // namespace

std::shared_ptr<const Plancraft> load(host::Host& host, const std::filesystem::path& module_file) {
    auto module = std::make_shared<Plancraft>();
    module->renderer = host.require<std::shared_ptr<host::PdfRenderer>>("helpers.pdf", "renderer");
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
    module->project_root = project_root_of(module_file);
    module->drawing_worker = std::make_shared<boost::asio::thread_pool>(1);
    return module;
}

}  // namespace korvu::plancraft
