/*
 * Writes and reads the dialect of the cached centroid record. Writing hands the value to
 * host::to_json_text with the dialect's separators and ASCII-only output, and turns its
 * InvalidValue into CentroidJsonError. Reading first walks the whole text as UTF-8, then a
 * recursive-descent Reader parses it. Each of the Reader's parse functions advances one shared
 * position pos_, and every rejection throws CentroidJsonError naming that offset. Literals without
 * a fraction or exponent become int64, or uint64 when too large for int64; all others become
 * double.
 */
#include "api/routers/centroid_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/core/hex.hpp"
#include "host/core/json_text.hpp"
#include "host/core/utf8.hpp"

namespace korvu::tessera {
namespace json = boost::json;

namespace {

// Recursive-descent reader over text that has already been checked as UTF-8.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    json::value document() {
        skip_space();
        // The root value starts at depth 0, and each enclosing object or array adds one.
        json::value result = value(0);
        skip_space();
        // Anything other than blanks after the value is rejected: "{} x" fails at offset 3.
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
        // The offset is pos_ at the moment of failure. number() rewinds pos_ to the literal's
        // start first, so the offset points at the bad value.
        throw CentroidJsonError(what + " at offset " + std::to_string(pos_));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // The '\0' sentinel at the end lets every character test simply fail there, without a separate
    // bounds check.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_space() {
        // Only the four JSON blanks are skipped; a form feed or any other whitespace is left in
        // place and then rejected.
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool consume(std::string_view word) {
        // substr clamps at the end of the text, so a tail shorter than `word` never matches and
        // pos_ stays put.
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
        // Containers can nest 65 deep (depths 0 to 64) when the innermost is empty. Any value at
        // depth 65, even a scalar, fails.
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
        // These keywords are tried before number(), which would reject "-I" as not a value.
        if (consume("-Infinity")) {
            return -std::numeric_limits<double>::infinity();
        }
        return number();
    }

    // The items between `open` and `close`, separated by commas; `item` reads
    // one, blanks around it already skipped.
    template <class ReadItem>
    void sequence(char open, char close, ReadItem item) {
        expect(open);
        skip_space();
        // An empty container closes at once. A trailing comma, as in "[1,]", sends the parser to
        // item(), which fails on the ']'.
        if (peek() == close) {
            ++pos_;
            return;
        }
        for (;;) {
            skip_space();
            item();
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(close);
            return;
        }
    }

    json::value object(int depth) {
        json::object result;
        sequence('{', '}', [&] {
            if (peek() != '"') {
                fail("expected a member name");
            }
            std::string key = string();
            skip_space();
            expect(':');
            skip_space();
            // A repeated name keeps its first place and takes the later value.
            result[key] = value(depth + 1);
        });
        return result;
    }

    json::value array(int depth) {
        json::array result;
        sequence('[', ']', [&] { result.push_back(value(depth + 1)); });
        return result;
    }

    unsigned hex4() {
        // All four hex digits must be present before any of them is read.
        if (pos_ + 4 > text_.size()) {
            fail("short \\u escape");
        }
        unsigned unit = 0;
        for (const char c : text_.substr(pos_, 4)) {
            const int digit = host::hex_value(c);
            if (digit < 0) {
                fail("bad \\u escape");
            }
            // Example: "00e9" accumulates to 0xE9.
            unit = unit * 16 + static_cast<unsigned>(digit);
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
            // Raw control characters are rejected. Bytes from 0x80 up are copied unchanged, since
            // read_centroid_json has already checked them as UTF-8.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            // A backslash at the very end reads the '\0' sentinel and fails in the default branch
            // as a bad escape.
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
                    host::append_utf8(out, cp);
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
        // A leading 0 is taken alone, so "012" reads 0 and leaves "12" to fail as the wrong next
        // character.
        if (peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            pos_ = start;
            fail("expected a value");
        }
        bool integral = true;
        // A dot counts only when a digit follows it; in "1." the dot is left for the caller, which
        // then rejects it.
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
            // An exponent without digits is rewound, so "1e" reads 1 and leaves "e" to fail
            // afterwards.
            if (digits() == 0) {
                pos_ = mark;
            } else {
                integral = false;
            }
        }
        const std::string literal(text_.substr(start, pos_ - start));
        // Example: 18446744073709551615 overflows int64 but fits uint64; "-9223372036854775809"
        // fits neither and fails. "-0" becomes the int64 0, so its sign is lost.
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
    try {
        // The ", " and ": " separators and the ASCII-only escaping give the writing form that the
        // header describes.
        return host::to_json_text(
            value, {.item_separator = ", ", .key_separator = ": ", .ascii_only = true});
    } catch (const host::InvalidValue& e) {
        throw CentroidJsonError(e.what());
    }
}

json::value read_centroid_json(std::string_view text) {
    std::size_t pos = 0;
    // Each successful decode_utf8 call moves pos past one character; the first malformed sequence
    // rejects the whole entry before any parsing starts.
    while (pos < text.size()) {
        if (!host::decode_utf8(text, pos)) {
            throw CentroidJsonError("cached entry is not valid UTF-8");
        }
    }
    // The Reader holds only a view, which stays valid because `text` outlives this call.
    return Reader(text).document();
}

}  // namespace korvu::tessera
