#include "core/png_decode.h"

#include "core/log.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// libpng reports an error by calling back, and the callback must not return: it jumps back to the
// setjmp of the call. Only C frames and the functions below (which hold nothing to destroy) lie in
// between.
struct Source
{
    const uint8_t* bytes;
    size_t count;
    size_t offset;
    char error[160];
    // Set once the rows are read: libpng would then inflate the rest of the image data, however
    // much it holds, only to drop it; the read stops there instead.
    png_uint_32 height;
    bool readingRows;
    bool rowsDone;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof(source->error), "%s", message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, an odd colour profile) leave the pixels whole.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // Past the last row of the last pass, libpng asks for more only to finish the stream.
    if (source->readingRows &&
        (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= source->height))
    {
        source->rowsDone = true;
        png_error(png, "all rows read");
    }
    if (length > source->count - source->offset)
        png_error(png, "the file ends early");
    std::memcpy(out, source->bytes + source->offset, length);
    source->offset += length;
}

// The filtered rows' size, a filter byte each, of every pass the image has.
uint64_t RawImageBytes(png_uint_32 width, png_uint_32 height, unsigned bitsPerPixel, bool interlaced)
{
    const auto rowBytes = [bitsPerPixel](uint64_t columns) { return 1 + (columns * bitsPerPixel + 7) / 8; };
    if (!interlaced)
        return uint64_t(height) * rowBytes(width);
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
    {
        const uint64_t columns = PNG_PASS_COLS(width, pass);
        const uint64_t rows = PNG_PASS_ROWS(height, pass);
        if (columns > 0)
            total += rows * rowBytes(columns);
    }
    return total;
}

// Stored blocks cost 5 bytes in 65,535 and the stream's frame 6, but an encoder that keeps to the
// fixed codes spends up to 9 bits on a byte: image data past this is no image's.
uint64_t MaxImageDataBytes(uint64_t rawBytes) { return rawBytes + rawBytes / 8 + 1024; }

// The sum of the IDAT chunks' lengths as their headers give them, up to IEND or the end of the
// bytes; a walk over the chunk headers alone.
uint64_t DeclaredImageDataBytes(const uint8_t* bytes, size_t count)
{
    uint64_t total = 0;
    for (uint64_t at = 8; at + 8 <= count;)
    {
        const uint8_t* chunk = bytes + at;
        const uint64_t length = png_get_uint_32(chunk);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0)
            total += length;
        at += 12 + length;
    }
    return total;
}

bool HasSignature(const uint8_t* bytes, size_t count)
{
    return bytes != nullptr && count >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

// Sets the transforms that give channels bytes per pixel of eight bits.
void RequestChannels(png_structp png, png_infop info, int channels)
{
    const int colourType = png_get_color_type(png, info);
    const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
    const bool wantAlpha = channels == 2 || channels == 4;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    // A palette's expansion takes its transparency along as alpha.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
    {
        png_set_palette_to_rgb(png);
        alpha = alpha || transparency;
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (wantAlpha && transparency && !alpha)
    {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    png_set_strip_16(png);
    if (channels >= 3 && !colour)
        png_set_gray_to_rgb(png);
    if (channels <= 2 && colour)
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    if (wantAlpha && !alpha)
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    if (!wantAlpha && alpha)
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
}

// One read: the header only when pixels is null, else the whole image. The locals that the jump
// back must see are set before setjmp or are volatile.
bool Read(const uint8_t* bytes, size_t count, int& width, int& height, int channels, bool bottomUp, uint8_t* pixels,
          png_bytep* rows)
{
    Source source{bytes, count, 0, {}, 0, false, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    volatile bool done = false;
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        // libpng's default bounds hold: sides of at most a million pixels, ancillary chunks
        // bounded in count and size.
        png_set_read_fn(png, &source, ReadBytes);
        png_read_info(png, info);
        const png_uint_32 fileWidth = png_get_image_width(png, info);
        const png_uint_32 fileHeight = png_get_image_height(png, info);
        if (pixels == nullptr)
        {
            width = int(fileWidth);
            height = int(fileHeight);
            done = true;
        }
        else if (fileWidth != png_uint_32(width) || fileHeight != png_uint_32(height))
        {
            std::snprintf(source.error, sizeof(source.error), "the image is %u x %u, not %d x %d", unsigned(fileWidth),
                          unsigned(fileHeight), width, height);
        }
        else if (DeclaredImageDataBytes(bytes, count) >
                 MaxImageDataBytes(RawImageBytes(fileWidth, fileHeight,
                                                 unsigned(png_get_bit_depth(png, info)) * png_get_channels(png, info),
                                                 png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)))
        {
            std::snprintf(source.error, sizeof(source.error), "its image data are more than %u x %u pixels can need",
                          unsigned(fileWidth), unsigned(fileHeight));
        }
        else
        {
            RequestChannels(png, info, channels);
            png_read_update_info(png, info);
            const size_t stride = size_t(width) * size_t(channels);
            if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != channels ||
                png_get_rowbytes(png, info) != stride)
            {
                std::snprintf(source.error, sizeof(source.error), "no %d-channel form of the image", channels);
            }
            else
            {
                for (int row = 0; row < height; ++row)
                    rows[row] = pixels + size_t(bottomUp ? height - 1 - row : row) * stride;
                source.height = fileHeight;
                source.readingRows = true;
                png_read_image(png, rows);
                done = true;
            }
        }
    }
    else if (source.rowsDone)
    {
        // Every row was written before the stop.
        done = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!done && pixels != nullptr)
        LOG_ERROR("PNG image refused: %s\n", source.error);
    return done;
}
} // namespace

bool ReadPngSize(const uint8_t* bytes, size_t count, int& width, int& height)
{
    if (!HasSignature(bytes, count))
        return false;
    int fileWidth = 0;
    int fileHeight = 0;
    if (!Read(bytes, count, fileWidth, fileHeight, 0, false, nullptr, nullptr))
        return false;
    width = fileWidth;
    height = fileHeight;
    return true;
}

bool DecodePng(const uint8_t* bytes, size_t count, int width, int height, int channels, bool bottomUp, uint8_t* pixels)
{
    if (!HasSignature(bytes, count) || pixels == nullptr || width <= 0 || height <= 0 || channels < 1 || channels > 4 ||
        size_t(width) > size_t(INT_MAX) / size_t(channels))
        return false;
    // One pointer per row, on the heap: a side may be thousands of rows.
    png_bytep* rows = static_cast<png_bytep*>(std::malloc(size_t(height) * sizeof(png_bytep)));
    if (rows == nullptr)
        return false;
    int decodedWidth = width;
    int decodedHeight = height;
    const bool decoded = Read(bytes, count, decodedWidth, decodedHeight, channels, bottomUp, pixels, rows);
    std::free(rows);
    return decoded;
}
