#pragma once
// JSON text with members in insertion order and reals in their shortest
// round-trip form (1.0, 0.1, 833201.875, 1e-05) rather than the library's
// default exponent style (8.33201875E5). NaN and infinite reals are written
// NaN, Infinity and -Infinity (strict JSON has no form for them).
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace korvu::host {

struct JsonStyle {
    std::string_view item_separator = ",";
    std::string_view key_separator = ":";
    // Every character from U+007F on, and every control character, as a
    // lower-case \uXXXX escape, so the text is pure ASCII.
    bool ascii_only = false;
};

// Compact by default. Throws InvalidValue for a text value that is not valid
// UTF-8 when writing ASCII only.
std::string to_json_text(const boost::json::value& value, const JsonStyle& style = {});

}  // namespace korvu::host
