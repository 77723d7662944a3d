#include "api/services/plan_routes.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include <boost/json.hpp>

#include "api/services/plan_image_generator.hpp"
#include "api/services/plan_inputs.hpp"
#include "api/services/reading_slots.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/positive_setting.hpp"
#include "host/core/runtime.hpp"

namespace korvu::plancraft {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr const char* kBboxDescription =
    "Bounding box to show, four comma-separated numbers minx,miny,maxx,maxy "
    "(degrees when the first corner lies within -180..180 and -90..90, else EPSG:3857 metres)";

// The optional "bbox" query value as four numbers, null when absent; nullopt
// when it is not four finite numbers.
std::optional<json::value> parse_bbox(const host::Call& call) {
    if (!call.has("bbox")) {
        return json::value(nullptr);
    }
    const std::string& text = call.text("bbox");
    json::array numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, comma - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        double value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || ec != std::errc{} || end != item.data() + item.size() ||
            !std::isfinite(value)) {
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

// A validation answer in the router's own form.
host::Response invalid_query(const std::string& name, std::string msg, std::string type) {
    json::object problem{
        {"loc", json::array{"query", json::string(name)}}, {"msg", msg}, {"type", type}};
    return host::Response::json(json::object{{"detail", json::array{problem}}}, 422);
}

host::Response bad_bbox() {
    return invalid_query("bbox", "value is not four comma-separated numbers", "bbox_parsing");
}

// The first text parameter that cannot be written into a document, answered.
std::optional<host::Response> bad_text(const host::Call& call,
                                       const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto problem = document_text_problem(call.text(name))) {
            return invalid_query(name, "value " + *problem, "value_error");
        }
    }
    return std::nullopt;
}

// The documents accepted and not yet answered, shared by both routes.
struct WaitingDocuments {
    std::size_t limit;
    std::atomic<std::size_t> count{0};
};

// One accepted document's place among the waiting ones, given up when the
// answer is ready (or the handler fails).
class WaitingPlace {
  public:
    explicit WaitingPlace(std::shared_ptr<WaitingDocuments> waiting)
        : waiting_(std::move(waiting)) {}
    ~WaitingPlace() {
        if (waiting_) {
            waiting_->count.fetch_sub(1);
        }
    }
    WaitingPlace(WaitingPlace&&) = delete;

    // A place, or nothing when `limit` documents wait already.
    static std::optional<WaitingPlace> take(const std::shared_ptr<WaitingDocuments>& waiting) {
        std::size_t count = waiting->count.load();
        do {
            if (count >= waiting->limit) {
                return std::nullopt;
            }
        } while (!waiting->count.compare_exchange_weak(count, count + 1));
        return std::optional<WaitingPlace>(std::in_place, waiting);
    }

  private:
    std::shared_ptr<WaitingDocuments> waiting_;
};

constexpr const char* kRetryAfterSeconds = "5";

host::Response too_many_waiting(const WaitingDocuments& waiting, const host::Request& request) {
    host::get_logger("korvu.plans")
        .warning("Refused " + request.path + ": " + std::to_string(waiting.limit) +
                 " plan documents are waiting already");
    return host::Response::json(
        json::object{{"detail", "Too many plan documents are being prepared (limit " +
                                    std::to_string(waiting.limit) + "); retry later"}},
        503, {{"Retry-After", kRetryAfterSeconds}});
}

host::Response database_too_slow(const host::Request& request,
                                 std::chrono::milliseconds read_timeout) {
    host::get_logger("korvu.plans")
        .warning("Gave up " + request.path + ": the database did not answer within " +
                 std::to_string(read_timeout.count()) + " ms of reading");
    return host::Response::json(
        json::object{{"detail", "The database did not answer in time; retry later"}}, 503,
        {{"Retry-After", kRetryAfterSeconds}});
}

