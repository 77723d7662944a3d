#pragma once
// Upper-casing of UTF-8 text with the full Unicode case mapping, under which
// one character may become several ("straße" becomes "STRASSE"), as addresses
// and particulars are written on plans.
#include <string>
#include <string_view>

namespace korvu::plots {

// Throws host::InvalidValue when `text` is not valid UTF-8.
std::string upper_case(std::string_view text);

}  // namespace korvu::plots
