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
// Colour edge-stopping width, in units of the expected colour distance of two pixels that differ
// only by noise. With the renderer's variance each level carries every pixel's variance through
// its weights, so the width narrows where the noise is gone and stays wide where little could be
// averaged yet; the image's own estimate is kept and the width halves every level. The
// renderer's variance, a per-pixel estimate from few samples with heavy tails, is given more room
// than the image's own estimate; the guides then keep the edges.
constexpr float kEdgeStrength = 2.0f;
constexpr float kGuidedEdgeStrength = 8.0f;
// Below this noise deviation a pixel counts as clean and is kept as it is.
constexpr float kCleanSigma = 1e-4f;
// The inverse squared edge width of a clean pixel: any colour difference at all stops the filter.
constexpr float kKeepInverse = 1e30f;
// Albedo guide: differences of about 0.3 or more count as another material.
constexpr float kAlbedoInverseWidth2 = 10.0f;
// Side in pixels of the blocks of the image's own noise estimate.
constexpr int kNoiseBlock = 16;
constexpr int kMaxThreads = 8;

// Colour planes r, g, b; guide planes albedo r, g, b, normal x, y, z and "no hit" (1 or 0).
constexpr int kColourPlanes = 3;
constexpr int kGuidePlanes = 7;

// The result may exceed what a 32-bit MemAlloc count can hold; MemFree releases blocks of the C
// allocator, so the wide allocation pairs with it.
float* AllocateImage(size_t pixelCount) { return static_cast<float*>(std::calloc(pixelCount, 4 * sizeof(float))); }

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

// Planes of one value per pixel with a border wide enough for every tap of every level.
struct Planes
{
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::vector<float>> plane;

    void Allocate(int w, int h, int count)
    {
        width = w;
        height = h;
        stride = w + 2 * kPad;
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h + 2 * kPad);
        plane.assign(static_cast<size_t>(count), std::vector<float>(size, 0.0f));
    }
    float* Row(int c, int y)
    {
        return plane[static_cast<size_t>(c)].data() + static_cast<size_t>(y + kPad) * stride + kPad;
    }
    const float* Row(int c, int y) const
    {
        return plane[static_cast<size_t>(c)].data() + static_cast<size_t>(y + kPad) * stride + kPad;
    }

    // Edge replication, so that every tap of every level reads inside the planes.
    void PadRow(int y)
    {
        for (size_t c = 0; c < plane.size(); ++c)
        {
            float* row = Row(static_cast<int>(c), y);
            std::fill(row - kPad, row, row[0]);
            std::fill(row + width, row + width + kPad, row[width - 1]);
        }
    }
    void PadTopAndBottom()
    {
        for (size_t c = 0; c < plane.size(); ++c)
        {
            const float* first = Row(static_cast<int>(c), 0) - kPad;
            const float* last = Row(static_cast<int>(c), height - 1) - kPad;
            for (int p = 1; p <= kPad; ++p)
            {
                std::copy(first, first + stride, Row(static_cast<int>(c), -p) - kPad);
                std::copy(last, last + stride, Row(static_cast<int>(c), height - 1 + p) - kPad);
            }
        }
    }
};

