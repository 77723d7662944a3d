#include "host/core/json_text.hpp"

#include <cmath>

#include <boost/json.hpp>

#include "host/core/text_form.hpp"

namespace korvu::host {
namespace json = boost::json;

namespace {

void write(std::string& out, const json::value& value) {
    switch (value.kind()) {
        case json::kind::double_: {
            const double d = value.get_double();
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d > 0 ? "Infinity" : "-Infinity";
            } else {
                out += text_form(d);
            }
            break;
        }
        case json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_array()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write(out, item);
            }
            out += ']';
            break;
        }
        case json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_object()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += json::serialize(json::string_view(key));
                out += ':';
                write(out, item);
            }
            out += '}';
            break;
        }
        default:
            // Null, booleans, integers and strings: the library's own form.
            out += json::serialize(value);
    }
}

}  // namespace

std::string to_json_text(const json::value& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace korvu::host
