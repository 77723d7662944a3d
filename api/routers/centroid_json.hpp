#pragma once
// The JSON dialect in which the centroid answer is cached in Redis.
//
// Writing: members and list items separated by ", ", keys by ": ", no line
// breaks; every character from U+007F on (and every control character) as a
// lower-case \uXXXX escape, so the text is pure ASCII; reals in their shortest
// round-trip form with at least one decimal (7.0, 1e-05, 1e+16), NaN, Infinity
// and -Infinity for the values JSON itself cannot hold.
//
// Reading: standard JSON plus NaN, Infinity and -Infinity; numbers without a
// fraction or exponent become integers, the others reals; objects keep their
// member order. A hit is thus answered with a record equal to the one stored.
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace korvu::tessera {

// A text that is not in the dialect, or a value that cannot be written in it.
class CentroidJsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws CentroidJsonError for a text value that is not valid UTF-8.
std::string write_centroid_json(const boost::json::value& value);

// Throws CentroidJsonError for bytes that are not UTF-8 or not JSON text.
boost::json::value read_centroid_json(std::string_view text);

}  // namespace korvu::tessera