// The image's own noise estimate, per block of kNoiseBlock pixels: the median absolute value of
// the finest diagonal wavelet detail in the block, which edges barely move, scaled to a Gaussian
// deviation; the sum of the channels' variances. A pixel takes the largest estimate of its block
// and the eight around it, so noise that fills only part of a block is not underestimated, while
// blocks without noise anywhere near (a clear sky, a flat 8-bit area) keep an estimate of 0.
std::vector<float> EstimateLocalVariance(const Planes& image)
{
    const int blocksX = (image.width + kNoiseBlock - 1) / kNoiseBlock;
    const int blocksY = (image.height + kNoiseBlock - 1) / kNoiseBlock;
    std::vector<float> block(static_cast<size_t>(blocksX) * static_cast<size_t>(blocksY), 0.0f);
    std::vector<float> details;
    for (int by = 0; by < blocksY; ++by)
    {
        for (int bx = 0; bx < blocksX; ++bx)
        {
            const int x0 = bx * kNoiseBlock, y0 = by * kNoiseBlock;
            const int x1 = std::min(image.width, x0 + kNoiseBlock) - 1;
            const int y1 = std::min(image.height, y0 + kNoiseBlock) - 1;
            float variance = 0.0f;
            for (int c = 0; c < kColourPlanes; ++c)
            {
                details.clear();
                for (int y = y0; y < y1; y += 2)
                {
                    const float* top = image.Row(c, y);
                    const float* bottom = image.Row(c, y + 1);
                    for (int x = x0; x < x1; x += 2)
                        details.push_back(std::fabs(top[x] - top[x + 1] - bottom[x] + bottom[x + 1]) * 0.5f);
                }
                if (details.empty())
                    continue;
                std::nth_element(details.begin(), details.begin() + static_cast<ptrdiff_t>(details.size() / 2),
                                 details.end());
                const float sigma = details[details.size() / 2] / 0.6745f;
                variance += sigma * sigma;
            }
            block[static_cast<size_t>(by) * static_cast<size_t>(blocksX) + static_cast<size_t>(bx)] = variance;
        }
    }
    std::vector<float> variance(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int by = 0; by < blocksY; ++by)
    {
        for (int bx = 0; bx < blocksX; ++bx)
        {
            float largest = 0.0f;
            for (int ny = std::max(0, by - 1); ny <= std::min(blocksY - 1, by + 1); ++ny)
                for (int nx = std::max(0, bx - 1); nx <= std::min(blocksX - 1, bx + 1); ++nx)
                    largest = std::max(
                        largest,
                        block[static_cast<size_t>(ny) * static_cast<size_t>(blocksX) + static_cast<size_t>(nx)]);
            for (int y = by * kNoiseBlock; y < std::min(image.height, (by + 1) * kNoiseBlock); ++y)
                for (int x = bx * kNoiseBlock; x < std::min(image.width, (bx + 1) * kNoiseBlock); ++x)
                    variance[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] =
                        largest;
        }
    }
    return variance;
}

