/*
 * Converts the text of one path or query parameter to the JSON value of its declared type, or
 * reports the message and type code that a 422 answer carries. convert_param dispatches on the
 * type. Text values only pass the UTF-8 check and are copied into a JSON string.
 */
#include "host/http/param_conversion.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace korvu::host::detail {
namespace {

Converted failed(std::string msg, std::string type) {
    return Converted{nullptr, ConversionProblem{std::move(msg), std::move(type)}};
}

Converted to_integer(std::string_view text) {
    std::string_view digits = text;
    // std::from_chars accepts a leading '-' but not '+', so a '+' is removed first; "+-5" is
    // refused here because from_chars would otherwise read the rest as -5.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return failed("value is not a valid integer", "integer_parsing");
        }
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The value must use the whole text: "", "+", "12a" and values outside int64
    // (result_out_of_range) all fail.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        return failed("value is not a valid integer", "integer_parsing");
    }
    return Converted{value, std::nullopt};
}

Converted to_number(std::string_view text) {
    std::string_view digits = text;
    // Same sign handling as to_integer; from_chars for double also reads exponents, "nan" and
    // "inf".
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return failed("value is not a valid number", "number_parsing");
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        return failed("value is not a valid number", "number_parsing");
    }
    return Converted{value, std::nullopt};
}

Converted to_boolean(std::string_view text) {
    // Words are compared with iequals, so "TRUE" and "On" count; anything else, the empty text
    // included, fails.
    static constexpr std::array<std::string_view, 4> yes{"true", "1", "yes", "on"};
    static constexpr std::array<std::string_view, 4> no{"false", "0", "no", "off"};
    for (const auto word : yes) {
        if (iequals(text, word)) {
            return Converted{true, std::nullopt};
        }
    }
    for (const auto word : no) {
        if (iequals(text, word)) {
            return Converted{false, std::nullopt};
        }
    }
    return failed("value is not a valid boolean", "bool_parsing");
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::array<std::uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
        // smallest is indexed by length: C0 AF decodes to 0x2F, below 0x80, so it is an overlong
        // form and refused; ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

Converted convert_param(std::string_view text, ParamType type) {
    switch (type) {
        case ParamType::integer:
            return to_integer(text);
        case ParamType::number:
            return to_number(text);
        case ParamType::boolean:
            return to_boolean(text);
        case ParamType::text:
            break;
    }
    if (!is_valid_utf8(text)) {
        return failed("value is not valid UTF-8 text", "string_unicode");
    }
    return Converted{boost::json::string(text), std::nullopt};
}

}  // namespace korvu::host::detail
