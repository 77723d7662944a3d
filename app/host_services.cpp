#include "app/host_services.hpp"

#include <memory>

#include "app/db_dependency.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/http/app.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/parallel_documents.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace korvu::app {

namespace asio = boost::asio;

void register_host_services(host::Host& host, host::App& app,
                            const asio::any_io_executor& executor) {
    // The event loop, for modules whose clients run on it (tessera's Redis client).
    host.provide("runtime", "executor", executor);
    host::provide_logger(host);
    host::provide_responses(host);
    host::provide_utils(host);
    host::provide_repository(host);
    // The HTML-to-PDF renderer; its browser starts with the first document.
    host::PdfRendererOptions renderer_options;
    renderer_options.pages = host::pdf::parallel_documents_setting("KORVU_PLANS_RENDER_PAGES");
    host.provide("helpers.pdf", "renderer",
                 std::make_shared<host::PdfRenderer>(executor, renderer_options));

    // Connection settings come from the standard PG* variables.
    auto pool = host::Pool::create(executor);
    host::provide_database(host, pool);

    // "db": a session per request, closed after the handler.
    provide_db_dependency(app, host.require<host::GetDbFn>("database", "get_db"));
}

}  // namespace korvu::app
