/*
 * Checks how Texture turns image bytes into pixels and how it hands them to GL. The decode tests
 * build small PNG, JPEG and BMP files in memory, load them and compare size and pixels; refused
 * input must leave a 1x1 fallback pixel. The GL tests run on a fixture whose fake GL records calls
 * in gl.calls and whose cache is passed to bind. Order matters there: pixels are set first, bind
 * uploads them, and destruction only queues the name until the cache flushes its deletions.
 */
#include "core/png_decode.h"
#include "fake_gl_engine.h"
#include "map/engine/texture.h"
#include "support/gate.h"
#include "support/jpeg.h"
#include "support/peak_memory.h"
#include "support/png.h"
#include "support/png_writer.h"

#include <stb/stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

using MapEngine::Texture;
using MapEngine::TextureSettings;

namespace
{
using TextureTest = EngineFakeGlTest;

TextureSettings Format(GLenum format)
{
    TextureSettings settings;
    settings.format = format;
    return settings;
}

// Rows coloured by index: red = row, green = column.
std::vector<uint8_t> RowPng(int width, int height)
{
    // The factor 40 keeps rows and columns apart by value: row 3 gives red 120. It works up to
    // index 6 (240); index 7 would wrap to 24 in a uint8_t.
    return EncodePng(width, height, [](int column, int row, uint8_t* rgba) {
        rgba[0] = uint8_t(row * 40);
        rgba[1] = uint8_t(column * 40);
        rgba[2] = 9;
        rgba[3] = 255;
    });
}

std::vector<uint8_t> Bmp(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 200);
    std::vector<uint8_t> out;
    // stb may hand the file over in pieces, so the callback appends each piece to the vector
    // passed as context.
    stbi_write_bmp_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, 4, pixels.data());
    return out;
}

// Top half reddish, bottom half bluish.
std::vector<uint8_t> HalvesJpeg(int width, int height)
{
    // For 8 rows the split is at 4: rows 0 to 3 are (200, 40, 40) and rows 4 to 7 are (40, 40,
    // 200). An odd height gives the extra row to the bottom half.
    return EncodeJpeg(width, height, [height](int, int row, uint8_t* rgb) {
        const bool top = row < height / 2;
        rgb[0] = top ? 200 : 40;
        rgb[1] = 40;
        rgb[2] = top ? 40 : 200;
    });
}

// A progressive JPEG whose first scan comes again and again: a decoder that takes every scan
// spends time in proportion to the file's size times its pixels.
std::vector<uint8_t> EndlessScansJpeg(int repeats)
{
    const std::vector<uint8_t> rgb(16 * 16 * 3, 90);
    tjhandle handle = tjInitCompress();
    // A null pointer makes TurboJPEG allocate the output itself, so the buffer has to go back
    // through tjFree once it is copied.
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(handle, rgb.data(), 16, 0, 16, TJPF_RGB, &encoded, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    tjDestroy(handle);
    // A failed compression gives an empty range; the search below then finds no scan and the
    // result is an empty vector.
    std::vector<uint8_t> jpeg(encoded, encoded + (failed ? 0 : size));
    tjFree(encoded);
    // The first scan runs from its marker to the next marker that is not a restart or a stuffed byte.
    const uint8_t startOfScan[2] = {0xff, 0xda};
    auto scan = std::search(jpeg.begin(), jpeg.end(), startOfScan, startOfScan + 2);
    if (scan == jpeg.end())
        return {};
    // Start past the marker's own two bytes, or the loop would stop on them at once.
    auto end = scan + 2;
    // 0xff 0x00 is an escaped data byte and 0xff 0xd0 to 0xff 0xd7 are restart markers, so both
    // belong to the scan. The end + 1 test keeps end[1] inside the vector.
    while (end + 1 < jpeg.end() && !(end[0] == 0xff && end[1] != 0 && (end[1] < 0xd0 || end[1] > 0xd7)))
        ++end;
    // Copy the scan and keep its end as an offset: insert can reallocate and make the iterators
    // invalid, and a range inserted into a vector must not come from that same vector.
    const std::vector<uint8_t> first(scan, end);
    const std::ptrdiff_t after = end - jpeg.begin();
    // The copies go in right behind the first scan, so whatever follows it stays at the end. With
    // repeats of 0 the file is returned as encoded.
    for (int i = 0; i < repeats; ++i)
        jpeg.insert(jpeg.begin() + after, first.begin(), first.end());
    return jpeg;
}

bool Near(const uint8_t* actual, std::initializer_list<int> expected)
{
    // The length of expected sets how many bytes are read from actual. JPEG is lossy, so a channel
    // may be off by up to 6: for 200, 194 to 206 pass.
    for (int value : expected)
        if (std::abs(int(*actual++) - value) > 6)
            return false;
    return true;
}
} // namespace

