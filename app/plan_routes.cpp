/*
 * Builds the /plans router with two PDF routes that share one route spec shape and one handler
 * wrapper. The wrapper parses the optional bbox, builds a PlanImageGenerator over the request's
 * "db" session and calls the route's own `produce`. A nullopt answer from `produce` becomes a 404.
 * The deed plan answers the generator's bytes as a raw PDF with a Content-Disposition header; the
 * site plan hands the generator's envelope to the Plancraft module to build the response.
 */
#include "app/plan_routes.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include <boost/json.hpp>

#include "api/services/plan_image_generator.hpp"
#include "host/core/errors.hpp"

namespace korvu::app {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Shown as the bbox parameter's description in the route spec.
constexpr const char* kBboxDescription =
    "Bounding box to show, four comma-separated numbers minx,miny,maxx,maxy "
    "(degrees when the first corner lies within -180..180 and -90..90, else EPSG:3857 metres)";

// The optional "bbox" query value as four numbers, null when absent; nullopt
// when it is not four finite numbers.
std::optional<json::value> parse_bbox(const host::Call& call) {
    // An absent bbox yields a JSON null, which is not an error; only a present but malformed value
    // gives nullopt.
    if (!call.has("bbox")) {
        return json::value(nullptr);
    }
    const std::string& text = call.text("bbox");
    json::array numbers;
    std::size_t start = 0;
    // `<=` lets the text after the last comma be read; a trailing comma or an empty text gives an
    // empty item, which fails below. "1, 2,3 ,4" yields four numbers, and then start becomes size
    // + 1 and the loop ends.
    while (start <= text.size()) {
        // find returns npos after the last comma; clamping it to size makes the last item run to
        // the end.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, comma - start);
        // Only spaces are trimmed. An all-space item becomes empty because erase(0, npos) clears
        // it, and the second erase then gets npos + 1, which is 0.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        double value = 0;
        // from_chars must consume the whole item. "inf" and "nan" parse but fail the isfinite
        // check, and a leading '+' does not parse.
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || ec != std::errc{} || end != item.data() + item.size() ||
            !std::isfinite(value)) {
            // Clearing makes any bad item fail the count check. Without it, "1,2,3,4,x" would keep
            // four numbers and pass.
            numbers.clear();
            break;
        }
        numbers.push_back(value);
        start = comma + 1;
    }
    if (numbers.size() != 4) {
        return std::nullopt;
    }
    return json::value(std::move(numbers));
}

// The validation answer for a malformed bbox, in the router's own form.
host::Response bad_bbox() {
    // A validation error in the list-of-problems form (loc, msg, type) under "detail", answered
    // with 422.
    json::object problem{{"loc", json::array{"query", "bbox"}},
                         {"msg", "value is not four comma-separated numbers"},
                         {"type", "bbox_parsing"}};
    return host::Response::json(json::object{{"detail", json::array{problem}}}, 422);
}

// A std::nullopt default marks the query parameter as required.
host::QueryParam required_text(std::string name, std::string description) {
    return host::QueryParam{std::move(name), host::ParamType::text, std::nullopt,
                            std::move(description)};
}

host::QueryParam optional_bbox() {
    // The null default makes bbox optional, matching the null that parse_bbox returns when it is
    // absent.
    return host::QueryParam{"bbox", host::ParamType::text, json::value(nullptr), kBboxDescription};
}

// Both documents: the plot id, the optional box, a generator over the
// request's session; `produce` answers nullopt for a plot that does not exist.
using Produce = std::function<asio::awaitable<std::optional<host::Response>>(
    plancraft::PlanImageGenerator&, std::int64_t plot_id, json::value bbox, host::Call&)>;

host::Handler plan_handler(std::shared_ptr<const plancraft::Plancraft> plancraft, Produce produce) {
    return [plancraft = std::move(plancraft),
            produce = std::move(produce)](host::Call& call) -> asio::awaitable<host::Response> {
        const std::int64_t plot_id = call.integer("plot_id");
        std::optional<json::value> bbox = parse_bbox(call);
        // The bbox is checked before the generator is built, so a malformed box never touches the
        // session.
        if (!bbox) {
            co_return bad_bbox();
        }
        // The session is the one the "db" dependency closes after this handler returns or throws.
        plancraft::PlanImageGenerator generator(
            plancraft, call.dependency<std::shared_ptr<host::Session>>("db"));
        std::optional<host::Response> answer =
            co_await produce(generator, plot_id, std::move(*bbox), call);
        // Both routes answer a missing plot the same way, through this throw rather than a
        // response of their own.
        if (!answer) {
            throw host::HttpError(404, "Plot " + std::to_string(plot_id) + " not found");
        }
        co_return std::move(*answer);
    };
}

host::RouteSpec plan_route(std::string name, std::string description,
                           std::vector<host::QueryParam> query_params) {
    host::RouteSpec route_spec;
    route_spec.name = std::move(name);
    route_spec.description = std::move(description);
    route_spec.path_params = {{"plot_id", host::ParamType::integer}};
    route_spec.query_params = std::move(query_params);
    // Every plan route gets bbox as its last query parameter.
    route_spec.query_params.push_back(optional_bbox());
    // Declaring "db" is what makes call.dependency("db") available in plan_handler.
    route_spec.dependencies = {"db"};
    // With a raw response, the handler's Response (PDF bytes and headers) goes out unchanged under
    // the declared application/pdf type.
    route_spec.raw_response = true;
    route_spec.response_media_type = "application/pdf";
    return route_spec;
}

}  // namespace

host::Router make_plan_router(std::shared_ptr<const plancraft::Plancraft> plancraft) {
    host::Router router("/plans", {"Survey Plans"});

    router.get(
        "/{plot_id}/deed-plan.pdf",
        plan_route("get_deed_plan", "Deed plan of a plot as an A4 PDF.",
                   {required_text("district", "District, shown in capitals"),
                    required_text("cadzone", "Cadastral zone, shown in capitals"),
                    required_text("file_no", "File number, shown in capitals"),
                    required_text("person_name", "Holder's name, shown in capitals")}),
        plan_handler(
            plancraft,
            [](plancraft::PlanImageGenerator& generator, std::int64_t plot_id, json::value bbox,
               host::Call& call) -> asio::awaitable<std::optional<host::Response>> {
                // The generator takes district, file_no, person_name and then cadzone, which is
                // not the order the query parameters are declared in.
                auto pdf = co_await generator.generate_deedplan_html(
                    plot_id, call.text("district"), call.text("file_no"), call.text("person_name"),
                    call.text("cadzone"), std::move(bbox));
                if (!pdf) {
                    co_return std::nullopt;
                }
                // The filename carries the plot id, so plot 17 is offered as DeedPlan_17.pdf and
                // shown inline.
                co_return host::Response::raw(
                    std::move(*pdf), "application/pdf",
                    {{"Content-Disposition",
                      "inline; filename=\"DeedPlan_" + std::to_string(plot_id) + ".pdf\""}});
            }));

    router.get(
        "/{plot_id}/site-plan.pdf",
        plan_route("get_site_plan", "Site plan of a plot as an A4 PDF.", {}),
        plan_handler(plancraft,
                     [plancraft](plancraft::PlanImageGenerator& generator, std::int64_t plot_id,
                                 json::value bbox,
                                 host::Call&) -> asio::awaitable<std::optional<host::Response>> {
                         auto envelope =
                             co_await generator.generate_siteplan_html(plot_id, std::move(bbox));
                         if (!envelope) {
                             co_return std::nullopt;
                         }
                         co_return plancraft->api_router_response(*envelope);
                     }));
    return router;
}

}  // namespace korvu::app
