#pragma once
// How values are written into messages, keys, log lines and paths, and how
// record values compare. Records are JSON values that keep integers, reals,
// texts and null apart.
//
// text_form: an integer in decimal; a real in the shortest form that reads back
// to the same value, with at least one digit after the point (1.0) and an
// exponent below 1e-4 and from 1e16 on (1e-05, 1e+16); booleans as True/False;
// null as None; a text unchanged; a list as [item, ...] and a mapping as
// {key: item, ...}, where texts inside are quoted ('lgas').
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace korvu::host {

std::string text_form(double value);
std::string text_form(const boost::json::value& value);
// ['a', 'b']
std::string text_form(const std::vector<std::string>& texts);
// A text as it appears inside a list: quoted and escaped.
std::string quoted_text_form(std::string_view text);

// Value equality of records: numbers compare by value whatever their kind
// (42 equals 42.0, true equals 1), texts by content, a text never equals a
// number, lists and mappings element by element.
bool values_equal(const boost::json::value& a, const boost::json::value& b);

}  // namespace korvu::host