TEST(TextureDecodeTest, FallbackForAnythingButPngAndJpegWithinLimits)
{
    // The fallback pixel of a format; its length is also the bytes per pixel. Only GL_RGBA gets an
    // alpha of 255, the other two formats with alpha get 0.
    struct Case
    {
        GLenum format;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {GL_RGBA, {0, 0, 0, 255}}, {GL_RGB, {0, 0, 0}}, {GL_ALPHA, {0}}, {GL_LUMINANCE_ALPHA, {0, 0}}};
    std::vector<uint8_t> hugePng = RowPng(1, 1);
    // IHDR width, big-endian: 9000 columns claimed by a one-pixel file.
    hugePng[16] = 0;
    hugePng[17] = 0;
    // 0x2328 is 35 * 256 + 40 = 9000. The width starts at byte 16, after the 8-byte signature and
    // 4 bytes each for chunk length and chunk type.
    hugePng[18] = 0x23;
    hugePng[19] = 0x28;
    std::vector<uint8_t> hugeJpeg = HalvesJpeg(8, 8);
    // The frame header's height and width, big-endian: 9000 rows claimed.
    const uint8_t startOfFrame[2] = {0xff, 0xc0};
    auto frame = std::search(hugeJpeg.begin(), hugeJpeg.end(), startOfFrame, startOfFrame + 2);
    ASSERT_NE(frame, hugeJpeg.end());
    // The marker takes bytes 0 and 1, the segment length 2 and 3 and the precision 4, so the
    // height is at 5 and 6.
    frame[5] = 0x23;
    frame[6] = 0x28;
    const std::vector<uint8_t> jpeg = HalvesJpeg(8, 8);
    // The progressive file decodes as written; with its first scan repeated it is refused.
    const std::vector<uint8_t> progressive = EndlessScansJpeg(0);
    // Guards the refusal below as well: an empty vector from a failed encode would be refused for
    // the wrong reason, and it fails here first.
    ASSERT_TRUE(Texture(TextureSettings()).loadImage(progressive.data(), progressive.size()));
    // Damage the decoder only warns about is refused too (it may leave pixels unwritten): a file
    // that ends halfway through its scan.
    const std::vector<uint8_t> large = HalvesJpeg(64, 64);
    const uint8_t startOfScan[2] = {0xff, 0xda};
    const auto scan = std::search(large.begin(), large.end(), startOfScan, startOfScan + 2);
    ASSERT_NE(scan, large.end());
    // The cut is halfway between the scan marker and the end of the file, so the headers stay
    // whole and only the compressed data runs out.
    const std::vector<uint8_t> cutShort(large.begin(), scan + (large.end() - scan) / 2);
    const std::vector<uint8_t> inputs[] = {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
                                           Bmp(2, 2),
                                           hugePng,
                                           hugeJpeg,
                                           {0x89, 'P', 'N', 'G'},
                                           {jpeg.begin(), jpeg.begin() + 3},
                                           EndlessScansJpeg(600),
                                           cutShort,
                                           {}};
    for (const Case& c : cases)
    {
        for (const std::vector<uint8_t>& input : inputs)
        {
            // A fresh texture for each of the 36 pairs, so the fallback seen comes from this load
            // and not from an earlier one.
            Texture texture(Format(c.format));
            EXPECT_FALSE(texture.loadImage(input.data(), input.size()));
            ASSERT_EQ(texture.getWidth(), 1);
            ASSERT_EQ(texture.getHeight(), 1);
            ASSERT_EQ(texture.getPixelSize(), c.pixel.size());
            EXPECT_EQ(std::vector<uint8_t>(texture.getPixels(), texture.getPixels() + c.pixel.size()), c.pixel);
        }
    }
}

