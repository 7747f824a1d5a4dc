#include "core/png_decode.h"
#include "support/capture.h"
#include "support/png.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Decode(const std::vector<uint8_t>& png, int channels, bool bottomUp, uint8_t fill = 0x5a)
{
    int width = 0;
    int height = 0;
    if (!ReadPngSize(png.data(), png.size(), width, height))
        return {};
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels), fill);
    if (!DecodePng(png.data(), png.size(), width, height, channels, bottomUp, pixels.data()))
        return {};
    return pixels;
}

std::vector<uint8_t> BigEndian32(uint32_t value)
{
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}
} // namespace

// Every colour type reaches each channel count with the file's own samples, whatever the file says
// of its gamma: terrain heights are those bytes.
TEST(PngDecode, EveryColourTypeInEveryChannelCount)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> png;
        // The 2 x 1 image as grey, grey-alpha, RGB and RGBA.
        std::vector<uint8_t> expected[4];
    };
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> linearGamma = {{"gAMA", BigEndian32(100000)}};
    const Case cases[] = {
        {"rgba 8",
         EncodeSamplesPng(2, 1, 8, 6, {200, 100, 50, 128, 0, 255, 0, 255}),
         {{}, {}, {200, 100, 50, 0, 255, 0}, {200, 100, 50, 128, 0, 255, 0, 255}}},
        {"rgb 8 with a gamma of 1.0",
         EncodeSamplesPng(2, 1, 8, 2, {130, 10, 64, 1, 2, 3}, linearGamma),
         {{}, {}, {130, 10, 64, 1, 2, 3}, {130, 10, 64, 255, 1, 2, 3, 255}}},
        {"rgb 8 interlaced",
         EncodeInterlacedPng(2, 1, 8, 2, {130, 10, 64, 1, 2, 3}),
         {{}, {}, {130, 10, 64, 1, 2, 3}, {130, 10, 64, 255, 1, 2, 3, 255}}},
        {"rgb 16",
         EncodeSamplesPng(2, 1, 16, 2, {130, 1, 10, 2, 64, 3, 1, 9, 2, 9, 3, 9}),
         {{}, {}, {130, 10, 64, 1, 2, 3}, {130, 10, 64, 255, 1, 2, 3, 255}}},
        {"grey 8",
         EncodeSamplesPng(2, 1, 8, 0, {7, 250}),
         {{7, 250}, {7, 255, 250, 255}, {7, 7, 7, 250, 250, 250}, {7, 7, 7, 255, 250, 250, 250, 255}}},
        {"grey 1",
         EncodeSamplesPng(2, 1, 1, 0, {0x40}),
         {{0, 255}, {0, 255, 255, 255}, {0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255, 255, 255}}},
        {"grey-alpha 8",
         EncodeSamplesPng(2, 1, 8, 4, {7, 20, 250, 30}),
         {{7, 250}, {7, 20, 250, 30}, {7, 7, 7, 250, 250, 250}, {7, 7, 7, 20, 250, 250, 250, 30}}},
        {"palette 2 with transparency",
         EncodeSamplesPng(2, 1, 2, 3, {0x10}, {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {255, 0}}}),
         {{}, {}, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 255, 40, 50, 60, 0}}},
    };
    for (const Case& c : cases)
    {
        for (int channels = 1; channels <= 4; ++channels)
        {
            const std::vector<uint8_t>& expected = c.expected[channels - 1];
            // Colour to grey is a weighted sum, left to the library.
            if (expected.empty())
                continue;
            EXPECT_EQ(Decode(c.png, channels, false), expected) << c.name << ", " << channels << " channels";
        }
    }
}

TEST(PngDecode, RowsFromTheTopOrTheBottom)
{
    const std::vector<uint8_t> png = EncodeSamplesPng(1, 3, 8, 0, {1, 2, 3});
    EXPECT_EQ(Decode(png, 1, false), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Decode(png, 1, true), (std::vector<uint8_t>{3, 2, 1}));
}

