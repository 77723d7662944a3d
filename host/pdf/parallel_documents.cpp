#include "host/pdf/parallel_documents.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "host/core/errors.hpp"

namespace korvu::host::pdf {

std::size_t default_parallel_documents() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
}

std::size_t parallel_documents_setting(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return default_parallel_documents();
    }
    const std::string_view value(text);
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || number == 0) {
        throw LoadError(std::string(variable) + " must be a positive integer, not '" +
                        std::string(value) + "'");
    }
    return number;
}

}  // namespace korvu::host::pdf
