#pragma once
// Upper-casing of UTF-8 text by the C library's Unicode tables (one character
// to one character: "straße" keeps its ß), as addresses are written on plans.
#include <string>
#include <string_view>

namespace korvu::plots {

// Throws host::InvalidValue when `text` is not valid UTF-8.
std::string upper_case(std::string_view text);

}  // namespace korvu::plots
