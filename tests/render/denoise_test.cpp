/*
 * Feeds the denoiser synthetic RGBA float images whose clean version is known and measures how
 * much closer the result comes to it. Most tests build a clean image, add seeded noise to its
 * colour, run the filter and compare decibel figures before and after, over the whole image, over
 * pixels near edges or over part of the rows. Others pin what the caller can rely on: alpha of
 * exactly one, input colour handed back when values are not finite, null for unusable arguments or
 * cancellation. The results are held in a MemBlock, and log entries are counted where an error is
 * expected.
 */
#include "render/denoise.h"

#include "core/memory.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Rows are stored one after another with four floats per pixel and no padding, the layout the
// filter is given through pixels.data().
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<float> pixels; // RGBA

    // Points at the red value of a pixel. In a 32 wide image At(5, 7) starts at float (7 * 32 + 5)
    // * 4 = 916. There is no range check, and the pointer lasts only until the vector reallocates.
    float* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A render-like scene: a sky gradient, a dark ground, a bright disc and a coloured box, so the
// image has smooth areas and sharp edges of several contrasts.
Image CleanFixture(int width, int height)
{
    Image image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // Sampling at pixel centres keeps u and v strictly between 0 and 1, so the same scene
            // is drawn at any size.
            const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
            float r = 0.3f + 0.4f * v, g = 0.5f + 0.3f * v, b = 0.9f - 0.2f * u;
            // The shapes are painted over each other, so their order matters: the box reaches down
            // to v = 0.75, past the horizon at 0.6, and must come after the ground to stay whole.
            if (v > 0.6f)
            {
                r = 0.25f + 0.1f * u;
                g = 0.2f;
                b = 0.15f;
            }
            const float dx = u - 0.3f, dy = v - 0.4f;
            if (dx * dx + dy * dy < 0.03f)
                r = g = b = 0.95f;
            if (u > 0.6f && u < 0.85f && v > 0.2f && v < 0.75f)
            {
                r = 0.8f;
                g = 0.3f * v;
                b = 0.1f;
            }
            float* p = image.At(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            // Not 1, so that a filter which merely copied alpha would fail ExpectOpaque.
            p[3] = 0.5f;
        }
    }
    return image;
}

// The fixed seed makes a run repeatable. Clamping keeps the range of a displayed image, so noise
// on bright areas is lopsided: at sigma 0.1 the 0.95 disc can rise by only 0.05.
Image AddNoise(const Image& clean, float sigma, unsigned seed)
{
    Image noisy = clean;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (size_t i = 0; i < noisy.pixels.size(); ++i)
        if (i % 4 != 3)
            noisy.pixels[i] = std::clamp(noisy.pixels[i] + noise(random), 0.0f, 1.0f);
    return noisy;
}

// Peak signal-to-noise ratio for a peak of 1, over colour only. An error of 0.1 in every channel
// gives a mean square of 0.01 and so 20 dB; each further 10 dB means a tenth of the squared error.
// Equal images give infinity, as does a count of zero.
double Psnr(const float* a, const float* b, size_t pixelCount)
{
    double squared = 0.0;
    for (size_t i = 0; i < pixelCount; ++i)
        for (int c = 0; c < 3; ++c)
        {
            const double d = static_cast<double>(a[4 * i + c]) - static_cast<double>(b[4 * i + c]);
            squared += d * d;
        }
    const double mse = squared / static_cast<double>(3 * pixelCount);
    return mse > 0.0 ? 10.0 * std::log10(1.0 / mse) : std::numeric_limits<double>::infinity();
}

