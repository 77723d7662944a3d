/*
 * Turns PNG bytes into a packed 8-bit RGB pixel buffer through libpng's simplified API. The buffer
 * supports colour lookups and a bounding box of dark pixels. png_chunk walks the raw chunk list to
 * return the data of a named chunk without decoding.
 */
#pragma once
// Decodes canvas PNG output for pixel checks, and reads the chunks that the
// canvas writes (IHDR, pHYs).
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvu::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
    // Dark only when all three channels are below `limit`; a bright red (255, 0, 0) is not dark.
    bool dark(int limit = 100) const { return r < limit && g < limit && b < limit; }
    bool white() const { return r == 255 && g == 255 && b == 255; }
};

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        // Rows are packed with 3 bytes per pixel, so with width 10 the pixel (2, 1) starts at (1 *
        // 10 + 2) * 3 = 36.
        const auto i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }

    // Bounding box of the pixels darker than `limit` within [x0, x1) x [y0, y1).
    struct Box {
        int minx, miny, maxx, maxy;
        bool empty() const { return maxx < minx; }
        // maxx is inclusive, hence the +1: pixels 10..13 have their centre at 12.0.
        double cx() const { return (minx + maxx + 1) / 2.0; }
        double cy() const { return (miny + maxy + 1) / 2.0; }
    };
    Box dark_box(int x0, int y0, int x1, int y1, int limit = 128) const {
        // The box starts inverted (max below min), so with no dark pixel it stays so and empty()
        // answers true.
        Box box{x1, y1, x0 - 1, y0 - 1};
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (at(x, y).dark(limit)) {
                    box.minx = std::min(box.minx, x);
                    box.maxx = std::max(box.maxx, x);
                    box.miny = std::min(box.miny, y);
                    box.maxy = std::max(box.maxy, y);
                }
            }
        }
        return box;
    }
    Box dark_box(int limit = 128) const { return dark_box(0, 0, width, height, limit); }
};

inline DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    }
    // The format is set after begin_read, so finish_read converts whatever the file holds to
    // 3-channel RGB.
    image.format = PNG_FORMAT_RGB;
    DecodedPng out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // A row stride of 0 in finish_read means rows are packed back to back, which matches this size
    // and at().
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("PNG decoding failed: ") + image.message);
    }
    return out;
}

inline std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The data of the first chunk of `type`, if any.
inline std::optional<std::vector<std::uint8_t>> png_chunk(const std::vector<std::uint8_t>& bytes,
                                                          const std::string& type) {
    // The first 8 bytes are the PNG signature, not a chunk.
    std::size_t pos = 8;
    // Each chunk has 12 bytes of framing: a 4-byte length, a 4-byte type and a 4-byte CRC around
    // its data.
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t length = read_be32(&bytes[pos]);
        const std::string chunk_type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        if (chunk_type == type) {
            return std::vector<std::uint8_t>(bytes.begin() + pos + 8,
                                             bytes.begin() + pos + 8 + length);
        }
        // Skips the framing plus the data length to reach the next chunk header.
        pos += 12 + length;
    }
    return std::nullopt;
}

}  // namespace korvu::test
