#include "api/services/plan_drawing.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include "api/services/plan_sheet.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"

namespace korvu::plancraft {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Where the drawing's answer goes: its failure, or the drawing. Room for one
// answer, so the worker never waits for a reader that may have gone.
using AnswerChannel = asio::experimental::concurrent_channel<void(
    boost::system::error_code, std::exception_ptr, plots::plot_output)>;

// One drawing with everything it reads, shared by the document that waits for
// it and the worker thread that draws it: a drawing past its time limit cannot
// be stopped, and runs on after the document has failed and gone.
class DrawingJob {
  public:
    DrawingJob(const Plancraft& module, const json::array& plots, std::int64_t plot_id,
               const json::value& roads, const json::value& bounding_box,
               std::shared_ptr<void> turn, const asio::any_io_executor& waiter)
        : turn_(std::move(turn)),
          generate_plot_(module.generate_plot),
          plots_(plots),
          plot_id_(plot_id),
          roads_(roads),
          bounding_box_(bounding_box),
          answer_(waiter, 1) {}

    // On the drawing worker. The turn is given back as this returns; a job
    // that never runs gives it back when it is destroyed.
    void run() {
        const std::shared_ptr<void> turn = std::move(turn_);
        std::exception_ptr failure;
        plots::plot_output output;
        try {
            output = generate_plot_(plots_, plot_id_, roads_, "id", bounding_box_,
                                    json::value(kSheetWidthMm), json::value(kSheetHeightMm));
        } catch (...) {
            failure = std::current_exception();
        }
        // Kept in the channel, and dropped with it, when nobody waits any more.
        answer_.try_send(boost::system::error_code{}, failure, std::move(output));
    }

    AnswerChannel& answer() { return answer_; }

  private:
    std::shared_ptr<void> turn_;
    GeneratePlotFn generate_plot_;
    json::array plots_;
    json::value plot_id_;
    json::value roads_;
    json::value bounding_box_;
    AnswerChannel answer_;
};

}  // namespace

asio::awaitable<plots::plot_output> draw(const Plancraft& module, const json::array& plots,
                                         std::int64_t plot_id, const json::value& roads,
                                         const json::value& bounding_box,
                                         std::shared_ptr<void> turn) {
    const auto executor = co_await asio::this_coro::executor;
    auto job = std::make_shared<DrawingJob>(module, plots, plot_id, roads, bounding_box,
                                            std::move(turn), executor);
    // The drawing is synchronous CPU work: run it on a drawing worker so the
    // event loop keeps serving other requests meanwhile.
    asio::post(module.drawing_worker->get_executor(), [job] { job->run(); });

    asio::steady_timer limit(executor, module.drawing_time_limit);
    auto [order, receive_error, failure, output, limit_error] =
        co_await asio::experimental::make_parallel_group(
            job->answer().async_receive(asio::deferred), limit.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    (void)limit_error;
    if (order[0] == 1) {
        host::get_logger("korvu.plans")
            .warning("The drawing of plot " + std::to_string(plot_id) +
                     " did not finish within its limit of " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        module.drawing_time_limit)
                                        .count()) +
                     " ms; its document fails and the drawing's result will be dropped");
        throw host::HttpError(503, "The plan drawing did not finish in time");
    }
    if (receive_error) {
        throw host::Error("The plan drawing gave no answer: " + receive_error.message());
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(output);
}

}  // namespace korvu::plancraft
