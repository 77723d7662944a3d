#pragma once
// The plan document module: what it binds from the host when it loads, and
// where its templates lie. Loaded once; read-only afterwards.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "api/helpers/generate_plot.hpp"
#include "host/core/utils.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace korvu::host {
class Host;
}

namespace korvu::plancraft {

// The plan drawing as the plots module offers it (parcel_data,
// selected_parcel_number, road_data, columnname, bounding_box, max_width_mm,
// max_height_mm).
using GeneratePlotFn = std::function<plots::plot_output(
    const boost::json::array&, const boost::json::value&, const boost::json::value&,
    const std::string&, const boost::json::value&, const boost::json::value&,
    const boost::json::value&)>;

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
};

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
