#pragma once
// The plancraft module state: what it bound from the host when it loaded and
// where its templates lie. Made once by load() (plancraft_module.hpp) and only
// read afterwards; the document routes (plan_routes.hpp) are built from it.
#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "api/helpers/generate_plot.hpp"
#include "host/core/utils.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace korvu::plancraft {

// The plan drawing as the plots module offers it (parcel_data,
// selected_parcel_number, road_data, columnname, bounding_box, max_width_mm,
// max_height_mm).
using GeneratePlotFn = plots::GeneratePlotFn;

struct Plancraft {
    std::shared_ptr<host::PdfRenderer> renderer;
    GeneratePlotFn generate_plot;
    host::ApiResponseFn api_response;
    host::ApiRouterResponseFn api_router_response;
    host::FormatDateHtmlFn format_date_html;
    // The application directory: templates/ lies below it.
    std::filesystem::path project_root;
    // The drawing is CPU work of ~0.1 s: it runs here, off the event loop, on
    // KORVU_PLANS_DRAWING_WORKERS threads (several drawings at once).
    std::shared_ptr<boost::asio::thread_pool> drawing_worker;
    // Its number of threads: the document routes let as many documents draw
    // at once, so that the others wait where they can still be dropped.
    std::size_t drawing_workers = 1;
    // A drawing not finished this long after it was handed to the drawing
    // worker fails its document with 503 (plan_drawing.hpp).
    std::chrono::steady_clock::duration drawing_time_limit = std::chrono::seconds(30);
};

}  // namespace korvu::plancraft
