/*
 * Encodes a painted Raster into an in-memory PNG with libpng, with no file I/O. encode_png creates
 * the libpng write and info structs and points their error and write callbacks at one WriteTarget,
 * which holds the output vector and an error buffer. write_rows then sets the header, the
 * resolution and the compression, converts each row and writes it. When libpng fails, on_error
 * stores the message and longjmps back into write_rows, which returns false; encode_png then
 * throws CanvasError with that message. The unique_ptr deleter frees both structs on every path.
 */
#include "host/canvas/png_writer.hpp"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <png.h>

namespace korvu::host::canvas::detail {

namespace {

// Everything the libpng callbacks touch. libpng reports errors by longjmp, so
// the code between setjmp and the jump holds no object with a destructor.
struct WriteTarget {
    // on_write appends encoded bytes to `out`; on_error copies at most 255 characters into
    // `error`, so its zeroed last byte always ends the string.
    std::vector<std::uint8_t>* out = nullptr;
    char error[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
    auto* target = static_cast<WriteTarget*>(png_get_error_ptr(png));
    std::strncpy(target->error, message != nullptr ? message : "unknown error",
                 sizeof(target->error) - 1);
    // Jumps back to the setjmp in write_rows, which then returns false.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
    try {
        // A bad_alloc must not unwind through libpng's C frames, so it is turned into png_error,
        // which reaches on_error and longjmps instead.
        target->out->insert(target->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void on_flush(png_structp) {}

// Converts each 0x00RRGGBB row to RGB bytes in `row` and writes it. Returns
// false when libpng failed (its message is in the target).
bool write_rows(png_structp png, png_infop info, const Raster& raster, png_uint_32 ppm,
                png_bytep row) {
    // The setjmp must sit in a frame that stays live across every libpng call below; a longjmp
    // back makes it return nonzero.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width),
                 static_cast<png_uint_32>(raster.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < raster.height; ++y) {
        const std::uint8_t* src =
            raster.pixels.data() + static_cast<std::ptrdiff_t>(y) * raster.stride;
        for (int x = 0; x < raster.width; ++x) {
            std::uint32_t pixel = 0;
            // memcpy reads the word without alignment or aliasing issues. Because the word is
            // native-endian, the shifts give R, G, B on any byte order; for example, 0x00FF8000
            // becomes 255, 128, 0.
            std::memcpy(&pixel, src + 4 * x, sizeof pixel);
            row[3 * x] = static_cast<png_byte>((pixel >> 16) & 0xff);
            row[3 * x + 1] = static_cast<png_byte>((pixel >> 8) & 0xff);
            row[3 * x + 2] = static_cast<png_byte>(pixel & 0xff);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

// The deleter holds a pointer to encode_png's `info` variable, so it sees the value assigned after
// the unique_ptr was built.
struct PngWriteDeleter {
    png_infop* info;
    void operator()(png_structp png) const noexcept { png_destroy_write_struct(&png, info); }
};

}  // namespace

std::vector<std::uint8_t> encode_png(const Raster& raster, double dpi) {
    std::vector<std::uint8_t> out;
    // A size guess of a quarter byte per pixel; for example, 1000x800 reserves 200000 bytes.
    out.reserve(static_cast<std::size_t>(raster.width) * raster.height / 4);
    // The row buffer is made out here and reused for every row, so no destructor sits inside
    // write_rows' setjmp frame.
    std::vector<png_byte> row(static_cast<std::size_t>(raster.width) * 3);
    WriteTarget target;
    target.out = &out;

    // Declared before `png`, so `info` is still alive when the deleter runs.
    png_infop info = nullptr;
    std::unique_ptr<png_struct, PngWriteDeleter> png(
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, on_error, on_warning),
        PngWriteDeleter{&info});
    if (!png) {
        throw CanvasError("cannot start the PNG encoder");
    }
    info = png_create_info_struct(png.get());
    if (info == nullptr) {
        throw CanvasError("cannot start the PNG encoder");
    }
    png_set_write_fn(png.get(), &target, on_write, on_flush);

    // 300 dpi is 11811 pixels per metre.
    const auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
    if (!write_rows(png.get(), info, raster, ppm, row.data())) {
        // target.error holds the message on_error copied before the jump.
        throw CanvasError(std::string("PNG encoding failed: ") + target.error);
    }
    return out;
}

}  // namespace korvu::host::canvas::detail
