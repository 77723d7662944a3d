/*
 * Builds the deed plan and the site plan PDF of one plot. Both documents start in open_document,
 * which reads the template file, reads the plot's neighbourhood under the optional reading
 * deadline (calling reading_done right after), picks out the requested plot's record, waits for a
 * drawing turn and draws it. Each document then derives its values from that record and the
 * drawing, puts them as HTML text into an ordered placeholder table and fills the template. It
 * then checks before_stage("printing") and hands the HTML to the module's renderer with its own
 * page stylesheet. An empty neighbourhood comes back as nullopt; every other failure is thrown.
 */
#include "api/services/plan_image_generator.hpp"

#include <glib.h>

#include <fstream>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "api/helpers/upper_case.hpp"
#include "api/services/document_text.hpp"
#include "api/services/plan_drawing.hpp"
#include "api/services/plan_sheet.hpp"
#include "api/services/plot_neighbourhood.hpp"
#include "host/core/errors.hpp"
#include "host/core/runtime.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plancraft {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Written for a plot whose surveyor is not recorded.
constexpr std::string_view kAgency = "MORVANE STATE GEOGRAPHIC INFORMATION SYSTEMS SERVICES";
// Written into the {{surveyor_general}} placeholder of both documents; kAgency, unlike it, is only
// a fallback for an unrecorded surveyor.
constexpr std::string_view kSurveyorGeneral = "ORIN HALDEK";

// A4 without margins; the deed plan's sheet keeps its historical indentation.
constexpr std::string_view kDeedPlanStylesheet =
    "\n        @page {\n            size: A4;\n            margin: 0;\n        }\n        ";
constexpr std::string_view kSitePlanStylesheet = "@page { size: A4; margin: 0; }";

// The whole template as UTF-8 text. Fails (before any database access) when
// it is missing, unreadable or not UTF-8.
std::string read_template(const std::filesystem::path& path) {
    // Binary mode keeps the bytes unchanged, so the UTF-8 check below sees exactly what the file
    // holds.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw host::Error("Cannot open template " + path.string());
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw host::Error("Cannot read template " + path.string());
    }
    // The explicit length makes glib check every byte read, and a NUL byte anywhere in that range
    // also fails the check.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw host::InvalidValue("Template " + path.string() + " is not valid UTF-8");
    }
    return text;
}

// Linear search for the first record whose "id" equals plot_id by host::values_equal; records
// without an "id" are skipped, and as_object throws on a record that is not an object. Answers
// nullptr when nothing matches.
const json::object* find_selected(const json::array& plots, std::int64_t plot_id) {
    const json::value wanted(plot_id);
    for (const auto& record : plots) {
        const auto& object = record.as_object();
        if (const auto* id = object.if_contains("id"); id && host::values_equal(*id, wanted)) {
            return &object;
        }
    }
    return nullptr;
}

// The first leg's beacon: its name and its stored coordinates (x, y).
struct FirstBeacon {
    json::value name;
    json::value x;
    json::value y;
};

// The at() calls throw when "boundary", "geometry", "coordinates" or "beacon_name" is missing, and
// coordinates.at(1) throws when there are fewer than two numbers. An empty boundary gets its own
// message naming the plot.
FirstBeacon first_beacon(const json::object& plot) {
    const auto& boundary = plot.at("boundary").as_array();
    if (boundary.empty()) {
        throw host::Error("Plot " + host::text_form(plot.at("id")) + " has no boundary legs");
    }
    const auto& beacon = boundary.front().as_object();
    const auto& coordinates = beacon.at("geometry").at("coordinates").as_array();
    return {beacon.at("beacon_name"), coordinates.at(0), coordinates.at(1)};
}

// A null "surveyed_by" falls back to kAgency. Any other value, an empty string included, is
// written in its text form. A missing key throws from at().
std::string surveyor_of(const json::object& plot) {
    const auto& surveyed_by = plot.at("surveyed_by");
    return surveyed_by.is_null() ? std::string(kAgency) : host::text_form(surveyed_by);
}

// A value written as HTML text after its text form.
std::string text_value(const json::value& value) {
    return html_text(host::text_form(value));
}

}  // namespace

// Members are built in declaration order, and db_ comes before the repositories, so every
// repository receives the session pointer already moved into db_.
PlanImageGenerator::PlanImageGenerator(std::shared_ptr<const Plancraft> module,
                                       std::shared_ptr<host::Session> db, DocumentHooks hooks)
    : module_(std::move(module)),
      db_(std::move(db)),
      hooks_(std::move(hooks)),
      plot_repository_(db_),
      beacon_repository_(db_),
      boundary_repository_(db_),
      land_purpose_repository_(db_),
      road_repository_(db_) {}