TEST(PngDecode, RefusesWhatIsNotTheWholeImageOfTheAskedSize)
{
    const std::vector<uint8_t> png = EncodeSamplesPng(4, 4, 8, 0, std::vector<uint8_t>(16, 9));
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels(64);
    EXPECT_FALSE(DecodePng(png.data(), png.size(), 4, 3, 1, false, pixels.data()));
    EXPECT_FALSE(DecodePng(png.data(), png.size(), 4, 4, 5, false, pixels.data()));
    EXPECT_FALSE(DecodePng(png.data(), png.size(), 4, 4, 1, false, nullptr));

    const std::vector<uint8_t> damaged[] = {
        {png.begin(), png.end() - 20},  // the image data cut short
        WithPngSize(png, 4, 8),         // more rows claimed than the data holds
        PngClaimingHugeIdat(),          // its data claimed 2 GiB long
        {png.begin(), png.begin() + 8}, // the signature alone
    };
    for (const std::vector<uint8_t>& bytes : damaged)
    {
        const bool sized = ReadPngSize(bytes.data(), bytes.size(), width, height);
        if (sized)
        {
            EXPECT_FALSE(DecodePng(bytes.data(), bytes.size(), width, height, 1, false, pixels.data()));
        }
    }
    EXPECT_TRUE(ReadPngSize(PngClaimingHugeIdat().data(), PngClaimingHugeIdat().size(), width, height));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 8);
}

// Mutated files either fail or give pixels that are all the file's: decoded over two different
// fillings, a success gives the same bytes, so none is left as it was before.
TEST(PngDecode, MutatedFilesWriteEveryPixelOrFail)
{
    const std::vector<uint8_t> seeds[] = {
        EncodePng(8, 8, [](int column, int row, uint8_t* rgba) { TerrariumColour(column * 37 + row * 501, rgba); }),
        EncodeSamplesPng(3, 5, 2, 3, std::vector<uint8_t>(5, 0x1b),
                         {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"tRNS", {9, 200}}}),
        EncodeSamplesPng(4, 3, 16, 4, std::vector<uint8_t>(48, 0x81)),
        EncodeSamplesPng(9, 2, 1, 0, {0xa5, 0x80, 0x5a, 0x00}),
        PngClaimingHugeIdat(),
    };
    std::mt19937 random(45);
    int decoded = 0;
    int refused = 0;
    for (const std::vector<uint8_t>& seed : seeds)
    {
        for (int round = 0; round < 300; ++round)
        {
            std::vector<uint8_t> png = seed;
            const int edits = 1 + int(random() % 4);
            for (int edit = 0; edit < edits; ++edit)
            {
                const size_t at = 8 + random() % (png.size() - 8);
                switch (random() % 4)
                {
                case 0:
                    png[at] = uint8_t(random());
                    break;
                case 1:
                    png[at] ^= uint8_t(1u << (random() % 8));
                    break;
                case 2:
                    png.resize(at);
                    break;
                default:
                    png.insert(png.begin() + std::ptrdiff_t(at), uint8_t(random()));
                    break;
                }
                if (png.size() <= 8)
                    break;
            }
            // Half of them with their checksums mended, so that the damage reaches the image data.
            if (round % 2 == 0)
                RepairPngCrcs(png);
            int width = 0;
            int height = 0;
            if (!ReadPngSize(png.data(), png.size(), width, height) || width > 64 || height > 64)
            {
                ++refused;
                continue;
            }
            for (int channels = 1; channels <= 4; ++channels)
            {
                const std::vector<uint8_t> zeros = Decode(png, channels, true, 0x00);
                const std::vector<uint8_t> ones = Decode(png, channels, true, 0xff);
                EXPECT_EQ(zeros, ones) << "seed " << &seed - seeds << ", round " << round << ", " << channels;
                (zeros.empty() ? refused : decoded) += 1;
            }
        }
    }
    // The set reaches both outcomes.
    EXPECT_GT(decoded, 100);
    EXPECT_GT(refused, 100);
}

