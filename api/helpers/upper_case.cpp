#include "api/helpers/upper_case.hpp"

#include <locale>
#include <stdexcept>

#include "host/core/errors.hpp"

namespace korvu::plots {
namespace {

// Decodes one code point at `pos`, advancing it; throws on malformed input.
char32_t decode(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if ((lead & 0xE0U) == 0xC0U && lead >= 0xC2) {
        cp = lead & 0x1FU;
        extra = 1;
    } else if ((lead & 0xF0U) == 0xE0U) {
        cp = lead & 0x0FU;
        extra = 2;
    } else if ((lead & 0xF8U) == 0xF0U && lead <= 0xF4) {
        cp = lead & 0x07U;
        extra = 3;
    } else {
        throw host::InvalidValue("text is not valid UTF-8");
    }
    if (text.size() - pos <= static_cast<std::size_t>(extra)) {
        throw host::InvalidValue("text is not valid UTF-8");
    }
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
        if ((next & 0xC0U) != 0x80U) {
            throw host::InvalidValue("text is not valid UTF-8");
        }
        cp = (cp << 6U) | (next & 0x3FU);
    }
    constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        throw host::InvalidValue("text is not valid UTF-8");
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0U | (cp >> 6U));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0U | (cp >> 12U));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (cp >> 18U));
        out += static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    }
}

// The C library's Unicode locale as an object of our own, so the process's
// global locale is left alone; ASCII rules where the locale is not installed.
std::locale unicode_locale() {
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

}  // namespace

std::string upper_case(std::string_view text) {
    static const std::locale unicode = unicode_locale();
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(unicode);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decode(text, pos);
        encode(static_cast<char32_t>(ctype.toupper(static_cast<wchar_t>(cp))), out);
    }
    return out;
}

}  // namespace korvu::plots
