// Reading cells of a libpq result in either wire form.
#include <libpq-fe.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/json/string.hpp>

#include "host/core/hex.hpp"
#include "host/data/database.hpp"
#include "host/data/pg_connection.hpp"

namespace korvu::host {
namespace {

// Type OIDs of pg_type that the getters know.
enum : Oid {
    // Each value is compared with PQftype of a column to choose how a binary cell is decoded; any
    // other type falls back to text parsing or raw bytes.
    oid_bool = 16,
    oid_bytea = 17,
    oid_name = 19,
    oid_int8 = 20,
    oid_int2 = 21,
    oid_int4 = 23,
    oid_text = 25,
    oid_oid = 26,
    oid_float4 = 700,
    oid_float8 = 701,
    oid_bpchar = 1042,
    oid_varchar = 1043,
    oid_numeric = 1700,
};

// oid counts as an integer, so value() gives it as a JSON integer.
bool is_integer_type(Oid t) {
    return t == oid_int2 || t == oid_int4 || t == oid_int8 || t == oid_oid;
}
// numeric counts as real, so value() turns it into a double, and digits beyond double precision
// are lost.
bool is_real_type(Oid t) {
    return t == oid_float4 || t == oid_float8 || t == oid_numeric;
}

// Binary cells arrive most significant byte first; for example, bytes 0x01 0x02 with size 2 give
// 258. Sizes above 8 would shift bytes out of the result.
std::uint64_t read_be(const char* p, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

}  // namespace

// The special values are spelled the way parse_real reads them back. to_chars writes the shortest
// form that reads back to the same double.
std::string real_text(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

namespace {

// Binary numeric: ndigits, weight, sign, dscale, then base-10000 digits.
std::string numeric_text(const char* p, int len) {
    // Eight bytes hold the four 16-bit header fields; anything shorter cannot be read.
    if (len < 8) {
        throw InvalidValue("malformed numeric value");
    }
    const auto ndigits = static_cast<int>(read_be(p, 2));
    // weight is signed: it is the position of the first stored group, counted in base-10000 groups
    // from the decimal point, so 0 means the first group is the units group.
    const auto weight = static_cast<std::int16_t>(read_be(p + 2, 2));
    const auto sign = static_cast<std::uint16_t>(read_be(p + 4, 2));
    const auto dscale = static_cast<int>(read_be(p + 6, 2));
    // These sign words mark the special values, which carry no digits.
    if (sign == 0xC000) {
        return "NaN";
    }
    if (sign == 0xD000) {
        return "Infinity";
    }
    if (sign == 0xF000) {
        return "-Infinity";
    }
    // Each base-10000 digit takes two bytes after the header.
    if (len < 8 + 2 * ndigits) {
        throw InvalidValue("malformed numeric value");
    }
    // Groups outside the stored range read as zero, which fills trailing zero groups and the zero
    // groups between the point and a small value's first stored group.
    auto digit = [&](int i) -> int {
        return i >= 0 && i < ndigits ? static_cast<int>(read_be(p + 8 + 2 * i, 2)) : 0;
    };
    // Only sign word 0x4000 gives a minus sign; every other non-special word is treated as
    // positive.
    std::string out = sign == 0x4000 ? "-" : "";
    // Integer part: groups 0..weight.
    if (weight < 0) {
        // A negative weight means the value is below 1, so the integer part is a single 0.
        out += '0';
    } else {
        for (int i = 0; i <= weight; ++i) {
            std::string group = std::to_string(digit(i));
            // Only the leading group is left unpadded; later groups are padded to four digits, so
            // weight 1 with digits [1, 2] gives "10002".
            if (i > 0) {
                group.insert(0, 4 - group.size(), '0');
            }
            out += group;
        }
    }
    if (dscale > 0) {
        out += '.';
        std::string frac;
        // Whole groups are appended until at least dscale digits exist. Example: 0.0005 has weight
        // -1, digits [5], dscale 4; i starts at 0 and gives "0005", so the result is "0.0005". For
        // 12.5 (weight 0, digits [12, 5000], dscale 1) the result is "12" + "." + "5".
        for (int i = weight + 1; static_cast<int>(frac.size()) < dscale; ++i) {
            std::string group = std::to_string(digit(i));
            group.insert(0, 4 - group.size(), '0');
            frac += group;
        }
        // Cutting to dscale drops the padding zeros of the last group.
        out += frac.substr(0, static_cast<std::size_t>(dscale));
    }
    return out;
}

// The whole text must be consumed, so "1.5x" or an empty string throws instead of being read in
// part.
double parse_real(std::string_view text) {
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == "Infinity") {
        return std::numeric_limits<double>::infinity();
    }
    if (text == "-Infinity") {
        return -std::numeric_limits<double>::infinity();
    }
    double v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        throw InvalidValue("not a number: " + std::string(text));
    }
    return v;
}

// Accepts only a complete base-10 integer that fits in 64 bits; an overflow or any trailing
// character throws InvalidValue.
std::int64_t parse_integer(std::string_view text) {
    std::int64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        throw InvalidValue("not an integer: " + std::string(text));
    }
    return v;
}

// hex_value gives a negative value for a character that is not a hex digit, which is turned into
// an error here.
int bytea_digit(char c) {
    const int value = hex_value(c);
    if (value < 0) {
        throw InvalidValue("malformed bytea text");
    }
    return value;
}

// bytea in its text form (hex: \x0a1b...) to raw bytes.
std::string decode_bytea_text(std::string_view text) {
    // Text that does not start with "\x" is handed to libpq to decode, and its buffer must be
    // freed with PQfreemem, not delete.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') {
        // The escape form only appears with bytea_output = escape.
        std::size_t len = 0;
        unsigned char* raw = PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(std::string(text).c_str()), &len);
        if (raw == nullptr) {
            throw InvalidValue("malformed bytea text");
        }
        std::string out(reinterpret_cast<const char*>(raw), len);
        PQfreemem(raw);
        return out;
    }
    std::string out;
    // Each pair of hex characters after the "\x" prefix makes one byte.
    out.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(bytea_digit(text[i]) * 16 + bytea_digit(text[i + 1]));
    }
    return out;
}

}  // namespace