namespace
{
// An RGB image of width x height whose one zlib stream holds the filtered rows and then
// trailingBytes more, as stored blocks (cheap to inflate, so that reading them shows in the bytes
// read, not in time); rowsEnd is where the rows' compressed bytes end in the file.
struct TrailingPng
{
    std::vector<uint8_t> png;
    std::vector<uint8_t> pixels;
    size_t rowsEnd = 0;
};

void Deflate(z_stream& stream, const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out)
{
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    uint8_t block[1 << 16];
    do
    {
        stream.next_out = block;
        stream.avail_out = sizeof(block);
        deflate(&stream, flush);
        out.insert(out.end(), block, block + (sizeof(block) - stream.avail_out));
    } while (stream.avail_out == 0);
}

// An 8-bit RGB PNG of the given image data, in IDAT chunks of at most chunkBytes (0: one chunk).
std::vector<uint8_t> WrapPng(uint32_t width, uint32_t height, bool interlaced, const std::vector<uint8_t>& data,
                             size_t chunkBytes = 0)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put = [&png](const char* type, const std::vector<uint8_t>& body) {
        for (const std::vector<uint8_t>& part :
             {BigEndian32(uint32_t(body.size())), std::vector<uint8_t>(type, type + 4), body, BigEndian32(0)})
            png.insert(png.end(), part.begin(), part.end());
    };
    std::vector<uint8_t> header = BigEndian32(width);
    for (uint8_t byte : BigEndian32(height))
        header.push_back(byte);
    header.insert(header.end(), {8, 2, 0, 0, uint8_t(interlaced ? 1 : 0)});
    put("IHDR", header);
    const size_t step = chunkBytes > 0 ? chunkBytes : data.size();
    for (size_t at = 0; at < data.size(); at += step)
        put("IDAT", std::vector<uint8_t>(data.begin() + std::ptrdiff_t(at),
                                         data.begin() + std::ptrdiff_t(std::min(data.size(), at + step))));
    put("IEND", {});
    // The checksums, written as 0, are mended here.
    RepairPngCrcs(png);
    return png;
}

// A zlib stream of the bytes as literals of the fixed codes alone, as the simplest encoders write
// it: bytes from 144 up take 9 bits, so noise comes out larger than it went in.
std::vector<uint8_t> FixedCodeLiterals(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    uint32_t buffer = 0;
    int count = 0;
    const auto put = [&](uint32_t bits, int length) {
        buffer |= bits << count;
        for (count += length; count >= 8; count -= 8, buffer >>= 8)
            out.push_back(uint8_t(buffer));
    };
    // Huffman codes go most significant bit first.
    const auto code = [&](uint32_t value, int length) {
        uint32_t reversed = 0;
        for (int bit = 0; bit < length; ++bit)
            reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
        put(reversed, length);
    };
    put(1, 1); // the last block
    put(1, 2); // of the fixed codes
    for (uint8_t byte : bytes)
    {
        if (byte <= 143)
            code(0x30u + byte, 8);
        else
            code(0x190u + byte - 144u, 9);
    }
    code(0, 7); // the end of the block
    if (count > 0)
        put(0, 8 - count);
    for (uint8_t byte : BigEndian32(uint32_t(adler32(adler32(0, nullptr, 0), bytes.data(), uInt(bytes.size())))))
        out.push_back(byte);
    return out;
}

