#include "host/core/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "host/core/logger.hpp"

namespace korvu::host {
namespace asio = boost::asio;

Loop::Loop() = default;

void Loop::run() {
    io_.restart();
    io_.run();
}

bool running_in_loop(asio::io_context& io) noexcept {
    return io.get_executor().running_in_this_thread();
}

bool running_in_loop(const asio::any_io_executor& ex) noexcept {
    if (!ex) {
        return false;
    }
    using io_executor = asio::io_context::executor_type;
    if (const auto* io = ex.target<io_executor>()) {
        return io->running_in_this_thread();
    }
    if (const auto* strand = ex.target<asio::strand<io_executor>>()) {
        return strand->get_inner_executor().running_in_this_thread();
    }
    return false;
}

void spawn_background(const asio::any_io_executor& ex, asio::awaitable<void> task,
                      std::string name) {
    if (!running_in_loop(ex)) {
        throw NoRunningLoopError();
    }
    // Posted rather than spawned here: co_spawn would run the first step at
    // once on the loop's own thread, before the caller has returned.
    asio::post(ex, [ex, task = std::move(task), name = std::move(name)]() mutable {
        asio::co_spawn(ex, std::move(task), [name = std::move(name)](std::exception_ptr error) {
            if (!error) {
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                get_logger("korvu.host.runtime").error(name + " failed: " + e.what());
            } catch (...) {
                get_logger("korvu.host.runtime").error(name + " failed with an unknown error");
            }
        });
    });
}

}  // namespace korvu::host