// Pixels within two of a colour step of the clean image: where a filter that blurs edges loses.
std::vector<size_t> EdgePixels(const Image& clean)
{
    std::vector<size_t> edges;
    for (int y = 0; y < clean.height; ++y)
        for (int x = 0; x < clean.width; ++x)
        {
            const float* p = &clean.pixels[(static_cast<size_t>(y) * clean.width + x) * 4];
            bool edge = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                {
                    // Clamping repeats the border pixels, so the image's own border does not count
                    // as an edge.
                    const int qx = std::clamp(x + dx, 0, clean.width - 1), qy = std::clamp(y + dy, 0, clean.height - 1);
                    const float* q = &clean.pixels[(static_cast<size_t>(qy) * clean.width + qx) * 4];
                    // One channel is enough. The threshold lies far above the gradients: in a 120
                    // row image two rows of sky change red by 0.4 * 2 / 120, about 0.007, while
                    // the disc differs from the sky by several tenths.
                    for (int c = 0; c < 3; ++c)
                        edge = edge || std::fabs(p[c] - q[c]) > 0.1f;
                }
            if (edge)
                edges.push_back(static_cast<size_t>(y) * clean.width + x);
        }
    return edges;
}

// Packs the chosen pixels into two arrays so that Psnr can run on them. Alpha is copied along
// because Psnr steps four floats per pixel.
double EdgePsnr(const float* a, const float* b, const std::vector<size_t>& pixels)
{
    std::vector<float> pickedA, pickedB;
    for (size_t i : pixels)
    {
        pickedA.insert(pickedA.end(), a + 4 * i, a + 4 * i + 4);
        pickedB.insert(pickedB.end(), b + 4 * i, b + 4 * i + 4);
    }
    return Psnr(pickedA.data(), pickedB.data(), pixels.size());
}

// The assertion leaves only this helper at the first wrong pixel; the calling test goes on.
void ExpectOpaque(const float* result, size_t pixelCount)
{
    for (size_t i = 0; i < pixelCount; ++i)
        ASSERT_EQ(result[4 * i + 3], 1.0f) << i;
}
} // namespace

TEST(Denoise, SmoothsNoiseAndKeepsEdges)
{
    const Image clean = CleanFixture(160, 120);
    const size_t count = static_cast<size_t>(clean.width) * clean.height;
    struct Case
    {
        float sigma;
        double minimumGain; // dB over the noisy input
    };
    // Taken from the clean image, so noise cannot pass for an edge and each sigma is judged on the
    // same pixels.
    const std::vector<size_t> edges = EdgePixels(clean);
    // More than 960 of the 19200 pixels, so the edge figure does not hang on a handful.
    ASSERT_GT(edges.size(), count / 20);
    for (const Case& c : {Case{0.02f, 10.0}, Case{0.05f, 12.0}, Case{0.1f, 12.0}})
    {
        const Image noisy = AddNoise(clean, c.sigma, 11);
        MemBlock<float[]> result(Denoise(noisy.pixels.data(), noisy.width, noisy.height));
        ASSERT_NE(result.get(), nullptr);
        const double before = Psnr(noisy.pixels.data(), clean.pixels.data(), count);
        const double after = Psnr(result.get(), clean.pixels.data(), count);
        // The bound is relative because the input's own figure moves with sigma: at 0.1 the noisy
        // image starts near 20 dB and must end above about 32, a sixteenth of the squared error.
        EXPECT_GT(after, before + c.minimumGain) << "sigma " << c.sigma << ": " << before << " dB -> " << after;
        const double edgesBefore = EdgePsnr(noisy.pixels.data(), clean.pixels.data(), edges);
        const double edgesAfter = EdgePsnr(result.get(), clean.pixels.data(), edges);
        EXPECT_GT(edgesAfter, edgesBefore + 8.0)
            << "edges, sigma " << c.sigma << ": " << edgesBefore << " dB -> " << edgesAfter;
        ExpectOpaque(result.get(), count);
    }
}