TEST(TextureDecodeTest, DecodesBottomRowFirst)
{
    const std::vector<uint8_t> png = RowPng(3, 2);
    Texture texture(png.data(), png.size(), TextureSettings());
    // 3 * 2 pixels of 4 bytes; the constructor that takes bytes has already decoded them.
    ASSERT_EQ(texture.getPixelSize(), 24u);
    // The bottom-left pixel of the image (row 1, column 0).
    const uint8_t* first = texture.getPixels();
    EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{40, 0, 9, 255}));
    EXPECT_EQ(texture.getMemoryUsage(), 24u);
}

TEST(TextureDecodeTest, JpegDecodesBottomRowFirstInEveryFormat)
{
    // Luma of the bottom colour (40, 40, 200) and the top one (200, 40, 40).
    struct Case
    {
        GLenum format;
        std::initializer_list<int> bottom;
        std::initializer_list<int> top;
    };
    // The luma of (40, 40, 200) is 0.299 * 40 + 0.587 * 40 + 0.114 * 200 = 58.24, hence 58.
    // GL_ALPHA stores it as its only byte, GL_LUMINANCE_ALPHA adds an alpha of 255.
    const Case cases[] = {{GL_RGBA, {40, 40, 200, 255}, {200, 40, 40, 255}},
                          {GL_RGB, {40, 40, 200}, {200, 40, 40}},
                          {GL_LUMINANCE_ALPHA, {58, 255}, {89, 255}},
                          {GL_ALPHA, {58}, {89}}};
    const std::vector<uint8_t> jpeg = HalvesJpeg(16, 8);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(Texture::readImageSize(jpeg.data(), jpeg.size(), width, height));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        Texture texture(Format(c.format));
        ASSERT_TRUE(texture.loadImage(jpeg.data(), jpeg.size()));
        ASSERT_EQ(texture.getWidth(), 16);
        ASSERT_EQ(texture.getHeight(), 8);
        // The number of expected channel values doubles as bytes per pixel: 4, 3, 2 or 1.
        const size_t bpp = c.bottom.size();
        ASSERT_EQ(texture.getPixelSize(), 16u * 8u * bpp);
        const uint8_t* pixels = texture.getPixels();
        // The first and last pixels of the first stored row, then of the last one.
        EXPECT_TRUE(Near(pixels, c.bottom));
        EXPECT_TRUE(Near(pixels + 15 * bpp, c.bottom));
        // Row 7 starts at pixel 112 and the image ends with pixel 127, so for GL_RGBA these two
        // checks read at bytes 448 and 508.
        EXPECT_TRUE(Near(pixels + 7 * 16 * bpp, c.top));
        EXPECT_TRUE(Near(pixels + (8 * 16 - 1) * bpp, c.top));
    }
}

// The engine's bottom-up decodes and top-down ones on another thread at the same time (as
// elevation tiles are) keep each its own row order: the decoder holds no state between calls.
TEST(TextureDecodeTest, RowOrderStaysWithEachDecode)
{
    // Red is row * 40, so the first stored byte alone tells the order: 0 when the top row comes
    // first, 120 when the bottom row does.
    const std::vector<uint8_t> png = RowPng(4, 4);
    constexpr int kRounds = 200;
    Gate start;
    std::atomic<int> flippedPlainDecodes{0};
    std::thread plain([&] {
        // Waiting here keeps this thread from finishing its rounds before the main thread starts
        // its own, so the decodes can overlap.
        start.Wait();
        for (int i = 0; i < kRounds; ++i)
        {
            std::vector<uint8_t> pixels(4 * 4 * 4);
            // A failed decode is counted too, so it cannot go unnoticed. The false asks for the
            // top row first.
            if (!DecodePng(png.data(), png.size(), 4, 4, 4, false, pixels.data()) || pixels[0] != 0)
                ++flippedPlainDecodes;
        }
    });
    int unflippedEngineDecodes = 0;
    start.Open();
    for (int i = 0; i < kRounds; ++i)
    {
        Texture texture(png.data(), png.size(), TextureSettings());
        if (texture.getPixels()[0] != 3 * 40)
            ++unflippedEngineDecodes;
    }
    // Join before reading the count: only then is it final, and the thread uses this test's locals
    // by reference.
    plain.join();
    EXPECT_EQ(flippedPlainDecodes.load(), 0);
    EXPECT_EQ(unflippedEngineDecodes, 0);
}