// Stops a document whose caller has closed the connection before its next
// stage: nobody would read it. The answer only reaches the access log.
BeforeStage drop_when_caller_gone(const host::Request& request) {
    return [&request](std::string_view stage) {
        if (request.caller_gone()) {
            host::get_logger("korvu.plans")
                .info("Dropped " + request.path + " before its " + std::string(stage) +
                      ": the caller has gone");
            throw host::HttpError(503, "The caller has gone; the document was dropped");
        }
    };
}

// What the whole route shares: the module, the waiting documents, the reading
// time limit, the drawing turns and the conversion of boxes in degrees that
// the drawing uses.
struct PlanRouteState {
    std::shared_ptr<const Plancraft> plancraft;
    std::shared_ptr<WaitingDocuments> waiting;
    std::shared_ptr<ReadingSlots> reading;
    std::chrono::milliseconds read_timeout;
    std::shared_ptr<ReadingSlots> drawing;
    std::shared_ptr<const plots::proj::Transformer> to_plotting;
};

host::QueryParam required_text(std::string name, std::string description) {
    return host::QueryParam{std::move(name), host::ParamType::text, std::nullopt,
                            std::move(description)};
}

host::QueryParam optional_bbox() {
    return host::QueryParam{"bbox", host::ParamType::text, json::value(nullptr), kBboxDescription};
}

// A slot of `slots`; a document whose caller goes while it waits leaves the
// queue (`before_stage` throws).
asio::awaitable<std::shared_ptr<ReadingSlots::Slot>> take_slot(ReadingSlots& slots,
                                                               BeforeStage before_stage,
                                                               std::string_view stage) {
    co_return std::make_shared<ReadingSlots::Slot>(
        co_await slots.acquire([&] { before_stage(stage); }));
}

// Both documents: the plot id, the optional box, a generator over the
// request's session; `produce` answers nullopt for a plot that does not exist.
using Produce = std::function<asio::awaitable<std::optional<host::Response>>(
    PlanImageGenerator&, std::int64_t plot_id, json::value bbox, host::Call&)>;

host::Handler plan_handler(PlanRouteState state, std::vector<std::string> text_params,
                           Produce produce) {
    return [state = std::move(state), text_params = std::move(text_params),
            produce = std::move(produce)](host::Call& call) -> asio::awaitable<host::Response> {
        const std::int64_t plot_id = call.integer("plot_id");
        std::optional<json::value> bbox = parse_bbox(call);
        if (!bbox) {
            co_return bad_bbox();
        }
        if (!bbox->is_null()) {
            if (auto problem =
                    bounding_box_problem(*plots::read_bounding_box(*bbox), *state.to_plotting)) {
                co_return invalid_query("bbox", "value cannot be drawn: " + *problem,
                                        "value_error");
            }
        }
        if (auto answer = bad_text(call, text_params)) {
            co_return std::move(*answer);
        }
        const std::optional<WaitingPlace> place = WaitingPlace::take(state.waiting);
        if (!place) {
            co_return too_many_waiting(*state.waiting, call.request());
        }
        // The time limit counts from here: a document waiting for a slot
        // behind a database that does not answer must not wait forever either.
        const auto reading_deadline = std::chrono::steady_clock::now() + state.read_timeout;
        const BeforeStage before_stage = drop_when_caller_gone(call.request());
        std::shared_ptr<ReadingSlots::Slot> slot;
        try {
            slot = co_await host::with_timeout(take_slot(*state.reading, before_stage, "reading"),
                                               state.read_timeout);
        } catch (const host::TimeoutError&) {
        }
        if (!slot) {
            co_return database_too_slow(call.request(), state.read_timeout);
        }
        before_stage("reading");
        // The session's connection goes back to the pool, and the reading slot
        // to the next document, once the document has read what it needs; the
        // drawing and the rendering hold neither.
        auto session = call.dependency<std::shared_ptr<host::Session>>("db");
        DocumentHooks hooks;
        hooks.reading_done = [session, slot]() -> asio::awaitable<void> {
            co_await session->close();  // nothing when closed
            slot->give_back();
        };
        hooks.drawing_turn = [drawing = state.drawing,
                              before_stage]() -> asio::awaitable<std::shared_ptr<void>> {
            co_return co_await take_slot(*drawing, before_stage, "drawing");
        };
        hooks.reading_deadline = reading_deadline;
        hooks.before_stage = before_stage;
        PlanImageGenerator generator(state.plancraft, session, std::move(hooks));
        std::optional<host::Response> answer;
        bool timed_out = false;
        try {
            answer = co_await produce(generator, plot_id, std::move(*bbox), call);
        } catch (const ReadingTimedOut&) {
            timed_out = true;
        }
        if (timed_out) {
            // The statement has been cancelled (its connection dropped when
            // the cancel got no answer); the session is closed as the handler
            // returns, and the next document may read at once.
            slot->give_back();
            co_return database_too_slow(call.request(), state.read_timeout);
        }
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
    route_spec.query_params.push_back(optional_bbox());
    route_spec.dependencies = {"db"};
    route_spec.raw_response = true;
    route_spec.response_media_type = "application/pdf";
    return route_spec;
}

}  // namespace

