#pragma once
// A count read from the environment (a number of workers, pages or waiting
// places): a whole number of at least 1.
#include <cstddef>

namespace korvu::host {

// The value of `variable`, or `fallback` when it is not set. Throws LoadError
// ("<variable> must be a positive integer, not '<text>'") for anything else.
std::size_t positive_setting(const char* variable, std::size_t fallback);

}  // namespace korvu::host
