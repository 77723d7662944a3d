/*
 * Turns reals and JSON values into display text and compares JSON values by value. The real
 * formatter takes to_chars' shortest scientific digits and lays them out in fixed or exponent
 * form. The JSON formatter recurses, using item_form to quote texts only when they sit inside a
 * list or mapping. values_equal recurses over the structure and passes numbers and booleans to
 * numbers_equal, which compares them as 128-bit integers where it can.
 */
#include "host/core/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <boost/json.hpp>

namespace korvu::host {
namespace json = boost::json;

// __int128 is a GCC/Clang extension, and __extension__ keeps pedantic builds quiet. It holds every
// int64 and every uint64.
__extension__ using int128 = __int128;

std::string text_form(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
    char buf[64];
    // With a format but no precision, to_chars writes the shortest digits that round-trip.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    // For example, 833201.875 arrives as "8.33201875e+05", which gives an exponent of 5 and the
    // digits "833201875".
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string mantissa = sci.substr(0, e_pos);
    const bool negative = mantissa.front() == '-';
    if (negative) {
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string out = negative ? "-" : "";
    // An exponent below -4 or of 16 and above selects exponent form. 1e-05 gives "1e-05" and 1e16
    // gives "1e+16", and %02d pads the exponent to at least two digits.
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        return out + exp_buf;
    }
    // For the example above, point is 6, which gives "833201" + "." + "875".
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        // For 0.001 ("1e-03"), point is -2, which adds two zeros to give "0.001".
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // For 100.0 ("1e+02"), the single digit is padded to "100" and ".0" is added.
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string quoted_text_form(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Single quotes are the default. Double quotes are used only when the text has a single quote
    // and no double one, so "it's" needs no escape.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Only the chosen quote is escaped. Other control characters pass through raw.
                if (c == quote) {
                    out += '\\';
                }
                out += c;
        }
    }
    out += quote;
    return out;
}

namespace {

std::string item_form(const json::value& value) {
    // Texts are quoted only as items, while a text at the top level stays unchanged.
    return value.is_string() ? quoted_text_form(value.get_string()) : text_form(value);
}

}  // namespace

std::string text_form(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            return "None";
        case json::kind::bool_:
            return value.get_bool() ? "True" : "False";
        case json::kind::int64:
            return std::to_string(value.get_int64());
        case json::kind::uint64:
            return std::to_string(value.get_uint64());
        case json::kind::double_:
            return text_form(value.get_double());
        case json::kind::string:
            return std::string(value.get_string());
        case json::kind::array: {
            std::string out = "[";
            const auto& arr = value.get_array();
            for (std::size_t i = 0; i < arr.size(); ++i) {
                out += (i ? ", " : "") + item_form(arr[i]);
            }
            return out + "]";
        }
        case json::kind::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.get_object()) {
                out += (first ? "" : ", ") + quoted_text_form(key) + ": " + item_form(item);
                first = false;
            }
            return out + "}";
        }
    }
    return {};
}

std::string text_form(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += (i ? ", " : "") + quoted_text_form(texts[i]);
    }
    return out + "]";
}

namespace {

bool is_number(const json::value& v) {
    // Booleans count as numbers, so true equals 1 and false equals 0.
    return v.is_int64() || v.is_uint64() || v.is_double() || v.is_bool();
}

bool numbers_equal(const json::value& a, const json::value& b) {
    // A 128-bit integer holds both signed and unsigned 64-bit values exactly, so the uint64
    // maximum never equals -1.
    auto integral = [](const json::value& v, int128& out) {
        if (v.is_int64()) {
            out = v.get_int64();
        } else if (v.is_uint64()) {
            out = v.get_uint64();
        } else if (v.is_bool()) {
            out = v.get_bool() ? 1 : 0;
        } else {
            return false;
        }
        return true;
    };
    int128 ia = 0;
    int128 ib = 0;
    const bool a_int = integral(a, ia);
    const bool b_int = integral(b, ib);
    if (a_int && b_int) {
        return ia == ib;
    }
    if (!a_int && !b_int) {
        return a.get_double() == b.get_double();
    }
    // One integer, one real: equal only when the real is integral and the same value.
    const double d = a_int ? b.get_double() : a.get_double();
    const int128 i = a_int ? ia : ib;
    // 1.7e38 lies just below the largest 128-bit integer, so the cast stays in range. 42.0 against
    // 42 passes the checks and compares equal, while 42.5 fails trunc.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 1.7e38) {
        return false;
    }
    return static_cast<int128>(d) == i;
}

}  // namespace

bool values_equal(const json::value& a, const json::value& b) {
    if (is_number(a) && is_number(b)) {
        return numbers_equal(a, b);
    }
    // Once numbers are settled, different kinds never match, so the text "1" is not equal to 1.
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case json::kind::null:
            return true;
        case json::kind::string:
            return a.get_string() == b.get_string();
        case json::kind::array: {
            const auto& x = a.get_array();
            const auto& y = b.get_array();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!values_equal(x[i], y[i])) {
                    return false;
                }
            }
            return true;
        }
        case json::kind::object: {
            const auto& x = a.get_object();
            const auto& y = b.get_object();
            // Equal sizes plus every key of x found in y with an equal value means equality that
            // ignores key order.
            if (x.size() != y.size()) {
                return false;
            }
            for (const auto& [key, item] : x) {
                const auto* other = y.if_contains(key);
                if (other == nullptr || !values_equal(item, *other)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace korvu::host
