#include "render/denoise.h"

#include "core/log.h"
#include "core/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
// Five levels of the 5 x 5 B3-spline kernel, taps 1, 2, 4, 8 and 16 pixels apart.
constexpr int kLevels = 5;
constexpr int kPad = 2 << (kLevels - 1);
constexpr float kKernel[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
// Colour edge-stopping width at the first level, in units of the expected colour distance of two
// pixels that differ only by noise; it halves with every level as the noise left shrinks.
constexpr float kEdgeStrength = 2.0f;
// Below this noise deviation the image counts as clean and is returned as it is.
constexpr float kCleanSigma = 1e-4f;
constexpr int kMaxThreads = 8;

// The result may exceed what a 32-bit MemAlloc count can hold; MemFree releases blocks of the C
// allocator, so the wide allocation pairs with it.
float* AllocateImage(size_t pixelCount)
{
    return static_cast<float*>(std::calloc(pixelCount, 4 * sizeof(float)));
}

float* CopyColour(const float* pixels, size_t pixelCount)
{
    float* result = AllocateImage(pixelCount);
    if (!result)
    {
        LOG_ERROR("Denoise: out of memory for %zu pixels\n", pixelCount);
        return nullptr;
    }
    for (size_t i = 0; i < pixelCount; ++i)
    {
        result[4 * i + 0] = pixels[4 * i + 0];
        result[4 * i + 1] = pixels[4 * i + 1];
        result[4 * i + 2] = pixels[4 * i + 2];
        result[4 * i + 3] = 1.0f;
    }
    return result;
}

struct PaddedImage
{
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<float> channel[3];

    void Allocate(int w, int h)
    {
        width = w;
        height = h;
        stride = w + 2 * kPad;
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h + 2 * kPad);
        for (std::vector<float>& plane : channel)
            plane.assign(size, 0.0f);
    }
    float* Row(int c, int y) { return channel[c].data() + static_cast<size_t>(y + kPad) * stride + kPad; }
    const float* Row(int c, int y) const
    {
        return channel[c].data() + static_cast<size_t>(y + kPad) * stride + kPad;
    }

    // Edge replication, so that every tap of every level reads inside the planes.
    void PadRow(int y)
    {
        for (int c = 0; c < 3; ++c)
        {
            float* row = Row(c, y);
            std::fill(row - kPad, row, row[0]);
            std::fill(row + width, row + width + kPad, row[width - 1]);
        }
    }
    void PadTopAndBottom()
    {
        for (int c = 0; c < 3; ++c)
        {
            const float* first = Row(c, 0) - kPad;
            const float* last = Row(c, height - 1) - kPad;
            for (int p = 1; p <= kPad; ++p)
            {
                std::copy(first, first + stride, Row(c, -p) - kPad);
                std::copy(last, last + stride, Row(c, height - 1 + p) - kPad);
            }
        }
    }
};

// Robust noise estimate: the median absolute value of the finest diagonal wavelet detail, which
// edges barely move, scaled to a Gaussian deviation. Returns the sum of the channels' variances.
float EstimateNoiseVariance(const PaddedImage& image)
{
    const int blocksX = image.width / 2;
    const int blocksY = image.height / 2;
    if (blocksX == 0 || blocksY == 0)
        return 0.0f;
    std::vector<float> details(static_cast<size_t>(blocksX) * static_cast<size_t>(blocksY));
    float variance = 0.0f;
    for (int c = 0; c < 3; ++c)
    {
        size_t n = 0;
        for (int by = 0; by < blocksY; ++by)
        {
            const float* top = image.Row(c, 2 * by);
            const float* bottom = image.Row(c, 2 * by + 1);
            for (int bx = 0; bx < blocksX; ++bx)
                details[n++] =
                    std::fabs(top[2 * bx] - top[2 * bx + 1] - bottom[2 * bx] + bottom[2 * bx + 1]) * 0.5f;
        }
        std::nth_element(details.begin(), details.begin() + static_cast<ptrdiff_t>(n / 2), details.end());
        const float sigma = details[n / 2] / 0.6745f;
        variance += sigma * sigma;
    }
    return variance;
}

// One kernel tap for a row: weights from the colour distance to the centre pixels, accumulated.
void AccumulateTap(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                   const float* __restrict centreR, const float* __restrict centreG,
                   const float* __restrict centreB, float h, float inverseWidth2, int n,
                   float* __restrict sumR, float* __restrict sumG, float* __restrict sumB,
                   float* __restrict sumW)
{
    for (int x = 0; x < n; ++x)
    {
        const float dr = r[x] - centreR[x];
        const float dg = g[x] - centreG[x];
        const float db = b[x] - centreB[x];
        // (1 - d^2 / 4)^4 follows exp(-d^2) closely and is exactly 0 across an edge.
        float t = 1.0f - (dr * dr + dg * dg + db * db) * inverseWidth2;
        t = 0.5f * (t + std::fabs(t)); // max(t, 0) without a branch, so the loop vectorises
        t *= t;
        const float w = h * t * t;
        sumR[x] += w * r[x];
        sumG[x] += w * g[x];
        sumB[x] += w * b[x];
        sumW[x] += w;
    }
}