Result::Result(std::shared_ptr<pg_result> res, ResultFormat format)
    : res_(std::move(res)), format_(format) {}

// A Result without a pg_result reports zero rows and zero columns, so iterating it yields nothing.
int Result::rows() const noexcept {
    return res_ ? PQntuples(res_.get()) : 0;
}
int Result::columns() const noexcept {
    return res_ ? PQnfields(res_.get()) : 0;
}

// PQcmdTuples gives an empty string for commands that report no count, and that is read as 0.
std::int64_t Result::affected_rows() const {
    if (!res_) {
        return 0;
    }
    const char* tuples = PQcmdTuples(res_.get());
    return tuples == nullptr || *tuples == '\0' ? 0 : parse_integer(tuples);
}

// This is a linear search, so when two columns share a name, the first one wins.
int Result::column_index(std::string_view name) const {
    for (int c = 0; c < columns(); ++c) {
        if (name == PQfname(res_.get(), c)) {
            return c;
        }
    }
    throw InvalidArgument("no column named '" + std::string(name) + "' in the result");
}

std::string Result::column_name(int column) const {
    const char* name = res_ ? PQfname(res_.get(), column) : nullptr;
    if (name == nullptr) {
        throw InvalidArgument("no column " + std::to_string(column) + " in the result");
    }
    return name;
}

// Returns 0 when no result is held, which matches none of the known type constants.
unsigned Result::type_oid(int column) const {
    return res_ ? PQftype(res_.get(), column) : 0;
}

// Every cell getter calls this first, so an out-of-range row or column throws InvalidArgument
// before libpq is asked for the cell.
bool Result::is_null(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= columns()) {
        throw InvalidArgument("no cell at row " + std::to_string(row) + ", column " +
                              std::to_string(column));
    }
    return PQgetisnull(res_.get(), row, column) == 1;
}

// Text-format cells are returned as sent. Binary cells of the known scalar types are rebuilt into
// their text spelling, so callers see the same text in either format.
std::optional<std::string> Result::text(int row, int column) const {
    if (is_null(row, column)) {
        return std::nullopt;
    }
    const char* p = PQgetvalue(res_.get(), row, column);
    const int len = PQgetlength(res_.get(), row, column);
    if (format_ == ResultFormat::text) {
        return std::string(p, static_cast<std::size_t>(len));
    }
    const Oid t = type_oid(column);
    switch (t) {
        case oid_bool:
            return std::string(len > 0 && p[0] != 0 ? "t" : "f");
        case oid_int2:
        case oid_int4:
        case oid_int8:
        case oid_oid:
            return std::to_string(*as_int64(row, column));
        case oid_float4:
        case oid_float8:
            return real_text(*as_double(row, column));
        case oid_numeric:
            return numeric_text(p, len);
        default:
            // Text-like types and bytea travel as their bytes.
            return std::string(p, static_cast<std::size_t>(len));
    }
}

// Text-format bytea arrives hex-encoded and is decoded here. Binary bytea is already raw, and
// other types return their cell bytes unchanged.
std::optional<std::string> Result::bytes(int row, int column) const {
    if (is_null(row, column)) {
        return std::nullopt;
    }
    const char* p = PQgetvalue(res_.get(), row, column);
    const auto len = static_cast<std::size_t>(PQgetlength(res_.get(), row, column));
    if (format_ == ResultFormat::text && type_oid(column) == oid_bytea) {
        return decode_bytea_text(std::string_view(p, len));
    }
    return std::string(p, len);
}

