#include "api/routers/centroid_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include <boost/json.hpp>

#include "host/core/text_form.hpp"

namespace korvu::tessera {
namespace json = boost::json;

namespace {

// Decodes one strict UTF-8 sequence at `pos` (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF); nullopt for an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// \uXXXX with four lower-case hexadecimal digits of one UTF-16 unit.
void append_u_escape(std::string& out, unsigned unit) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(unit >> shift) & 0xF];
    }
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = decode_utf8(text, pos);
        if (!cp) {
            throw CentroidJsonError("text value is not valid UTF-8");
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
                    const char32_t v = *cp - 0x10000;
                    append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                    append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
                }
        }
    }
    out += '"';
}

void write_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        out += host::text_form(value);
    }
}

void write_value(std::string& out, const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            out += "null";
            break;
        case json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            break;
        case json::kind::int64:
            out += std::to_string(value.get_int64());
            break;
        case json::kind::uint64:
            out += std::to_string(value.get_uint64());
            break;
        case json::kind::double_:
            write_real(out, value.get_double());
            break;
        case json::kind::string:
            write_string(out, value.get_string());
            break;
        case json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_array()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& member : value.get_object()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write_string(out, member.key());
                out += ": ";
                write_value(out, member.value());
            }
            out += '}';
            break;
        }
    }
}

// Recursive-descent reader over text that has already been checked as UTF-8.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    json::value document() {
        skip_space();
        json::value result = value(0);
        skip_space();
        if (pos_ != text_.size()) {
            fail("extra data after the value");
        }
        return result;
    }

  private:
    // Deep enough for any answer the handler stores; stops a hostile entry
    // from exhausting the stack.
    static constexpr int max_depth = 64;

    [[noreturn]] void fail(const std::string& what) const {
        throw CentroidJsonError(what + " at offset " + std::to_string(pos_));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (peek() != c) {
            fail(std::string("expected '") + c + "'");
        }
        ++pos_;
    }

    json::value value(int depth) {
        if (depth > max_depth) {
            fail("nesting too deep");
        }
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return json::value(string());
            default:
                break;
        }
        if (consume("null")) {
            return nullptr;
        }
        if (consume("true")) {
            return true;
        }
        if (consume("false")) {
            return false;
        }
        if (consume("NaN")) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (consume("Infinity")) {
            return std::numeric_limits<double>::infinity();
        }
        if (consume("-Infinity")) {
            return -std::numeric_limits<double>::infinity();
        }
        return number();
    }

    json::value object(int depth) {
        expect('{');
        json::object result;
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return result;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') {
                fail("expected a member name");
            }
            std::string key = string();
            skip_space();
            expect(':');
            skip_space();
            // A repeated name keeps its first place and takes the later value.
            result[key] = value(depth + 1);
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}');
            return result;
        }
    }

    json::value array(int depth) {
        expect('[');
        json::array result;
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return result;
        }
        for (;;) {
            skip_space();
            result.push_back(value(depth + 1));
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']');
            return result;
        }
    }

    unsigned hex4() {
        if (pos_ + 4 > text_.size()) {
            fail("short \\u escape");
        }
        unsigned unit = 0;
        const auto* first = text_.data() + pos_;
        const auto [ptr, ec] = std::from_chars(first, first + 4, unit, 16);
        if (ec != std::errc{} || ptr != first + 4) {
            fail("bad \\u escape");
        }
        pos_ += 4;
        return unit;
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_end()) {
                fail("unterminated string");
            }
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            const char esc = peek();
            ++pos_;
            switch (esc) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && consume("\\u")) {
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) {
                            fail("unpaired surrogate");
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // A lone surrogate has no UTF-8 form.
                        fail("unpaired surrogate");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
    json::value number() {
        const std::size_t start = pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                ++pos_;
            }
            return pos_ - from;
        };
        if (peek() == '-') {
            ++pos_;
        }
        if (peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            pos_ = start;
            fail("expected a value");
        }
        bool integral = true;
        if (peek() == '.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' &&
            text_[pos_ + 1] <= '9') {
            ++pos_;
            digits();
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            const std::size_t mark = pos_;
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            if (digits() == 0) {
                pos_ = mark;
            } else {
                integral = false;
            }
        }
        const std::string literal(text_.substr(start, pos_ - start));
        if (integral) {
            std::int64_t signed_value = 0;
            const char* end = literal.data() + literal.size();
            if (auto r = std::from_chars(literal.data(), end, signed_value); r.ec == std::errc{}) {
                return signed_value;
            }
            std::uint64_t unsigned_value = 0;
            if (auto r = std::from_chars(literal.data(), end, unsigned_value);
                r.ec == std::errc{}) {
                return unsigned_value;
            }
            fail("integer out of range");
        }
        // strtod gives the correctly rounded value and +-HUGE_VAL or 0 on overflow
        // or underflow, as the dialect's reals expect.
        return std::strtod(literal.c_str(), nullptr);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string write_centroid_json(const json::value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

json::value read_centroid_json(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos)) {
            throw CentroidJsonError("cached entry is not valid UTF-8");
        }
    }
    return Reader(text).document();
}

}  // namespace korvu::tessera
