/*
 * Runs an App's coroutine dispatch to completion for tests. Each call spawns it on a fresh
 * io_context and runs the loop until no work is left, then returns the captured Response. get
 * wraps this for a plain GET of one target.
 */
#pragma once
// Runs App::dispatch to completion on a private event loop.
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "host/http/app.hpp"

namespace korvu::host::testing {

inline Response dispatch(const App& app, Request request) {
    boost::asio::io_context io;
    std::optional<Response> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, app.dispatch(std::move(request)),
                          [&](std::exception_ptr e, Response r) {
                              failure = e;
                              out = std::move(r);
                          });
    io.run();
    // An exception thrown inside dispatch reaches only the completion handler, so it is rethrown
    // here to fail the caller's test.
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*out);
}

inline Response get(const App& app, std::string target) {
    return dispatch(app, Request::make("GET", std::move(target)));
}

}  // namespace korvu::host::testing