// Takes the session as an argument instead of using db_, but always uses this instance's plot
// repository.
asio::awaitable<json::object> PlanImageGenerator::get_plot_with_nearby(host::Session& db,
                                                                       std::int64_t plot_id) {
    co_return co_await plancraft::get_plot_with_nearby(plot_repository_, db, plot_id);
}

// The neighbourhood is the document's last statement: tell the host right after it.
asio::awaitable<json::object> PlanImageGenerator::read_and_hand_back(std::int64_t plot_id) {
    // When the reading throws, reading_done never runs; the caller must then give back whatever
    // the hook would have given back.
    json::object plot_data = co_await get_plot_with_nearby(*db_, plot_id);
    if (hooks_.reading_done) {
        co_await hooks_.reading_done();
    }
    co_return plot_data;
}

// A database that stops answering must not hold the document (and its
// reading slot and connection) past the deadline.
asio::awaitable<json::object> PlanImageGenerator::read_neighbourhood(std::int64_t plot_id) {
    if (!hooks_.reading_deadline) {
        co_return co_await read_and_hand_back(plot_id);
    }
    // The deadline is fixed before this call, so only what is left of it counts here. For example,
    // a 10 s deadline of which 7 s went on waiting for a reading slot leaves 3 s.
    const auto left = *hooks_.reading_deadline - std::chrono::steady_clock::now();
    // When the deadline has already passed, no statement is started and the throw below happens at
    // once.
    if (left > std::chrono::steady_clock::duration::zero()) {
        // A timeout is turned into ReadingTimedOut, which the route tells apart from every other
        // failure.
        try {
            co_return co_await host::with_timeout(read_and_hand_back(plot_id), left);
        } catch (const host::TimeoutError&) {
        }
    }
    throw ReadingTimedOut("the database did not answer the reading of plot " +
                          std::to_string(plot_id) + " in time");
}

// Without a hook, every stage goes ahead.
void PlanImageGenerator::before_stage(std::string_view stage) const {
    if (hooks_.before_stage) {
        hooks_.before_stage(stage);
    }
}

asio::awaitable<json::array> PlanImageGenerator::get_plot_details(
    const std::vector<host::PLOT>& plots, host::Session& db) {
    co_return co_await plancraft::get_plot_details(plots, db);
}

namespace {

// The module's date text goes into the template as it comes, without html_text.
std::string date_value(const Plancraft& module) {
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about "(" + text.
    std::string value = "(";
    value += module.format_date_html(host::local_now());
    value += ")";
    return value;
}

}  // namespace

// The plot is selected before the drawing: the neighbourhood holds the plot's
// own record whenever it holds any plot.
asio::awaitable<std::optional<PlanImageGenerator::Opening>> PlanImageGenerator::open_document(
    std::int64_t plot_id, const char* template_path, const json::value& bounding_box) {
    Opening opening;
    // The template is read first, so a missing or broken template fails before the database is
    // touched.
    opening.html_content = read_template(module_->project_root / template_path);

    const json::object plot_data = co_await read_neighbourhood(plot_id);
    const json::array& plots = plot_data.at("plots").as_array();
    // No plot records at all means no plot has plot_id; callers turn this nullopt into "not
    // found".
    if (plots.empty()) {
        co_return std::nullopt;
    }
    const json::object* selected_plot = find_selected(plots, plot_id);
    // A neighbourhood that holds plots but not the requested one is inconsistent and is treated as
    // an error, not as "not found".
    if (selected_plot == nullptr) {
        throw host::Error("Plot " + std::to_string(plot_id) + " is not in its neighbourhood");
    }
    // Copied out because plot_data, which `plots` refers into, ends with this coroutine.
    opening.selected_plot = *selected_plot;
    std::shared_ptr<void> turn;
    // The turn is awaited only after reading_done has run, so a document queued for drawing holds
    // no database connection.
    if (hooks_.drawing_turn) {
        turn = co_await hooks_.drawing_turn();
    }
    // Checked after the turn, so a caller that left while queued is dropped before any drawing
    // starts.
    before_stage("drawing");
    // The drawing holds the turn until it ends on its worker.
    opening.output = co_await draw(*module_, plots, plot_id, plot_data.at("roads"), bounding_box,
                                   std::move(turn));
    co_return opening;
}