TrailingPng PngWithTrailingData(uint32_t width, uint32_t height, bool interlaced, size_t trailingBytes,
                                size_t chunkBytes = 0)
{
    TrailingPng made;
    made.pixels.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < made.pixels.size(); ++i)
        made.pixels[i] = uint8_t((i * 7) ^ (i >> 11));
    // Adam7's passes: first column and row, then the steps between them.
    using Pass = std::array<uint32_t, 4>;
    const std::vector<Pass> passes = interlaced
                                         ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                         : std::vector<Pass>{{0, 0, 1, 1}};
    std::vector<uint8_t> filtered;
    for (const Pass& pass : passes)
    {
        if (pass[0] >= width)
            continue;
        for (uint32_t y = pass[1]; y < height; y += pass[3])
        {
            filtered.push_back(0);
            for (uint32_t x = pass[0]; x < width; x += pass[2])
                for (int c = 0; c < 3; ++c)
                    filtered.push_back(made.pixels[(size_t(y) * width + x) * 3 + size_t(c)]);
        }
    }
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::vector<uint8_t> data;
    Deflate(stream, filtered.data(), filtered.size(), Z_SYNC_FLUSH, data);
    const size_t rowsData = data.size();
    deflateParams(&stream, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY);
    const std::vector<uint8_t> zeros(trailingBytes, 0);
    Deflate(stream, zeros.data(), zeros.size(), Z_FINISH, data);
    deflateEnd(&stream);

    made.png = WrapPng(width, height, interlaced, data, chunkBytes);
    // The IDAT chunk's data start after the signature (8 bytes), IHDR (25) and its own header.
    made.rowsEnd = 8 + 25 + 8 + rowsData;
    return made;
}
} // namespace

// A decode costs what its image needs: after the last row nothing more of the stream is read, and
// image data longer than the rows could take at worst are refused unread. The bytes past the rows
// are left out of a second copy: the image still decodes from it, so they were never read.
TEST(PngDecode, ImageDataPastTheRowsIsNeverInflated)
{
    constexpr size_t kKiB = 1024;
    struct Case
    {
        bool interlaced;
        size_t trailing;
        bool decodes;
        // The image data in chunks of this many bytes (0: one chunk).
        size_t chunkBytes = 0;
    };
    // 1024 x 1024 RGB rows take 3 MiB and a filter byte each.
    const Case cases[] = {
        {false, kKiB, true},
        {false, kKiB * kKiB, true},
        {true, kKiB * kKiB, true},
        {false, 16 * kKiB * kKiB, false},
        {true, 16 * kKiB * kKiB, false},
        // Every chunk counts.
        {false, 16 * kKiB * kKiB, false, 64 * kKiB},
    };
    for (const Case& c : cases)
    {
        const TrailingPng made = PngWithTrailingData(1024, 1024, c.interlaced, c.trailing, c.chunkBytes);
        const std::string name = std::to_string(c.trailing) + " bytes after the rows" +
                                 (c.interlaced ? ", interlaced" : "") + (c.chunkBytes > 0 ? ", in chunks" : "");
        LogCapture log;
        EXPECT_EQ(Decode(made.png, 3, false), c.decodes ? made.pixels : std::vector<uint8_t>{}) << name;
        if (!c.decodes)
        {
            EXPECT_NE(log.Text().find("image data are more than 1024 x 1024 pixels can need"), std::string::npos)
                << name << ": " << log.Text();
        }
        // libpng reads image data 8 KiB at a time.
        const size_t cut = made.rowsEnd + 64 * kKiB;
        if (c.decodes && cut < made.png.size())
        {
            const std::vector<uint8_t> rowsOnly(made.png.begin(), made.png.begin() + std::ptrdiff_t(cut));
            EXPECT_EQ(Decode(rowsOnly, 3, false), made.pixels) << name << ", cut after the rows";
        }
    }

    // The bound leaves room for an encoder of the fixed codes alone, whose noise takes more than its
    // rows' raw size.
    std::mt19937 random(4);
    std::vector<uint8_t> noise(256 * 256 * 3);
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        if (i % (256 * 3) == 0)
            rows.push_back(0);
        noise[i] = uint8_t(random());
        rows.push_back(noise[i]);
    }
    const std::vector<uint8_t> data = FixedCodeLiterals(rows);
    ASSERT_GT(data.size(), rows.size() + 4096);
    EXPECT_EQ(Decode(WrapPng(256, 256, false, data), 3, false), noise);
}