TEST(Denoise, CleanImageComesBackNearlyUntouched)
{
    // Odd sizes, so halving either side leaves a remainder.
    const Image clean = CleanFixture(97, 61);
    const size_t count = static_cast<size_t>(clean.width) * clean.height;
    MemBlock<float[]> result(Denoise(clean.pixels.data(), clean.width, clean.height));
    ASSERT_NE(result.get(), nullptr);
    // 50 dB is a root mean square error of about 0.003, less than one 8-bit step.
    EXPECT_GT(Psnr(result.get(), clean.pixels.data(), count), 50.0);
    ExpectOpaque(result.get(), count);

    // 8-bit quantisation, as the read-back of the tone-mapped target has, is no noise to remove.
    Image quantised = clean;
    for (size_t i = 0; i < quantised.pixels.size(); ++i)
        quantised.pixels[i] = std::round(quantised.pixels[i] * 255.0f) / 255.0f;
    result.reset(Denoise(quantised.pixels.data(), quantised.width, quantised.height));
    ASSERT_NE(result.get(), nullptr);
    // Measured against the quantised image, not the smooth one: the filter has to leave the steps
    // in. 45 dB allows an error of about 0.0056, near one and a half steps of 1/255.
    EXPECT_GT(Psnr(result.get(), quantised.pixels.data(), count), 45.0);
}

TEST(Denoise, TinyImagesKeepSizeOrderAndGetOpaqueAlpha)
{
    // Two unlike pixels side by side: a swap, a blend or a kept alpha of 0.2 or 0.7 would each
    // show.
    const float pixels[] = {0.5f, 0.5f, 0.5f, 0.2f, 1.0f, 0.0f, 0.0f, 0.7f};
    MemBlock<float[]> result(Denoise(pixels, 2, 1));
    ASSERT_NE(result.get(), nullptr);
    const float expected[] = {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(result[i], expected[i]) << i;

    // One column, rows top to bottom, noisy: still a filtered image of the same shape.
    std::vector<float> column;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int y = 0; y < 40; ++y)
        column.insert(column.end(), {unit(random), unit(random), unit(random), 0.0f});
    result.reset(Denoise(column.data(), 1, 40));
    ASSERT_NE(result.get(), nullptr);
    ExpectOpaque(result.get(), 40);
    for (int i = 0; i < 40 * 4; ++i)
        ASSERT_TRUE(std::isfinite(result[i]));
}

TEST(Denoise, ImagesItCannotFilter)
{
    Image noisy = AddNoise(CleanFixture(32, 24), 0.1f, 3);
    // Two bad channels in neighbouring pixels; the other channels of both pixels are still finite
    // and are checked below.
    noisy.At(5, 7)[1] = std::numeric_limits<float>::quiet_NaN();
    noisy.At(6, 7)[0] = std::numeric_limits<float>::infinity();
    const size_t count = static_cast<size_t>(noisy.width) * noisy.height;
    {
        LogCapture log;
        MemBlock<float[]> result(Denoise(noisy.pixels.data(), noisy.width, noisy.height));
        ASSERT_NE(result.get(), nullptr);
        // One entry for the whole image, not one for each bad value.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
        // The input colour as it was, never a black image.
        for (size_t i = 0; i < count * 4; ++i)
        {
            if (i % 4 == 3)
            {
                EXPECT_EQ(result[i], 1.0f);
            }
            else if (std::isfinite(noisy.pixels[i]))
            {
                ASSERT_EQ(result[i], noisy.pixels[i]) << i;
            }
        }
    }
    // A fresh capture after the first has gone out of scope, so the count of three covers just
    // these calls, one entry each.
    LogCapture log;
    EXPECT_EQ(Denoise(nullptr, 4, 4), nullptr);
    EXPECT_EQ(Denoise(noisy.pixels.data(), 0, 24), nullptr);
    EXPECT_EQ(Denoise(noisy.pixels.data(), 32, -1), nullptr);
    EXPECT_EQ(log.entries.size(), 3u);
}

