#include "core/png_decode.h"
#include "support/png.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>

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
