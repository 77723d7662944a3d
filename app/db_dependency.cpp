/*
 * Registers "db" on the app so that each request gets a fresh session from get_db as the
 * dependency value, paired with a release coroutine that runs after the handler.
 */
#include "app/db_dependency.hpp"

#include <memory>
#include <utility>

#include "host/http/app.hpp"

namespace korvu::app {

namespace asio = boost::asio;

void provide_db_dependency(host::App& app, host::GetDbFn get_db) {
    app.provide_dependency(
        "db",
        [get_db = std::move(get_db)](const host::Request&) -> asio::awaitable<host::Dependency> {
            std::shared_ptr<host::Session> session = get_db();
            host::Dependency dependency;
            dependency.value = session;
            // The lambda holds its own copy of the session pointer, so the session lives until
            // release has run; an already-closed session is left alone.
            dependency.release = [session]() -> asio::awaitable<void> {
                if (!session->closed()) {
                    co_await session->close();
                }
            };
            co_return dependency;
        });
}

}  // namespace korvu::app