// In binary format the exact-width types are decoded directly. int4 is sign-extended through
// int32, while oid stays unsigned, so the bytes FF FF FF FF give -1 for int4 and 4294967295 for
// oid.
std::optional<std::int64_t> Result::as_int64(int row, int column) const {
    if (is_null(row, column)) {
        return std::nullopt;
    }
    const Oid t = type_oid(column);
    const char* p = PQgetvalue(res_.get(), row, column);
    const int len = PQgetlength(res_.get(), row, column);
    if (format_ == ResultFormat::binary) {
        if (t == oid_int2 && len == 2) {
            return static_cast<std::int16_t>(read_be(p, 2));
        }
        if ((t == oid_int4 || t == oid_oid) && len == 4) {
            return t == oid_oid ? static_cast<std::int64_t>(read_be(p, 4))
                                : static_cast<std::int32_t>(read_be(p, 4));
        }
        if (t == oid_int8 && len == 8) {
            return static_cast<std::int64_t>(read_be(p, 8));
        }
        if (t == oid_bool && len == 1) {
            return p[0] != 0 ? 1 : 0;
        }
        // Other binary types go through as_double and must be whole and finite: 3.0 gives 3, while
        // 3.5 throws.
        const double d = *as_double(row, column);
        if (std::trunc(d) != d || !std::isfinite(d)) {
            throw InvalidValue("not an integer: " + real_text(d));
        }
        return static_cast<std::int64_t>(d);
    }
    // Text-format cells must be plain integers, so the text "3.0" throws here.
    return parse_integer(std::string_view(p, static_cast<std::size_t>(len)));
}

// float8 keeps its bit pattern and float4 is widened to double. numeric goes through its text
// form, and text-format cells or unknown binary types are parsed as text.
std::optional<double> Result::as_double(int row, int column) const {
    if (is_null(row, column)) {
        return std::nullopt;
    }
    const Oid t = type_oid(column);
    const char* p = PQgetvalue(res_.get(), row, column);
    const int len = PQgetlength(res_.get(), row, column);
    if (format_ == ResultFormat::binary) {
        if (t == oid_float8 && len == 8) {
            return std::bit_cast<double>(read_be(p, 8));
        }
        if (t == oid_float4 && len == 4) {
            return static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(read_be(p, 4))));
        }
        if (is_integer_type(t)) {
            return static_cast<double>(*as_int64(row, column));
        }
        if (t == oid_numeric) {
            return parse_real(numeric_text(p, len));
        }
    }
    return parse_real(std::string_view(p, static_cast<std::size_t>(len)));
}

// Only bool columns are accepted in either format, so an integer 0 or 1 column throws rather than
// being converted.
std::optional<bool> Result::as_bool(int row, int column) const {
    if (is_null(row, column)) {
        return std::nullopt;
    }
    const char* p = PQgetvalue(res_.get(), row, column);
    const int len = PQgetlength(res_.get(), row, column);
    if (type_oid(column) != oid_bool) {
        throw InvalidValue("column " + column_name(column) + " is not boolean");
    }
    if (format_ == ResultFormat::binary) {
        return len == 1 && p[0] != 0;
    }
    return len > 0 && p[0] == 't';
}

// Maps a cell to JSON: NULL to null, bool to a boolean, integer types to int64, real types to
// double, and bytea to its raw bytes as a JSON string. Anything else becomes its text form.
boost::json::value Result::value(int row, int column) const {
    if (is_null(row, column)) {
        return nullptr;
    }
    const Oid t = type_oid(column);
    if (t == oid_bool) {
        return *as_bool(row, column);
    }
    if (is_integer_type(t)) {
        return *as_int64(row, column);
    }
    if (is_real_type(t)) {
        return *as_double(row, column);
    }
    if (t == oid_bytea) {
        const auto raw = *bytes(row, column);
        return boost::json::string(raw);
    }
    const auto s = *text(row, column);
    return boost::json::string(s);
}

// Unlike first(), an index outside the result throws instead of giving an empty optional.
Row Result::row(int index) const {
    if (index < 0 || index >= rows()) {
        throw InvalidArgument("no row " + std::to_string(index) + " in the result");
    }
    return Row(*this, index);
}

std::optional<Row> Result::first() const {
    if (rows() == 0) {
        return std::nullopt;
    }
    return Row(*this, 0);
}

// The first column of the first row as text; nullopt covers both an empty result and a NULL cell.
std::optional<std::string> Result::scalar() const {
    if (rows() == 0 || columns() == 0) {
        return std::nullopt;
    }
    return text(0, 0);
}

std::optional<std::string> Result::scalar_bytes() const {
    if (rows() == 0 || columns() == 0) {
        return std::nullopt;
    }
    return bytes(0, 0);
}

// Iteration walks the row indices 0 up to rows(), so a result with no rows yields an empty range.
Result::Iterator Result::begin() const {
    return Iterator(this, 0);
}
Result::Iterator Result::end() const {
    return Iterator(this, rows());
}

// The column name is resolved through col(), then the cell is converted with the same JSON mapping
// as Result::value.
boost::json::value Row::value(std::string_view column) const {
    return result_.value(index_, col(column));
}

}  // namespace korvu::host
