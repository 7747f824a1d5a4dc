#include "support/png_writer.h"

#include <zlib.h>

namespace
{
void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBigEndian(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}
} // namespace

std::vector<uint8_t> EncodeUniformPng(uint32_t width, uint32_t height, const uint8_t rgba[4])
{
    std::vector<uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    // 8 bits per channel, RGBA, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});

    // Each row: filter type 0, then the pixels.
    std::vector<uint8_t> row(1 + static_cast<size_t>(width) * 4);
    row[0] = 0;
    for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            row[1 + x * 4 + static_cast<size_t>(c)] = rgba[c];

    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> block(1 << 16);
    for (uint32_t y = 0; y <= height; ++y)
    {
        const bool last = y == height;
        stream.next_in = last ? nullptr : row.data();
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do
        {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), block.begin(), block.begin() + (block.size() - stream.avail_out));
        } while (stream.avail_out == 0 || (last && result == Z_OK));
    }
    deflateEnd(&stream);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", compressed);
    PutChunk(png, "IEND", {});
    return png;
}
