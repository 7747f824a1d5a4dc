/*
 * Builds PNG files in memory for tests, byte by byte, so that a test controls each header field
 * and chunk. The encoders assemble a 13-byte header and a zlib stream of filtered rows, and
 * PutChunk frames both with length, type and CRC. Two of them lay out the rows themselves and
 * leave the rest to WritePng, while EncodeUniformPng feeds one row to deflate again and again. The
 * remaining functions work on finished files: WithPngSize overwrites the header's size and relies
 * on RepairPngCrcs to make the checksums agree again.
 */
#include "support/png_writer.h"

#include <zlib.h>

namespace
{
void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    // The highest byte goes first, whatever the machine's own byte order: 0x01020304 is appended
    // as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, without the type or the CRC, so an empty IEND writes 0
    // here and still takes 12 bytes.
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    // Type and data are joined first because the CRC covers both. Exactly four characters of the
    // type are read, so a shorter one must not be passed.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBigEndian(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A whole file of the header's fields around the filtered rows, compressed in one piece.
std::vector<uint8_t> WritePng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint8_t interlace,
                              const std::vector<uint8_t>& filtered,
                              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks)
{
    std::vector<uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, interlace});

    // compress takes the size as capacity and gives it back as the bytes written. The buffer
    // therefore starts at zlib's worst case for this input and is cut to the real length
    // afterwards; without the cut, zero bytes would trail the stream inside IDAT.
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> compressed(compressedSize);
    compress(compressed.data(), &compressedSize, filtered.data(), static_cast<uLong>(filtered.size()));
    compressed.resize(compressedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    // The chunks are written in the caller's order and unchecked, so a PLTE that has to precede
    // tRNS must come first in the list.
    for (const auto& [type, data] : chunks)
        PutChunk(png, type.c_str(), data);
    PutChunk(png, "IDAT", compressed);
    PutChunk(png, "IEND", {});
    return png;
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

    // Zeroed fields leave zalloc, zfree and opaque null, which makes deflateInit use zlib's own
    // allocator.
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> block(1 << 16);
    // One turn more than there are rows: the extra one, at y == height, brings no input and only
    // finishes the stream. A height of 2 gives two row turns and one finishing turn.
    for (uint32_t y = 0; y <= height; ++y)
    {
        const bool last = y == height;
        // deflate advances next_in and counts avail_in down as it reads, so both are set anew for
        // each row although the row itself never changes.
        stream.next_in = last ? nullptr : row.data();
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do
        {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Only the filled part of the block is kept. A completely filled block may mean that
            // more output is waiting, so deflate is called again; the finishing turn also repeats
            // while it gets Z_OK, until the stream's end has been written.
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

// The row length comes from the samples, not from width and bit depth: 8 bytes for a height of 8
// give 1 byte a row, and 16 filtered bytes in all. The width reaches only the header, so the
// caller must keep the two consistent; bytes beyond a whole number of rows are left out.
std::vector<uint8_t> EncodeSamplesPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                      const std::vector<uint8_t>& samples,
                                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks)
{
    // Each row behind filter type 0.
    const size_t rowBytes = height == 0 ? 0 : samples.size() / height;
    std::vector<uint8_t> filtered;
    for (uint32_t y = 0; y < height; ++y)
    {
        filtered.push_back(0);
        filtered.insert(filtered.end(), samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                        samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
    }
    return WritePng(width, height, bitDepth, colourType, 0, filtered, chunks);
}

std::vector<uint8_t> EncodeInterlacedPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                         const std::vector<uint8_t>& samples)
{
    // Adam7: each pass's first column and row, and its steps across and down.
    const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // Whole bytes per pixel, again taken from the samples: 256 bytes for 8 x 8 pixels give 4. An
    // empty image gives 0 instead of dividing by zero.
    const size_t pixelBytes = width == 0 || height == 0 ? 0 : samples.size() / (size_t(width) * height);
    std::vector<uint8_t> filtered;
    for (const auto& [x0, y0, dx, dy] : passes)
    {
        // A pass with no column or no row holds no rows at all, not even their filter bytes.
        if (x0 >= width || y0 >= height)
            continue;
        // Each pass is stored as a small image of its own, with a filter byte before each of its
        // rows. In an 8 x 8 image the third pass has the single row 4 with columns 0 and 4.
        for (uint32_t y = y0; y < height; y += dy)
        {
            filtered.push_back(0);
            for (uint32_t x = x0; x < width; x += dx)
            {
                // Offset of the pixel in the full image: row 4, column 4 of an 8-pixel-wide image
                // with 4 bytes a pixel is (4 * 8 + 4) * 4 = 144.
                const auto at = static_cast<std::ptrdiff_t>((size_t(y) * width + x) * pixelBytes);
                filtered.insert(filtered.end(), samples.begin() + at,
                                samples.begin() + at + static_cast<std::ptrdiff_t>(pixelBytes));
            }
        }
    }
    return WritePng(width, height, bitDepth, colourType, 1, filtered, {});
}

void RepairPngCrcs(std::vector<uint8_t>& png)
{
    // Skips the 8 signature bytes. The 12 in the loop's condition is what a chunk takes beside its
    // data: 4 bytes each of length, type and CRC.
    size_t offset = 8;
    while (offset + 12 <= png.size())
    {
        const uint32_t length = (uint32_t{png[offset]} << 24) | (uint32_t{png[offset + 1]} << 16) |
                                (uint32_t{png[offset + 2]} << 8) | uint32_t{png[offset + 3]};
        // The condition above keeps this subtraction from wrapping. A length that runs past the
        // end stops the walk, since the next chunk can't be found; the chunks already passed keep
        // their new CRCs.
        if (length > png.size() - offset - 12)
            return;
        // Starts behind the length field and takes in the 4 type bytes, the same range that
        // PutChunk sums.
        const uLong crc = crc32(0, png.data() + offset + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i)
            png[offset + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        // After a 13-byte IHDR the offset goes from 8 to 33.
        offset += 12 + length;
    }
}

// Works on its own copy, so one encoded image can serve several claimed sizes. The input must hold
// at least 24 bytes with IHDR first. All whole chunks get new CRCs, not just the header, so a CRC
// that was wrong on purpose elsewhere doesn't survive.
std::vector<uint8_t> WithPngSize(std::vector<uint8_t> png, uint32_t width, uint32_t height)
{
    for (int i = 0; i < 4; ++i)
    {
        // The width lies at 16, behind 8 bytes of signature, 4 of length and 4 of type; the height
        // follows at 20.
        png[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + static_cast<size_t>(i)] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    RepairPngCrcs(png);
    return png;
}

const std::vector<uint8_t>& PngClaimingHugeIdat()
{
    // Built on the first call and shared by later ones; a test that wants to change a byte needs
    // its own copy.
    static const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0xec, 0x74, 0x83, 0x26, 0x00, 0x00, 0x00,
        0x04, 0x67, 0x41, 0x4d, 0x41, 0x00, 0x00, 0xb1, 0x8f, 0x0b, 0xfc, 0x61, 0x05, 0x00, 0x00, 0x00, 0x02, 0x74,
        0x52, 0x4e, 0x53, 0x00, 0x01, 0xdd, 0x8a, 0x13, 0xa4, 0x00, 0x00, 0x00, 0x07, 0x74, 0x49, 0x4d, 0x45, 0x07,
        0xea, 0x0c, 0x0f, 0x17, 0x12, 0x86, 0x97, 0x04, 0xb6, 0xff, 0x7f, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54,
        0x86, 0x97, 0x04, 0xb6, 0xff, 0x7f, 0x00, 0x00, 0x3f, 0xd0, 0x07, 0xf9, 0x88, 0xf3, 0x85, 0x52, 0x00, 0x0c,
        0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0x80, 0x03, 0x01, 0x3f, 0xd0, 0x07, 0xf9, 0x88, 0xf3,
        0x85, 0x52, 0x00, 0x00, 0x00, 0x25, 0x74, 0x32, 0x33, 0x3a, 0x31, 0x38, 0x3a, 0x31, 0x31, 0x2b, 0x30, 0x30,
        0x3a, 0x30, 0xff, 0x30, 0x76, 0x61, 0x2b, 0xed, 0x00, 0x00, 0x2a, 0x25, 0x74, 0x45, 0x58, 0x74, 0x54, 0x32,
        0x33, 0x3a, 0x31, 0x38, 0x3a, 0x31, 0x31, 0x34, 0x30, 0x30, 0x3a, 0x30, 0x30, 0x07, 0x3c, 0x93, 0x51, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    return png;
}
