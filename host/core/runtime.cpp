#include "host/core/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/logger.hpp"

namespace korvu::host {
namespace asio = boost::asio;

Loop::Loop() = default;

void Loop::run(std::size_t threads) {
    io_.restart();
    // An exception out of a handler ends the whole loop, as with one thread:
    // the first one is kept and rethrown here once every thread has stopped.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto run_one = [this, &failure_mutex, &failure] {
        try {
            io_.run();
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            io_.stop();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads > 1 ? threads - 1 : 0);
    for (std::size_t i = 1; i < threads; ++i) {
        helpers.emplace_back(run_one);
    }
    run_one();
    for (auto& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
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
    if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
        return running_in_loop(strand->get_inner_executor());
    }
    return false;
}

asio::any_io_executor make_loop_strand(const asio::any_io_executor& ex) {
    using io_executor = asio::io_context::executor_type;
    if (const auto* io = ex.target<io_executor>()) {
        return asio::make_strand(*io);
    }
    if (const auto* strand = ex.target<asio::strand<io_executor>>()) {
        return asio::make_strand(strand->get_inner_executor());
    }
    return asio::make_strand(ex);
}

void spawn_background(const asio::any_io_executor& ex, asio::awaitable<void> task,
                      std::string name) {
    if (!running_in_loop(ex)) {
        throw NoRunningLoopError();
    }
    // Posted rather than spawned here: co_spawn would run the first step at
    // once on the loop's own thread, before the caller has returned.
    // A bare loop executor would let the task's steps run on several threads
    // at once; a strand keeps them in sequence.
    const bool bare = ex.target<asio::io_context::executor_type>() != nullptr;
    const asio::any_io_executor task_ex = bare ? make_loop_strand(ex) : ex;
    asio::post(task_ex, [task_ex, task = std::move(task), name = std::move(name)]() mutable {
        asio::co_spawn(
            task_ex, std::move(task), [name = std::move(name)](std::exception_ptr error) {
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
