/*
 * Picks how many documents are printed at once. The count is the number of hardware threads
 * clamped to 1..4, and parallel_documents_setting uses it whenever the named environment setting
 * gives no value.
 */
#include "host/pdf/parallel_documents.hpp"

#include <algorithm>
#include <thread>

#include "host/core/positive_setting.hpp"

namespace korvu::host::pdf {

std::size_t default_parallel_documents() {
    // hardware_concurrency() answers 0 when the count is unknown, which the clamp turns into 1; 8
    // cores give 4.
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
}

std::size_t parallel_documents_setting(const char* variable) {
    return positive_setting(variable, default_parallel_documents());
}

}  // namespace korvu::host::pdf