// A tile whose image data claims 2 GiB is refused by reading it, never by allocating that much.
TEST(TextureDecodeTest, HugeDataClaimDecodesToTheFallbackInLittleMemory)
{
    // The test runs in two roles. In the child process this branch does the decoding and returns;
    // the parent goes past it and gets the peak memory of that run as a number.
    if (IsPeakMemoryChild())
    {
        const std::vector<uint8_t>& png = PngClaimingHugeIdat();
        ASSERT_EQ(png.size(), 191u);
        int width = 0;
        int height = 0;
        // The size can still be read from the header, so the refusal below comes from the image
        // data.
        ASSERT_TRUE(Texture::readImageSize(png.data(), png.size(), width, height));
        EXPECT_EQ(width, 8);
        for (GLenum format : {GL_RGBA, GL_RGB, GL_LUMINANCE_ALPHA, GL_ALPHA})
        {
            Texture texture(Format(format));
            EXPECT_FALSE(texture.loadImage(png.data(), png.size()));
            EXPECT_EQ(texture.getWidth(), 1);
            EXPECT_EQ(texture.getHeight(), 1);
        }
        return;
    }
    if (!kPeakMemoryMeasurable)
        GTEST_SKIP() << "no peak memory under ThreadSanitizer";
    // Under AddressSanitizer any single block above 64 MiB ends the child, and with it the test.
    const long kib = PeakResidentKibOfThisTest("max_allocation_size_mb=64:allocator_may_return_null=0");
    // A result of 0 or less would slip under the upper limit, so it is ruled out first.
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kPeakMemoryLimitKib);
}

TEST(TextureDecodeTest, SetPixelDataChecksSizes)
{
    Texture texture{TextureSettings()};
    const uint8_t data[16] = {1, 2, 3, 4};
    EXPECT_TRUE(texture.setPixelData(1, 1, 4, data, 4));
    // The default format has 4 bytes per pixel, so 3 is refused although 1 * 1 * 3 matches the
    // length.
    EXPECT_FALSE(texture.setPixelData(1, 1, 3, data, 3));
    EXPECT_FALSE(texture.setPixelData(2, 2, 4, data, 15));
    // -1 * -4 * 4 is 16, equal to the length, so comparing the product alone would let this
    // through; the signs have to be checked as well.
    EXPECT_FALSE(texture.setPixelData(-1, -4, 4, data, 16));
    // Refused calls leave the earlier pixel as it was: its last byte is still the 4 of the first
    // call.
    EXPECT_EQ(texture.getWidth(), 1);
    EXPECT_EQ(texture.getPixelSize(), 4u);
    EXPECT_EQ(texture.getPixels()[3], 4);
}