// The renderer's per-pixel variance, spread over 5 x 5 pixels: an estimate from a few samples
// varies much from pixel to pixel.
std::vector<float> SmoothVariance(const float* given, int width, int height)
{
    std::vector<float> variance(static_cast<size_t>(width) * static_cast<size_t>(height));
    auto at = [&](int x, int y) {
        const float v = given[static_cast<size_t>(std::clamp(y, 0, height - 1)) * static_cast<size_t>(width) +
                              static_cast<size_t>(std::clamp(x, 0, width - 1))];
        return std::isfinite(v) && v > 0.0f ? v : 0.0f;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float sum = 0.0f;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += at(x + dx, y + dy);
            variance[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = sum / 25.0f;
        }
    return variance;
}

struct TapRows
{
    const float* __restrict colour[kColourPlanes];
    const float* __restrict variance;
    const float* __restrict guide[kGuidePlanes];
};

// One kernel tap for a row: weights from the colour distance to the centre pixels (and, guided,
// from the albedo and normal differences), accumulated.
template <bool Guided>
void AccumulateTap(const TapRows& tap, const TapRows& centre, const float* __restrict inverseWidth2, float h, int n,
                   float* __restrict sumR, float* __restrict sumG, float* __restrict sumB, float* __restrict sumW,
                   float* __restrict sumV)
{
    const float* __restrict v = tap.variance;
    const float* __restrict r = tap.colour[0];
    const float* __restrict g = tap.colour[1];
    const float* __restrict b = tap.colour[2];
    const float* __restrict cr = centre.colour[0];
    const float* __restrict cg = centre.colour[1];
    const float* __restrict cb = centre.colour[2];
    for (int x = 0; x < n; ++x)
    {
        const float dr = r[x] - cr[x];
        const float dg = g[x] - cg[x];
        const float db = b[x] - cb[x];
        // (1 - d^2 / 4)^4 follows exp(-d^2) closely and is exactly 0 across an edge.
        float t = 1.0f - (dr * dr + dg * dg + db * db) * inverseWidth2[x];
        t = 0.5f * (t + std::fabs(t)); // max(t, 0) without a branch, so the loop vectorises
        t *= t;
        float w = h * t * t;
        if constexpr (Guided)
        {
            const float da0 = tap.guide[0][x] - centre.guide[0][x];
            const float da1 = tap.guide[1][x] - centre.guide[1][x];
            const float da2 = tap.guide[2][x] - centre.guide[2][x];
            float a = 1.0f - (da0 * da0 + da1 * da1 + da2 * da2) * kAlbedoInverseWidth2;
            a = 0.5f * (a + std::fabs(a));
            float c = tap.guide[3][x] * centre.guide[3][x] + tap.guide[4][x] * centre.guide[4][x] +
                      tap.guide[5][x] * centre.guide[5][x];
            c = 0.5f * (c + std::fabs(c));
            c *= c;
            c *= c;
            c *= c;
            c *= c; // cos^16 of the angle between the normals
            // Two pixels that both hit nothing (sky) have no normal to compare.
            const float normalWeight = c + tap.guide[6][x] * centre.guide[6][x];
            w *= a * a * normalWeight;
        }
        sumR[x] += w * r[x];
        sumG[x] += w * g[x];
        sumB[x] += w * b[x];
        sumW[x] += w;
        sumV[x] += w * w * v[x];
    }
}

struct LevelJob
{
    const Planes* source = nullptr;
    Planes* target = nullptr;
    const Planes* guide = nullptr; // null: colour weights only
    float inverseStrength = 1.0f;  // the inverse squared edge width per unit of variance
    // The renderer's variance is carried through the weights; the image's own estimate, coarse
    // already, is kept and the width halved per level instead (scale 4 on the inverse).
    bool carryVariance = false;
    int step = 1;
    // Read before every row: a cancel stops a level within a row or so, not at its end.
    const std::atomic<bool>* cancel = nullptr;
};

void FilterRows(const LevelJob& job, int firstRow, int endRow)
{
    const Planes& source = *job.source;
    const int width = source.width;
    std::vector<float> sums(6 * static_cast<size_t>(width));
    float* __restrict sumR = sums.data();
    float* __restrict sumG = sumR + width;
    float* __restrict sumB = sumG + width;
    float* __restrict sumW = sumB + width;
    float* __restrict sumV = sumW + width;
    float* __restrict inverse = sumV + width;
    for (int y = firstRow; y < endRow; ++y)
    {
        if (job.cancel && job.cancel->load(std::memory_order_relaxed))
            return;
        std::fill(sums.begin(), sums.begin() + 5 * width, 0.0f);
        // The edge width follows the noise left in each pixel, which every level carries on.
        const float* variance = source.Row(kColourPlanes, y);
        for (int x = 0; x < width; ++x)
            inverse[x] = variance[x] < kCleanSigma * kCleanSigma ? kKeepInverse : job.inverseStrength / variance[x];
        TapRows centre{};
        for (int c = 0; c < kColourPlanes; ++c)
            centre.colour[c] = source.Row(c, y);
        if (job.guide)
            for (int c = 0; c < kGuidePlanes; ++c)
                centre.guide[c] = job.guide->Row(c, y);
        for (int ky = -2; ky <= 2; ++ky)
        {
            for (int kx = -2; kx <= 2; ++kx)
            {
                const float h = kKernel[ky + 2] * kKernel[kx + 2];
                const int ty = y + ky * job.step, offset = kx * job.step;
                TapRows tap{};
                for (int c = 0; c < kColourPlanes; ++c)
                    tap.colour[c] = source.Row(c, ty) + offset;
                tap.variance = source.Row(kColourPlanes, ty) + offset;
                if (job.guide)
                {
                    for (int c = 0; c < kGuidePlanes; ++c)
                        tap.guide[c] = job.guide->Row(c, ty) + offset;
                    AccumulateTap<true>(tap, centre, inverse, h, width, sumR, sumG, sumB, sumW, sumV);
                }
                else
                {
                    AccumulateTap<false>(tap, centre, inverse, h, width, sumR, sumG, sumB, sumW, sumV);
                }
            }
        }
        float* outR = job.target->Row(0, y);
        float* outG = job.target->Row(1, y);
        float* outB = job.target->Row(2, y);
        float* outV = job.target->Row(kColourPlanes, y);
        for (int x = 0; x < width; ++x)
        {
            // The centre tap always weighs 9/64, so the sum of weights is never 0.
            const float inverseSum = 1.0f / sumW[x];
            outR[x] = sumR[x] * inverseSum;
            outG[x] = sumG[x] * inverseSum;
            outB[x] = sumB[x] * inverseSum;
            // The variance of the weighted mean, for the next level's edge width.
            outV[x] = job.carryVariance ? sumV[x] * inverseSum * inverseSum : variance[x];
        }
        job.target->PadRow(y);
    }
}

// Rows in bands, one on the calling thread and the others on workers; bands whose worker could not
// be started are done on the calling thread.
void FilterLevel(const LevelJob& job)
{
    const int height = job.source->height;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const int bands = std::max(1, std::min({static_cast<int>(hardware), kMaxThreads, (height + 15) / 16}));
    std::vector<std::thread> workers;
    int firstUnstarted = bands;
    for (int band = 1; band < bands; ++band)
    {
        try
        {
            workers.emplace_back(FilterRows, std::cref(job), height * band / bands, height * (band + 1) / bands);
        }
        catch (const std::system_error&)
        {
            firstUnstarted = band;
            break;
        }
    }
    FilterRows(job, 0, height / bands);
    if (firstUnstarted < bands)
        FilterRows(job, height * firstUnstarted / bands, height);
    for (std::thread& worker : workers)
        worker.join();
    job.target->PadTopAndBottom();
}

void LoadGuides(Planes& guide, const DenoiseGuides& guides)
{
    const size_t width = static_cast<size_t>(guide.width);
    for (int y = 0; y < guide.height; ++y)
    {
        for (int x = 0; x < guide.width; ++x)
        {
            const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
            float albedo[3] = {0.0f, 0.0f, 0.0f};
            float normal[3] = {0.0f, 0.0f, 0.0f};
            for (int c = 0; c < 3; ++c)
            {
                if (guides.albedo && std::isfinite(guides.albedo[i + static_cast<size_t>(c)]))
                    albedo[c] = guides.albedo[i + static_cast<size_t>(c)];
                if (guides.normal && std::isfinite(guides.normal[i + static_cast<size_t>(c)]))
                    normal[c] = guides.normal[i + static_cast<size_t>(c)];
            }
            // Normals that went through 8 bits are not quite unit; no hit is any short one.
            const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            const bool hit = !guides.normal || length > 0.5f;
            for (int c = 0; c < 3; ++c)
            {
                guide.Row(c, y)[x] = albedo[c];
                guide.Row(3 + c, y)[x] = !guides.normal ? (c == 1 ? 1.0f : 0.0f) : (hit ? normal[c] / length : 0.0f);
            }
            guide.Row(6, y)[x] = hit ? 0.0f : 1.0f;
        }
        guide.PadRow(y);
    }
    guide.PadTopAndBottom();
}

// The colour of the pixels (four floats each) into the image's colour planes.
void LoadColour(Planes& image, const float* pixels)
{
    for (int y = 0; y < image.height; ++y)
    {
        const float* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
        for (int c = 0; c < kColourPlanes; ++c)
        {
            float* row = image.Row(c, y);
            for (int x = 0; x < image.width; ++x)
                row[x] = in[4 * x + c];
        }
        image.PadRow(y);
    }
    image.PadTopAndBottom();
}

// Each pixel's noise variance, the renderer's or else estimated from the image, into the plane
// after its colour; false when no pixel is noisy.
bool LoadVariance(Planes& image, const Planes& guide, const DenoiseGuides& guides)
{
    const int width = image.width;
    const int height = image.height;
    std::vector<float> variance =
        guides.variance ? SmoothVariance(guides.variance, width, height) : EstimateLocalVariance(image);
    if (guides.normal)
    {
        // Where the first rays hit nothing the image is the sky, the same for every sample but
        // for the jitter along the sun's rim: kept as it is, the rim stays as bright as it is.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (guide.Row(6, y)[x] > 0.0f)
                    variance[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 0.0f;
    }
    bool anyNoise = false;
    for (int y = 0; y < height; ++y)
    {
        float* row = image.Row(kColourPlanes, y);
        for (int x = 0; x < width; ++x)
        {
            const float value = variance[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            anyNoise = anyNoise || value >= kCleanSigma * kCleanSigma;
            row[x] = value;
        }
        image.PadRow(y);
    }
    image.PadTopAndBottom();
    return anyNoise;
}

// The image's colour planes as a new image of four floats a pixel, alpha 1; null, logged, when
// out of memory.
float* StoreColour(const Planes& image, size_t pixelCount)
{
    float* result = AllocateImage(pixelCount);
    if (!result)
    {
        LOG_ERROR("Denoise: out of memory for %zu pixels\n", pixelCount);
        return nullptr;
    }
    for (int y = 0; y < image.height; ++y)
    {
        float* out = result + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
        const float* r = image.Row(0, y);
        const float* g = image.Row(1, y);
        const float* b = image.Row(2, y);
        for (int x = 0; x < image.width; ++x)
        {
            out[4 * x + 0] = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = 1.0f;
        }
    }
    return result;
}

float* DenoiseImage(const float* pixels, int width, int height, size_t pixelCount, const DenoiseGuides& guides,
                    const std::atomic<bool>* cancel)
{
    Planes images[2];
    images[0].Allocate(width, height, kColourPlanes + 1);
    images[1].Allocate(width, height, kColourPlanes + 1);
    LoadColour(images[0], pixels);

    Planes guide;
    const bool guided = guides.albedo || guides.normal;
    if (guided)
    {
        guide.Allocate(width, height, kGuidePlanes);
        LoadGuides(guide, guides);
    }

    if (cancel && cancel->load(std::memory_order_relaxed))
        return nullptr;
    if (!LoadVariance(images[0], guide, guides))
        return CopyColour(pixels, pixelCount);

    int current = 0;
    LevelJob job;
    job.guide = guided ? &guide : nullptr;
    // Two pixels that differ only by noise lie 2 x variance apart (squared colour distance).
    const float strength = guides.variance ? kGuidedEdgeStrength : kEdgeStrength;
    job.inverseStrength = 1.0f / (4.0f * strength * 2.0f);
    job.carryVariance = guides.variance != nullptr;
    job.cancel = cancel;
    for (int level = 0; level < kLevels; ++level)
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return nullptr;
        job.source = &images[current];
        job.target = &images[1 - current];
        job.step = 1 << level;
        FilterLevel(job);
        if (cancel && cancel->load(std::memory_order_relaxed))
            return nullptr;
        current = 1 - current;
        if (!job.carryVariance)
            job.inverseStrength *= 4.0f;
    }
    return StoreColour(images[current], pixelCount);
}
} // namespace

float* Denoise(const float* pixels, int width, int height)
{
    return DenoiseGuided(pixels, width, height, DenoiseGuides{});
}

float* DenoiseGuided(const float* pixels, int width, int height, const DenoiseGuides& guides,
                     const std::atomic<bool>* cancel)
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
        return DenoiseImage(pixels, width, height, pixelCount, guides, cancel);
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR("Denoise: out of memory for the working images; returned unfiltered\n");
        return CopyColour(pixels, pixelCount);
    }
}
