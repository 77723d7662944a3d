#pragma once
// Text work shared by the deed plan and the site plan: writing values into the
// HTML template, filling its {{placeholders}} and the schedule table.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>

namespace korvu::plancraft {

// The value as HTML text: & < > " ' become character references.
std::string html_text(std::string_view text);

// Ordered (placeholder, written value) pairs.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Replaces each placeholder in table order, every occurrence left to right
// without overlap; each replacement works on the result of the one before, so a
// value holding a later placeholder gets it replaced too, an earlier one stays.
std::string fill_placeholders(std::string document, const Placeholders& placeholders);

// The schedule of legs not annotated on the plan as one HTML table, or the
// empty text for an empty schedule. Rows are objects with "from", "to",
// "bearing", "distance"; each cell is the value's text form as HTML text.
std::string schedule_html(const boost::json::array& schedule);

}  // namespace korvu::plancraft
