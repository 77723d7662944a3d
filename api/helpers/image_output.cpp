// The finished sheet as base64 PNG text.
#include <array>

#include "api/helpers/plan_stages.hpp"

namespace korvu::plots {

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::array<char, 64> alphabet = {
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
        'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
        'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
        'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes forms one 24-bit number, written as four 6-bit slices from
    // the top.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t triple =
            (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
        out += alphabet[(triple >> 18U) & 0x3FU];
        out += alphabet[(triple >> 12U) & 0x3FU];
        out += alphabet[(triple >> 6U) & 0x3FU];
        out += alphabet[triple & 0x3FU];
    }
    // A tail of one byte gives two characters followed by two '=', and a tail of two bytes gives
    // three characters followed by one '='.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t triple = std::uint32_t{bytes[i]} << 16U;
        if (rest == 2) {
            triple |= std::uint32_t{bytes[i + 1]} << 8U;
        }
        out += alphabet[(triple >> 18U) & 0x3FU];
        out += alphabet[(triple >> 12U) & 0x3FU];
        out += rest == 2 ? alphabet[(triple >> 6U) & 0x3FU] : '=';
        out += '=';
    }
    return out;
}

std::string render_sheet(plan_context& ctx) {
    // The figure is released once the PNG is written, before the encoding.
    const std::vector<std::uint8_t> buf = ctx.fig->save_png();
    // ax points into the figure, so it is cleared before the figure is destroyed and ctx keeps no
    // pointer into freed memory.
    ctx.ax = nullptr;
    ctx.fig.reset();
    return base64_encode(buf);
}

}  // namespace korvu::plots
