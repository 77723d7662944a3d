/*
 * Keeps one GEOS context per thread in thread_local storage, created lazily by thread_context, and
 * records on it the last error GEOS reported. fail and fail_plainly consume that message when they
 * throw.
 */
#include "host/data/geos_handles.hpp"

#include "host/core/errors.hpp"

namespace korvu::host::geos {

namespace {

// One context per thread, with the last error message GEOS reported on it.
struct ThreadContext {
    GEOSContextHandle_t handle = nullptr;
    std::string last_error;

    ThreadContext() : handle(GEOS_init_r()) {
        if (handle != nullptr) {
            // The handler keeps this pointer, which is why copying is deleted and the object lives
            // at a fixed thread_local address.
            GEOSContext_setErrorMessageHandler_r(handle, &ThreadContext::on_error, this);
        }
    }
    ~ThreadContext() {
        if (handle != nullptr) {
            GEOS_finish_r(handle);
        }
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    static void on_error(const char* message, void* userdata) {
        static_cast<ThreadContext*>(userdata)->last_error = message != nullptr ? message : "";
    }
};

ThreadContext& thread_context() {
    thread_local ThreadContext ctx;
    // When init failed the handle stays null, so every later call on this thread throws again.
    if (ctx.handle == nullptr) {
        throw GeometryError("GEOS context could not be created");
    }
    return ctx;
}

}  // namespace

GEOSContextHandle_t context() {
    return thread_context().handle;
}

void fail(std::string_view what) {
    auto& ctx = thread_context();
    std::string message(what);
    if (!ctx.last_error.empty()) {
        message += ": " + ctx.last_error;
        // Cleared so that a later failure does not repeat this message.
        ctx.last_error.clear();
    }
    throw GeometryError(message);
}

void fail_plainly(std::string_view what) {
    thread_context().last_error.clear();
    throw GeometryError(std::string(what));
}

std::string take_text(char* text, std::string_view what) {
    if (text == nullptr) {
        fail(what);
    }
    const BufferPtr owned(text);
    return std::string(text);
}

}  // namespace korvu::host::geos
