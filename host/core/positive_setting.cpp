/*
 * Reads a count from an environment variable. The fallback is used only when the variable is
 * unset. Any set value must parse completely as a size_t of at least 1.
 */
#include "host/core/positive_setting.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/core/errors.hpp"

namespace korvu::host {

std::size_t positive_setting(const char* variable, std::size_t fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return fallback;
    }
    const std::string_view value(text);
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars rejects signs, spaces and values too large for size_t, and the end check rejects
    // trailing text such as "4x".
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || number == 0) {
        throw LoadError(std::string(variable) + " must be a positive integer, not '" +
                        std::string(value) + "'");
    }
    return number;
}

}  // namespace korvu::host