TEST_F(TextureTest, BindUploadsOnceThenOnlyBinds)
{
    Texture empty{TextureSettings()};
    // Without pixels bind returns false and must not even generate a name.
    EXPECT_FALSE(empty.bind(cache, 0));
    EXPECT_TRUE(gl.calls.empty());

    TextureSettings settings;
    settings.mipmaps = true;
    settings.wrapS = GL_REPEAT;
    Texture texture(settings);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(texture.setPixelData(1, 1, 4, data, 4));
    ASSERT_TRUE(texture.bind(cache, 1));
    // GL binds on the active unit, so the unit comes before the bind; parameters and upload act on
    // the bound texture; mipmaps are built from level 0, so they come last. An unpack alignment of
    // 1 allows tightly packed rows: a GL_RGB row one pixel wide is 3 bytes, where GL's default of
    // 4 would expect padding.
    EXPECT_EQ(gl.calls,
              (std::vector<GlCall>{{"glGenTextures", {1}},
                                   {"glActiveTexture", {GL_TEXTURE0 + 1}},
                                   {"glBindTexture", {GL_TEXTURE_2D, 1}},
                                   {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR}},
                                   {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}},
                                   {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT}},
                                   {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}},
                                   {"glPixelStorei", {GL_UNPACK_ALIGNMENT, 1}},
                                   {"glTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, 1}},
                                   {"glGenerateMipmap", {GL_TEXTURE_2D}}}));
    // The upload releases the pixels held by the texture, yet their 4 bytes still count as its
    // memory usage.
    EXPECT_EQ(texture.getPixels(), nullptr);
    EXPECT_EQ(texture.getMemoryUsage(), 4u);

    gl.ClearCalls();
    // The cache has to forget what is bound, or it could skip the bind that is counted below. The
    // second clear drops calls made while invalidating.
    cache.invalidate();
    gl.ClearCalls();
    ASSERT_TRUE(texture.bind(cache, 1));
    EXPECT_EQ(gl.Count("glTexImage2D"), 0u);
    EXPECT_EQ(gl.Count("glBindTexture"), 1u);

    // New pixels upload again into the same name, without parameters.
    ASSERT_TRUE(texture.setPixelData(1, 1, 4, data, 4));
    gl.ClearCalls();
    ASSERT_TRUE(texture.bind(cache, 1));
    EXPECT_EQ(gl.Count("glGenTextures"), 0u);
    EXPECT_EQ(gl.Count("glTexParameteri"), 0u);
    EXPECT_EQ(gl.Count("glTexImage2D"), 1u);
    EXPECT_EQ(texture.getGlHandle(), 1u);
}

TEST_F(TextureTest, NoMipmapsForATextureWithoutPixels)
{
    TextureSettings settings;
    settings.mipmaps = true;
    Texture texture(settings);
    const uint8_t data[4] = {1, 2, 3, 4};
    // 0 * 0 * 4 matches the length 0, so an empty image is accepted and can be bound, unlike a
    // texture that was never given pixels.
    ASSERT_TRUE(texture.setPixelData(0, 0, 4, data, 0));
    ASSERT_TRUE(texture.bind(cache, 0));
    EXPECT_EQ(gl.Count("glTexImage2D"), 1u);
    EXPECT_EQ(gl.Count("glGenerateMipmap"), 0u) << "no levels below a level of no pixels";

    // Mipmaps are decided at each upload, so the same texture gets its levels once it has a pixel.
    ASSERT_TRUE(texture.setPixelData(1, 1, 4, data, 4));
    ASSERT_TRUE(texture.bind(cache, 0));
    EXPECT_EQ(gl.Count("glGenerateMipmap"), 1u);
}

TEST_F(TextureTest, DestructionQueuesOnlyGeneratedNames)
{
    {
        // Never bound, so it has no GL name and its destruction must leave nothing for the flush
        // to delete.
        Texture neverBound{TextureSettings()};
        const uint8_t data[4] = {};
        ASSERT_TRUE(neverBound.setPixelData(1, 1, 4, data, 4));
    }
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());

    // A unique_ptr lets ownership move into the thread's lambda, which is mutable because reset
    // changes the captured pointer.
    auto bound = std::make_unique<Texture>(TextureSettings());
    const uint8_t data[4] = {};
    ASSERT_TRUE(bound->setPixelData(1, 1, 4, data, 4));
    ASSERT_TRUE(bound->bind(cache, 0));
    gl.ClearCalls();
    // The last owner lets go on a worker thread: only the name is queued there.
    std::thread([released = std::move(bound)]() mutable { released.reset(); }).join();
    // GL calls need a current context, so the worker must make none. The join above ensures that
    // the destruction is over by now.
    EXPECT_TRUE(gl.calls.empty());
    cache.flushDeletions();
    EXPECT_EQ(gl.Named("glDeleteTextures"), (std::vector<GlCall>{{"glDeleteTextures", {1, 1}}}));
}
