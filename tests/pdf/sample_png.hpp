/*
 * Builds a whole PNG file in memory: rows of 1-bit pixels go into a zlib stream of uncompressed
 * deflate blocks, which is framed by IHDR, IDAT and IEND chunks, each carrying its own CRC. base64
 * then turns those bytes into text for a data: URI. Both use std::string as a byte buffer.
 */
#pragma once
// Test images without an image library: a 1-bit grey PNG written with stored
// deflate blocks, and its base64 text for a data: URI.
#include <algorithm>
#include <cstdint>
#include <string>

namespace sample_png {

// White with a black border, `width` x `height` pixels.
inline std::string framed_png(std::uint32_t width, std::uint32_t height) {
    // Bitwise CRC-32. The term 0u - (crc & 1u) is all ones when the low bit is set, so the
    // polynomial is XORed in only then, without a branch.
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) {
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    };
    // Writes big-endian, as PNG needs for lengths, sizes and checksums: be32(0x01020304) gives the
    // bytes 01 02 03 04.
    auto be32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) {
            s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFFu);
        }
        return s;
    };
    // The CRC covers the type and the data but not the length in front of them.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data +
               be32(crc32(type + data));
    };
    // One bit per pixel, rounded up to whole bytes: 1496 pixels give 187 bytes.
    const std::uint32_t row_bytes = (width + 7) / 8;
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::string row(row_bytes, static_cast<char>(0xFF));
        // The first eight rows and the last eight are all black. In every row the first and last
        // byte are black, which makes an 8-pixel border on each side.
        if (y < 8 || y + 8 >= height) {
            row.assign(row_bytes, '\0');
        }
        row.front() = static_cast<char>(0x00);
        row.back() = static_cast<char>(0x00);
        // Each row starts with filter byte 0, so 1260 rows of 188 bytes make 236880 raw bytes.
        raw += '\0' + row;
    }
    std::string zlib("\x78\x01", 2);
    // Adler-32 of the raw bytes, which zlib puts after the blocks.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, so 236880 bytes need four blocks, and only the
    // last has the final flag. Each block gives its length little-endian and then that length's
    // ones' complement.
    for (std::size_t pos = 0; pos < raw.size(); pos += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        zlib += static_cast<char>(pos + n == raw.size() ? 1 : 0);
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib.append(raw, pos, n);
    }
    zlib += be32((b << 16) | a);
    std::string header = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", "");
}

inline std::string base64(const std::string& data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                          (static_cast<unsigned char>(data[i + 1]) << 8) |
                          static_cast<unsigned char>(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) {
            out += alphabet[(v >> k) & 63];
        }
    }
    if (i < data.size()) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace sample_png