PlanRouteSettings PlanRouteSettings::from_environment() {
    PlanRouteSettings settings;
    settings.max_waiting_documents =
        host::positive_setting("KORVU_PLANS_MAX_WAITING", settings.max_waiting_documents);
    settings.max_reading_documents =
        host::positive_setting("KORVU_PLANS_MAX_READING", settings.max_reading_documents);
    settings.read_timeout = std::chrono::seconds(host::positive_setting(
        "KORVU_PLANS_READ_TIMEOUT",
        static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::seconds>(settings.read_timeout).count())));
    return settings;
}

host::Router make_plan_router(std::shared_ptr<const Plancraft> plancraft,
                              const plots::proj::Crs& plotting_crs, PlanRouteSettings settings) {
    host::Router router("/plans", {"Survey Plans"});
    // Documents draw in turns, one per drawing worker: the others wait here,
    // where a document whose caller has gone is still dropped, not in the
    // workers' queue.
    auto drawing_turns = ReadingSlots::create(plancraft->drawing_workers);
    const PlanRouteState state{
        std::move(plancraft),
        std::make_shared<WaitingDocuments>(settings.max_waiting_documents),
        ReadingSlots::create(settings.max_reading_documents),
        settings.read_timeout,
        std::move(drawing_turns),
        std::make_shared<const plots::proj::Transformer>("EPSG:4326", plotting_crs)};

    router.get(
        "/{plot_id}/deed-plan.pdf",
        plan_route("get_deed_plan", "Deed plan of a plot as an A4 PDF.",
                   {required_text("district", "District, shown in capitals"),
                    required_text("cadzone", "Cadastral zone, shown in capitals"),
                    required_text("file_no", "File number, shown in capitals"),
                    required_text("person_name", "Holder's name, shown in capitals")}),
        plan_handler(state, {"district", "cadzone", "file_no", "person_name"},
                     [](PlanImageGenerator& generator, std::int64_t plot_id, json::value bbox,
                        host::Call& call) -> asio::awaitable<std::optional<host::Response>> {
                         auto pdf = co_await generator.generate_deedplan_html(
                             plot_id, call.text("district"), call.text("file_no"),
                             call.text("person_name"), call.text("cadzone"), std::move(bbox));
                         if (!pdf) {
                             co_return std::nullopt;
                         }
                         co_return host::Response::raw(
                             std::move(*pdf), "application/pdf",
                             {{"Content-Disposition", "inline; filename=\"DeedPlan_" +
                                                          std::to_string(plot_id) + ".pdf\""}});
                     }));

    router.get(
        "/{plot_id}/site-plan.pdf",
        plan_route("get_site_plan", "Site plan of a plot as an A4 PDF.", {}),
        plan_handler(state, {},
                     [plancraft = state.plancraft](
                         PlanImageGenerator& generator, std::int64_t plot_id, json::value bbox,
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

}  // namespace korvu::plancraft
