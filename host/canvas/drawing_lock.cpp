/*
 * Each DrawingLock holds one function-local static mutex for its whole lifetime.
 */
#include "host/canvas/drawing_lock.hpp"

namespace korvu::host::canvas::detail {

namespace {

std::mutex& drawing_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

DrawingLock::DrawingLock() : lock_(drawing_mutex()) {}

}  // namespace korvu::host::canvas::detail
