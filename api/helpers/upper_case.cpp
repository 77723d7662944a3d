#include "api/helpers/upper_case.hpp"

#include <glib.h>

#include <memory>

#include "host/core/errors.hpp"

namespace korvu::plots {
namespace {

struct GFreeDeleter {
    void operator()(char* p) const noexcept { g_free(p); }
};

}  // namespace

std::string upper_case(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw host::InvalidValue("text is not valid UTF-8");
    }
    // GLib applies the special casings (ß -> SS, ligatures) that a
    // character-by-character mapping misses.
    std::unique_ptr<char, GFreeDeleter> upper(
        g_utf8_strup(text.data(), static_cast<gssize>(text.size())));
    return upper ? std::string(upper.get()) : std::string();
}

}  // namespace korvu::plots