void FilterRows(const PaddedImage& source, PaddedImage& target, int firstRow, int endRow, int step,
                float inverseWidth2)
{
    const int width = source.width;
    std::vector<float> sums(4 * static_cast<size_t>(width));
    float* __restrict sumR = sums.data();
    float* __restrict sumG = sumR + width;
    float* __restrict sumB = sumG + width;
    float* __restrict sumW = sumB + width;
    for (int y = firstRow; y < endRow; ++y)
    {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const float* __restrict centreR = source.Row(0, y);
        const float* __restrict centreG = source.Row(1, y);
        const float* __restrict centreB = source.Row(2, y);
        for (int ky = -2; ky <= 2; ++ky)
        {
            for (int kx = -2; kx <= 2; ++kx)
            {
                const float h = kKernel[ky + 2] * kKernel[kx + 2];
                const float* __restrict r = source.Row(0, y + ky * step) + kx * step;
                const float* __restrict g = source.Row(1, y + ky * step) + kx * step;
                const float* __restrict b = source.Row(2, y + ky * step) + kx * step;
                AccumulateTap(r, g, b, centreR, centreG, centreB, h, inverseWidth2, width, sumR, sumG, sumB, sumW);
            }
        }
        float* outR = target.Row(0, y);
        float* outG = target.Row(1, y);
        float* outB = target.Row(2, y);
        for (int x = 0; x < width; ++x)
        {
            // The centre tap always weighs 9/64, so the sum of weights is never 0.
            const float inverse = 1.0f / sumW[x];
            outR[x] = sumR[x] * inverse;
            outG[x] = sumG[x] * inverse;
            outB[x] = sumB[x] * inverse;
        }
        target.PadRow(y);
    }
}

// Rows in bands, one on the calling thread and the others on workers; bands whose worker could not
// be started are done on the calling thread.
void FilterLevel(const PaddedImage& source, PaddedImage& target, int step, float inverseWidth2)
{
    const int height = source.height;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const int bands = std::max(1, std::min({static_cast<int>(hardware), kMaxThreads, (height + 15) / 16}));
    std::vector<std::thread> workers;
    int firstUnstarted = bands;
    for (int band = 1; band < bands; ++band)
    {
        try
        {
            workers.emplace_back(FilterRows, std::cref(source), std::ref(target), height * band / bands,
                                 height * (band + 1) / bands, step, inverseWidth2);
        }
        catch (const std::system_error&)
        {
            firstUnstarted = band;
            break;
        }
    }
    FilterRows(source, target, 0, height / bands, step, inverseWidth2);
    if (firstUnstarted < bands)
        FilterRows(source, target, height * firstUnstarted / bands, height, step, inverseWidth2);
    for (std::thread& worker : workers)
        worker.join();
    target.PadTopAndBottom();
}

float* DenoiseImage(const float* pixels, int width, int height, size_t pixelCount)
{
    PaddedImage images[2];
    images[0].Allocate(width, height);
    images[1].Allocate(width, height);
    for (int y = 0; y < height; ++y)
    {
        const float* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int c = 0; c < 3; ++c)
        {
            float* row = images[0].Row(c, y);
            for (int x = 0; x < width; ++x)
                row[x] = in[4 * x + c];
        }
        images[0].PadRow(y);
    }
    images[0].PadTopAndBottom();

    const float noiseVariance = EstimateNoiseVariance(images[0]);
    if (noiseVariance < kCleanSigma * kCleanSigma)
        return CopyColour(pixels, pixelCount);

    // Two pixels that differ only by noise lie 2 x variance apart (squared colour distance).
    float edgeWidth2 = kEdgeStrength * 2.0f * noiseVariance;
    int current = 0;
    for (int level = 0; level < kLevels; ++level)
    {
        FilterLevel(images[current], images[1 - current], 1 << level, 1.0f / (4.0f * edgeWidth2));
        current = 1 - current;
        edgeWidth2 *= 0.25f;
    }

    float* result = AllocateImage(pixelCount);
    if (!result)
    {
        LOG_ERROR("Denoise: out of memory for %zu pixels\n", pixelCount);
        return nullptr;
    }
    const PaddedImage& done = images[current];
    for (int y = 0; y < height; ++y)
    {
        float* out = result + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        const float* r = done.Row(0, y);
        const float* g = done.Row(1, y);
        const float* b = done.Row(2, y);
        for (int x = 0; x < width; ++x)
        {
            out[4 * x + 0] = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = 1.0f;
        }
    }
    return result;
}
} // namespace

float* Denoise(const float* pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0)
    {
        LOG_ERROR("Denoise: no image to filter (%d x %d)\n", width, height);
        return nullptr;
    }
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);

    for (size_t i = 0; i < pixelCount; ++i)
    {
        if (!std::isfinite(pixels[4 * i]) || !std::isfinite(pixels[4 * i + 1]) || !std::isfinite(pixels[4 * i + 2]))
        {
            LOG_ERROR("Denoise: the image holds values that are not finite; returned unfiltered\n");
            return CopyColour(pixels, pixelCount);
        }
    }

    try
    {
        return DenoiseImage(pixels, width, height, pixelCount);
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR("Denoise: out of memory for the working images; returned unfiltered\n");
        return CopyColour(pixels, pixelCount);
    }
}
