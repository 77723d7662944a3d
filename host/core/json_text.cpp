#include "host/core/json_text.hpp"

#include <cmath>
#include <string>

#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"
#include "host/core/utf8.hpp"

namespace korvu::host {
namespace json = boost::json;

namespace {

// \uXXXX with four lower-case hexadecimal digits of one UTF-16 unit.
void append_u_escape(std::string& out, unsigned unit) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(unit >> shift) & 0xF];
    }
}

void write_ascii_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // An empty result counts as invalid UTF-8. The loop relies on the call moving pos past
        // each decoded sequence.
        const auto cp = decode_utf8(text, pos);
        if (!cp) {
            throw InvalidValue("text value is not valid UTF-8");
        }
        switch (*cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                if (*cp >= 0x20 && *cp < 0x7F) {
                    out += static_cast<char>(*cp);
                } else if (*cp < 0x10000) {
                    append_u_escape(out, static_cast<unsigned>(*cp));
                } else {
                    // Code points above the BMP become a UTF-16 surrogate pair. For example,
                    // U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low
                    // unit of 0xDC00 + 0x200 = 0xDE00.
                    const char32_t v = *cp - 0x10000;
                    append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                    append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
                }
        }
    }
    out += '"';
}

void write_string(std::string& out, std::string_view text, const JsonStyle& style) {
    if (style.ascii_only) {
        write_ascii_string(out, text);
    } else {
        // Boost adds the quotes and escapes, and leaves non-ASCII text as it is.
        out += json::serialize(json::string_view(text.data(), text.size()));
    }
}

void write_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        // text_form gives the shortest form that reads back to the same real, such as 833201.875
        // or 1e-05.
        out += text_form(value);
    }
}

// `items` between `open` and `close`, each written by `write_item`, with the
// style's separator between them.
template <class Items, class WriteItem>
void write_items(std::string& out, char open, const Items& items, char close,
                 const JsonStyle& style, WriteItem write_item) {
    out += open;
    // The separator goes only between items, so an empty container is written as [] or {}.
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += style.item_separator;
        }
        first = false;
        write_item(item);
    }
    out += close;
}

void write_value(std::string& out, const json::value& value, const JsonStyle& style) {
    switch (value.kind()) {
        case json::kind::null:
            out += "null";
            break;
        case json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            break;
        case json::kind::int64:
            // to_string on the exact integer kinds keeps every digit. A uint64 above the int64
            // range is written in full.
            out += std::to_string(value.get_int64());
            break;
        case json::kind::uint64:
            out += std::to_string(value.get_uint64());
            break;
        case json::kind::double_:
            write_real(out, value.get_double());
            break;
        case json::kind::string:
            write_string(out, value.get_string(), style);
            break;
        case json::kind::array:
            write_items(out, '[', value.get_array(), ']', style,
                        [&](const json::value& item) { write_value(out, item, style); });
            break;
        case json::kind::object:
            write_items(out, '{', value.get_object(), '}', style,
                        [&](const json::key_value_pair& member) {
                            // Keys go through write_string, so ascii_only escapes them too.
                            write_string(out, member.key(), style);
                            out += style.key_separator;
                            write_value(out, member.value(), style);
                        });
            break;
    }
}

}  // namespace

std::string to_json_text(const json::value& value, const JsonStyle& style) {
    std::string out;
    write_value(out, value, style);
    return out;
}

}  // namespace korvu::host