asio::awaitable<std::optional<std::string>> PlanImageGenerator::generate_deedplan_html(
    std::int64_t plot_id, std::string district, std::string file_no, std::string person_name,
    std::string cadzone, json::value bounding_box) {
    std::optional<Opening> opening =
        co_await open_document(plot_id, "templates/deedplan.html", bounding_box);
    if (!opening) {
        co_return std::nullopt;
    }
    std::string& html_content = opening->html_content;
    const json::object* selected_plot = &opening->selected_plot;
    const plots::plot_output& output = opening->output;
    // A plot without boundary legs or a beacon position fails here, after the drawing has already
    // been made.
    const FirstBeacon beacon = first_beacon(*selected_plot);
    const std::string surveyed_by = surveyor_of(*selected_plot);
    const json::value& layout_no = selected_plot->at("plan_layout_no");
    // A null layout number is written as empty text.
    const std::string tracing_no = layout_no.is_null() ? "" : host::text_form(layout_no);
    const json::value& address = selected_plot->at("address");
    // Only a non-empty string is upper-cased; any other type, null included, is written as empty
    // text.
    const std::string address_text = address.is_string() && !address.get_string().empty()
                                         ? plots::upper_case(address.get_string())
                                         : "";

    // Filled in this order, one entry after another. The drawn image and the schedule table go in
    // without html_text, and the scale is the drawing's integer. The beacon's stored y goes into
    // {{beacon_longitude}} and its x into {{beacon_latitude}}. The request's texts are
    // upper-cased, then escaped.
    const Placeholders deedplan_placeholders = {
        {"{{parcel_number}}", text_value(selected_plot->at("name"))},
        {"{{image}}", output.image64},
        {"{{width}}", text_value(output.sheet_size.first)},
        {"{{height}}", text_value(output.sheet_size.second)},
        {"{{district}}", html_text(plots::upper_case(district))},
        {"{{cadzone}}", html_text(plots::upper_case(cadzone))},
        {"{{file_no}}", html_text(plots::upper_case(file_no))},
        {"{{person_name}}", html_text(plots::upper_case(person_name))},
        {"{{date}}", date_value(*module_)},
        {"{{tracing_no}}", html_text(tracing_no)},
        {"{{beacon_number}}", text_value(beacon.name)},
        {"{{beacon_longitude}}", text_value(beacon.y)},
        {"{{beacon_latitude}}", text_value(beacon.x)},
        {"{{surveyed_by}}", html_text(surveyed_by)},
        {"{{scale}}", std::to_string(output.scale)},
        {"{{address}}", html_text(address_text)},
        {"{{surveyor_general}}", html_text(kSurveyorGeneral)},
        {"{{schedule_table}}", schedule_html(output.schedule)},
    };
    // The template text is moved in, and the filled result replaces it in the opening.
    html_content = fill_placeholders(std::move(html_content), deedplan_placeholders);
    // The last chance to drop the document before the costly rendering.
    before_stage("printing");

    co_return co_await module_->renderer->render(std::move(html_content),
                                                 std::string(kDeedPlanStylesheet));
}

asio::awaitable<std::optional<host::ApiEnvelope>> PlanImageGenerator::generate_siteplan_html(
    std::int64_t plot_id, json::value bounding_box) {
    std::optional<Opening> opening =
        co_await open_document(plot_id, "templates/siteplan.html", bounding_box);
    if (!opening) {
        co_return std::nullopt;
    }
    std::string& html_content = opening->html_content;
    const json::object* selected_plot = &opening->selected_plot;
    const plots::plot_output& output = opening->output;

    const FirstBeacon beacon = first_beacon(*selected_plot);
    // The site plan takes its file number from the plot's record, not from the request; null gives
    // empty text.
    const json::value& file_no = selected_plot->at("file_no");

    // The same values as the deed plan's table, without the request's texts, the tracing number
    // and the address; the same x/y swap applies.
    const Placeholders siteplan_placeholders = {
        {"{{file_no}}", file_no.is_null() ? "" : text_value(file_no)},
        {"{{image}}", output.image64},
        {"{{width}}", text_value(output.sheet_size.first)},
        {"{{height}}", text_value(output.sheet_size.second)},
        {"{{scale}}", std::to_string(output.scale)},
        {"{{parcel_number}}", text_value(selected_plot->at("name"))},
        {"{{date}}", date_value(*module_)},
        {"{{beacon_number}}", text_value(beacon.name)},
        {"{{beacon_longitude}}", text_value(beacon.y)},
        {"{{beacon_latitude}}", text_value(beacon.x)},
        {"{{surveyor_general}}", html_text(kSurveyorGeneral)},
        {"{{surveyed_by}}", html_text(surveyor_of(*selected_plot))},
        {"{{schedule_table}}", schedule_html(output.schedule)},
    };
    html_content = fill_placeholders(std::move(html_content), siteplan_placeholders);
    before_stage("printing");

    std::string pdf = co_await module_->renderer->render(std::move(html_content),
                                                         std::string(kSitePlanStylesheet));
    // The PDF bytes go out inside the module's API envelope, named after the plot id, for example
    // "SitePlan_42.pdf".
    host::ApiResponseArgs envelope;
    envelope.file = std::move(pdf);
    envelope.filename = "SitePlan_" + std::to_string(plot_id) + ".pdf";
    envelope.media_type = "application/pdf";
    co_return module_->api_response(std::move(envelope));
}

}  // namespace korvu::plancraft