TEST(Denoise, NoiseFreeAreasDoNotHideTheNoiseElsewhere)
{
    // A smooth image with sigma 0.1 noise below a noise-free area (a clear sky, a flat 8-bit
    // region) that takes the given share of the rows. With one estimate for the whole image, a
    // third flat left the noise nearly as it was, and half flat or more left it all.
    const int size = 128;
    for (const float flatShare : {0.0f, 0.3f, 0.5f, 0.7f})
    {
        Image clean{size, size, std::vector<float>(static_cast<size_t>(size) * size * 4)};
        // Rounded down: the shares give 0, 38, 64 and 89 rows.
        const int flatRows = static_cast<int>(flatShare * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                float* p = clean.At(x, y);
                const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
                p[0] = 0.3f + 0.3f * u;
                p[1] = 0.4f + 0.2f * v;
                p[2] = 0.6f - 0.2f * u * v;
                p[3] = 1.0f;
                if (y < flatRows)
                    p[0] = p[1] = p[2] = 0.8f;
            }
        Image noisy = AddNoise(clean, 0.1f, 21);
        // Noise is added everywhere and then wiped from the flat rows, so the rows below get the
        // same random draws whatever the share.
        for (int y = 0; y < flatRows; ++y)
            for (int x = 0; x < size; ++x)
                std::copy(clean.At(x, y), clean.At(x, y) + 4, noisy.At(x, y));
        MemBlock<float[]> result(Denoise(noisy.pixels.data(), size, size));
        ASSERT_NE(result.get(), nullptr);
        // The index of the first noisy pixel, at half flat 64 * 128 = 8192. Only the rows from
        // there on are measured, since untouched flat rows would raise both figures and hide a
        // weak filter.
        const size_t first = static_cast<size_t>(flatRows) * size;
        const size_t noisyCount = static_cast<size_t>(size) * size - first;
        const double before = Psnr(noisy.pixels.data() + 4 * first, clean.pixels.data() + 4 * first, noisyCount);
        const double after = Psnr(result.get() + 4 * first, clean.pixels.data() + 4 * first, noisyCount);
        EXPECT_GT(after, before + 18.0) << flatShare * 100 << "% flat: noisy part " << before << " dB -> " << after;
        if (flatRows > 0)
        {
            // The flat input already equals the clean image, so there is no gain to ask for, only
            // a floor: 40 dB is an error of about 0.01.
            const double flat = Psnr(result.get(), clean.pixels.data(), first);
            EXPECT_GT(flat, 40.0) << flatShare * 100 << "% flat: the flat part";
        }
    }
}

TEST(Denoise, CancelledFromAnotherThreadItStopsWithNoImage)
{
    const Image noisy = AddNoise(CleanFixture(256, 192), 0.1f, 5);
    // Set before the call, so the outcome is certain: no image.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(DenoiseGuided(noisy.pixels.data(), noisy.width, noisy.height, DenoiseGuides{}, &cancel), nullptr);

    // Set while the filter runs: an image or none, and the filter's own threads stop with it.
    cancel.store(false);
    std::thread canceller([&cancel] { cancel.store(true); });
    // The store may land before, during or after the filtering, so either outcome is right and the
    // result is not checked.
    MemBlock<float[]> result(DenoiseGuided(noisy.pixels.data(), noisy.width, noisy.height, DenoiseGuides{}, &cancel));
    // Joined before the test can leave: a std::thread destroyed while joinable ends the process.
    canceller.join();

    std::atomic<bool> never{false};
    result.reset(DenoiseGuided(noisy.pixels.data(), noisy.width, noisy.height, DenoiseGuides{}, &never));
    ASSERT_NE(result.get(), nullptr);
    MemBlock<float[]> plain(Denoise(noisy.pixels.data(), noisy.width, noisy.height));
    ASSERT_NE(plain.get(), nullptr);
    // Exact equality, so this also requires that two runs agree to the last bit and that default
    // guides act as no guides.
    EXPECT_TRUE(std::equal(result.get(), result.get() + noisy.pixels.size(), plain.get()))
        << "a flag never set changes nothing";
}
