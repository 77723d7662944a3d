#pragma once
// Compact JSON text for answers: members in insertion order, reals in their
// shortest round-trip form (1.0, 0.1, 833201.875, 1e-05) rather than the
// library's default exponent style (8.33201875E5).
#include <string>

#include <boost/json/value.hpp>

namespace korvu::host {

// A NaN or infinite real is written NaN, Infinity or -Infinity, as the cached
// centroid answers write them (strict JSON has no form for them).
std::string to_json_text(const boost::json::value& value);

}  // namespace korvu::host
