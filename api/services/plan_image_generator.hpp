#pragma once
// PlanImageGenerator: the deed plan and the site plan of one plot, read from
// the cadastre, drawn, filled into the HTML templates and rendered to A4 PDF.
// One instance serves one request over that request's session; it only reads
// (the host commits, rolls back and closes the session).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api/services/plancraft.hpp"
#include "host/core/errors.hpp"
#include "host/data/models.hpp"
#include "host/data/repository.hpp"

namespace korvu::plancraft {

// Called by a document once its last statement has run, before the drawing
// and the rendering: the host gives the session's connection back to the pool
// there, so no pooled connection waits on the drawing worker or the renderer.
using ReadingDone = std::function<boost::asio::awaitable<void>()>;

// Called before each later stage of a document ("drawing", "printing"); it
// throws to drop the document there (its caller has gone, say).
using BeforeStage = std::function<void(std::string_view stage)>;

// A turn at the drawing, held until the drawing ends on its worker, also when
// that is after the document's drawing time limit (empty: none to wait for).
using DrawingTurn = std::function<boost::asio::awaitable<std::shared_ptr<void>>()>;

// What the host asks of one document besides its particulars; all optional.
struct DocumentHooks {
    ReadingDone reading_done;
    DrawingTurn drawing_turn;
    // The reading (its statements and reading_done) ends by then, or its
    // statement is cancelled and ReadingTimedOut thrown.
    std::optional<std::chrono::steady_clock::time_point> reading_deadline;
    BeforeStage before_stage;
};

// The database did not answer a document's reading by its deadline. The
// statement under way has been cancelled (its connection dropped when the
// cancel itself got no answer in time).
class ReadingTimedOut : public host::TimeoutError {
  public:
    using TimeoutError::TimeoutError;
};

class PlanImageGenerator {
  public:
    PlanImageGenerator(std::shared_ptr<const Plancraft> module, std::shared_ptr<host::Session> db,
                       DocumentHooks hooks = {});

    boost::asio::awaitable<boost::json::object> get_plot_with_nearby(host::Session& db,
                                                                     std::int64_t plot_id);
    boost::asio::awaitable<boost::json::array> get_plot_details(
        const std::vector<host::PLOT>& plots, host::Session& db);

    // The deed plan PDF bytes, or nullopt when no plot has `plot_id`.
    // bounding_box: null for none, else four numbers handed to the drawing.
    boost::asio::awaitable<std::optional<std::string>> generate_deedplan_html(
        std::int64_t plot_id, std::string district, std::string file_no, std::string person_name,
        std::string cadzone, boost::json::value bounding_box = nullptr);

    // The envelope holding the site plan PDF as "SitePlan_<id>.pdf", or nullopt
    // when no plot has `plot_id`.
    boost::asio::awaitable<std::optional<host::ApiEnvelope>> generate_siteplan_html(
        std::int64_t plot_id, boost::json::value bounding_box = nullptr);

    const std::shared_ptr<host::Session>& db() const noexcept { return db_; }

  private:
    // What both documents begin with: the template's text, the selected
    // plot's record and its drawing.
    struct Opening {
        std::string html_content;
        boost::json::object selected_plot;
        plots::plot_output output;
    };

    // Reads the template below project_root (before any database access), the
    // neighbourhood, selects the plot and draws it; nullopt when no plot has
    // `plot_id`.
    boost::asio::awaitable<std::optional<Opening>> open_document(
        std::int64_t plot_id, const char* template_path, const boost::json::value& bounding_box);
    boost::asio::awaitable<boost::json::object> read_neighbourhood(std::int64_t plot_id);
    boost::asio::awaitable<boost::json::object> read_and_hand_back(std::int64_t plot_id);
    void before_stage(std::string_view stage) const;

    std::shared_ptr<const Plancraft> module_;
    std::shared_ptr<host::Session> db_;
    DocumentHooks hooks_;
    host::AsyncBaseRepository<host::PLOT> plot_repository_;
    host::AsyncBaseRepository<host::BEACON> beacon_repository_;
    host::AsyncBaseRepository<host::BOUNDARY> boundary_repository_;
    host::AsyncBaseRepository<host::LandPurpose> land_purpose_repository_;
    host::AsyncBaseRepository<host::ROAD> road_repository_;
};

}  // namespace korvu::plancraft
