#pragma once
// How many plan documents are drawn and printed at once: a positive integer
// from the environment, else one per core up to four (more rarely pays: a
// document is a fraction of a second of work on each side).
#include <cstddef>

namespace korvu::host::pdf {

// min(4, cores), at least one.
std::size_t default_parallel_documents();

// The value of `variable` (e.g. KORVU_PLANS_RENDER_PAGES), else the default;
// throws host::LoadError for a value that is not a positive integer.
std::size_t parallel_documents_setting(const char* variable);

}  // namespace korvu::host::pdf
