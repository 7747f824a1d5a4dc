/*
 * Turns unbounded render settings into a bounded integer layout, then plans the progressive render
 * from it: which tile comes next, how many tiles share a draw, and how a tile is split to fit a
 * time budget. A cursor is reset and then advanced before each tile. A tile is cut into bands, a
 * band gets a piece count, and each piece index yields its blocks. The rest is arithmetic on
 * finished passes, sky values and read-back sizes. No state is kept between calls;
 * AdvanceTileCursor changes only the cursor it is given.
 */
#include "render/render_settings.h"

#include <algorithm>
#include <cmath>
#include <numeric>

bool RenderLayout::operator==(const RenderLayout& o) const
{
    return width == o.width && height == o.height && tilesX == o.tilesX && tilesY == o.tilesY &&
           tileWidth == o.tileWidth && tileHeight == o.tileHeight && sampleCount == o.sampleCount &&
           maxDepth == o.maxDepth;
}

int32_t TruncateInto(float value, int32_t low, int32_t high)
{
    // The negated test also catches NaN. Both limits are tested before the cast, because
    // converting an out-of-range float to an integer is undefined.
    if (!(value >= static_cast<float>(low)))
        return low;
    if (value >= static_cast<float>(high))
        return high;
    // The limits were rounded to floats above, so the clamp is still needed: a low of 16777217
    // becomes 16777216.0f, and a value of 16777216 passes both tests.
    return std::clamp(static_cast<int32_t>(value), low, high);
}

RenderLayout MakeRenderLayout(const RenderSettings& settings, int32_t maxImageSize)
{
    // A limit of 0 or less becomes 1, which keeps low <= high in the calls below.
    const int32_t sizeLimit = std::clamp(maxImageSize, 1, kMaxRenderSize);
    RenderLayout layout;
    layout.width = TruncateInto(settings.resolution.x, 1, sizeLimit);
    layout.height = TruncateInto(settings.resolution.y, 1, sizeLimit);
    // Tiles are bounded by the size already bounded above, so no tile is narrower than one pixel.
    // A width of 1920 in 7 tiles gives 274 each and 276 for the last.
    layout.tilesX = TruncateInto(settings.tiles.x, 1, layout.width);
    layout.tilesY = TruncateInto(settings.tiles.y, 1, layout.height);
    layout.tileWidth = layout.width / layout.tilesX;
    layout.tileHeight = layout.height / layout.tilesY;
    // At least 1 also keeps the divisor in GetTileProgress above zero.
    layout.sampleCount = std::max(settings.sampleCount, 1);
    layout.maxDepth = std::clamp(settings.maxDepth, 0, kMaxRenderDepth);
    return layout;
}

PixelRect GetTileRect(const RenderLayout& layout, int32_t tileX, int32_t tileY)
{
    PixelRect rect;
    rect.x = tileX * layout.tileWidth;
    rect.y = tileY * layout.tileHeight;
    rect.width = tileX == layout.tilesX - 1 ? layout.LastTileWidth() : layout.tileWidth;
    rect.height = tileY == layout.tilesY - 1 ? layout.LastTileHeight() : layout.tileHeight;
    return rect;
}

namespace
{
// NaN fails the first comparison, so it counts as unknown like zero, negatives and infinity.
bool CostKnown(double secondsPerPixel) { return secondsPerPixel > 0.0 && std::isfinite(secondsPerPixel); }
} // namespace

int32_t TraceBandRows(const PixelRect& tile, int32_t top, double secondsPerPixel, double budgetSeconds)
{
    const int32_t left = std::max(tile.height - top, 1);
    // Written as a negation so that a NaN budget also means no budget.
    if (!(budgetSeconds > 0.0))
        return left;
    int32_t blockRows = 1;
    if (CostKnown(secondsPerPixel))
    {
        const int32_t width = std::max(tile.width, 1);
        const int32_t rows = kTraceBandPixels / width;
        // Rounded up to whole blocks: a 1920 wide tile needs 273 rows for kTraceBandPixels, which
        // gives 18 rows of blocks, or 288 pixel rows.
        blockRows = std::max((rows + kTracePieceBlock - 1) / kTracePieceBlock, 1);
        // A band the budget affords whole goes in one piece: fewer, larger draws.
        const double affordable = budgetSeconds / (secondsPerPixel * width * kTracePieceBlock);
        // Capped as a double before the cast, since a tiny cost can make the quotient exceed an
        // integer.
        blockRows = std::max(blockRows, static_cast<int32_t>(std::min(affordable, static_cast<double>(left))));
    }
    return std::min(blockRows * kTracePieceBlock, left);
}

int32_t TracePieceBlocksPerRow(const PixelRect& band)
{
    return (std::max(band.width, 1) + kTracePieceBlock - 1) / kTracePieceBlock;
}

int32_t TracePieceBlocks(const PixelRect& band)
{
    const int32_t rows = (std::max(band.height, 1) + kTracePieceBlock - 1) / kTracePieceBlock;
    return TracePieceBlocksPerRow(band) * rows;
}

int32_t TracePieceCount(const PixelRect& band, double secondsPerPixel, double budgetSeconds)
{
    if (!(budgetSeconds > 0.0))
        return 1;
    const double blocks = static_cast<double>(TracePieceBlocks(band));
    // TraceBandRows gives one row of blocks in this case: 1920 pixels are 120 blocks, hence 8
    // pieces.
    if (!CostKnown(secondsPerPixel))
        return static_cast<int32_t>(std::ceil(blocks / kTraceProbeBlocks));
    const double pixels = static_cast<double>(std::max(band.width, 1)) * static_cast<double>(std::max(band.height, 1));
    // Compared as doubles: a huge estimate must not overflow the integer.
    return static_cast<int32_t>(std::clamp(std::ceil(pixels * secondsPerPixel / budgetSeconds), 1.0, blocks));
}

int32_t DrawTileCount(const RenderLayout& layout, const TileCursor& first, int64_t drawPixels)
{
    // With one sample the first pass already meets the second condition, so the first keeps it
    // from being taken for the final one.
    const bool finalPass = first.sampleCounter > 1.0f && first.sampleCounter >= static_cast<float>(layout.sampleCount);
    if (drawPixels <= 0 || finalPass || first.tileX < 0 || first.tileX >= layout.tilesX)
        return 1;
    const int32_t available = std::min(layout.tilesX - first.tileX, kMaxDrawTiles);
    const double rows = static_cast<double>(GetTileRect(layout, first.tileX, first.tileY).height);
    double pixels = 0.0;
    int32_t count = 0;
    // Tiles of 256 x 256 reach 524288 pixels after 8; starting at column 12 of 16, the row ends
    // after 4.
    while (count < available && pixels < static_cast<double>(drawPixels))
    {
        pixels += static_cast<double>(GetTileRect(layout, first.tileX + count, first.tileY).width) * rows;
        ++count;
    }
    return std::max(count, 1);
}

std::vector<PixelRect> TracePieceRects(const PixelRect& band, int32_t count, int32_t index)
{
    std::vector<PixelRect> rects;
    if (count < 1 || index < 0 || index >= count)
        return rects;
    // The blocks in the pieces' order: the first position of every bin, then the second, and so on,
    // the bins of one position strided over the band so that a run of them is spread over it.
    const int32_t perRow = TracePieceBlocksPerRow(band);
    const int32_t blockRows = TracePieceBlocks(band) / perRow;
    constexpr int32_t side = kRasterBinPixels / kTracePieceBlock;
    const int32_t binsX = (perRow + side - 1) / side;
    const int32_t bins = binsX * ((blockRows + side - 1) / side);
    // A stride coprime to the bin count makes k * stride % bins visit each bin exactly once. For
    // 150 bins it starts at 93 and rises to 97, giving bins 0, 97, 44 and so on.
    int32_t stride = std::max(static_cast<int32_t>(std::lround(bins * 0.618)), 1);
    while (std::gcd(stride, bins) != 1)
        ++stride;
    const int64_t blocks = static_cast<int64_t>(perRow) * blockRows;
    // One piece's end is the next one's start, so no block is lost or doubled: 2160 blocks in 7
    // pieces start 0, 308, 617.
    const int64_t first = blocks * index / count;
    const int64_t last = blocks * (index + 1) / count;
    int64_t position = 0;
    for (int32_t at = 0; at < side * side && position < last; ++at)
        for (int32_t k = 0; k < bins && position < last; ++k)
        {
            const int32_t bin = static_cast<int32_t>(static_cast<int64_t>(k) * stride % bins);
            const int32_t column = bin % binsX * side + at % side;
            const int32_t row = bin / binsX * side + at / side;
            // Bins at the edge may reach past the band. Those places are rejected before
            // position++ is evaluated, so only real blocks are counted against first and last.
            if (column >= perRow || row >= blockRows || position++ < first)
                continue;
            PixelRect rect;
            rect.x = column * kTracePieceBlock;
            rect.y = row * kTracePieceBlock;
            // Blocks at the band's far edges are cut to fit: at width 1925 the last column is 5
            // pixels wide.
            rect.width = std::min(kTracePieceBlock, band.width - rect.x);
            rect.height = std::min(kTracePieceBlock, band.height - rect.y);
            rects.push_back(rect);
        }
    return rects;
}

TileCursor ResetTileCursor(const RenderLayout& layout)
{
    TileCursor cursor;
    cursor.tileX = -1;
    cursor.tileY = layout.tilesY - 1;
    cursor.pingPongIndex = 0;
    cursor.sampleCounter = 1.0f;
    return cursor;
}

void AdvanceTileCursor(TileCursor& cursor, const RenderLayout& layout)
{
    cursor.tileX += 1;
    if (cursor.tileX >= layout.tilesX)
    {
        cursor.tileX = 0;
        cursor.tileY -= 1;
        if (cursor.tileY < 0)
        {
            cursor.tileY = layout.tilesY - 1;
            cursor.sampleCounter += 1.0f;
            cursor.pingPongIndex = 1 - cursor.pingPongIndex;
        }
    }
    // A cursor left from another layout (more rows than this one) restarts its pass at the top.
    if (cursor.tileY >= layout.tilesY)
        cursor.tileY = layout.tilesY - 1;
}

float GetTileProgress(const TileCursor& cursor, const RenderLayout& layout)
{
    const float tilesX = static_cast<float>(layout.tilesX);
    const float tilesY = static_cast<float>(layout.tilesY);
    const float d = tilesX * tilesY;
    // Rows run downwards, so the rows above tileY are the finished ones. The counter starts at 1
    // and adds a full pass: with 4 x 2 tiles, tile (2, 1) in pass 1 gives 0 + 2 + 8 = 10.
    const float done = (tilesY - static_cast<float>(cursor.tileY + 1)) * tilesX + static_cast<float>(cursor.tileX) +
                       cursor.sampleCounter * d;
    return done / (static_cast<float>(layout.sampleCount) * d);
}

float GetDisplayScale(float sampleCounter)
{
    const float completedPasses = sampleCounter - 1.0f;
    // During the first pass nothing is complete and the image shown is black at any scale.
    return completedPasses >= 1.0f ? 1.0f / completedPasses : 1.0f;
}

float ToneMapChannel(float linear)
{
    const float x = std::max(linear, 0.0f);
    // The curve tends to 2.51 / 2.43, slightly above 1, for bright input, hence the upper clamp.
    const float aces = std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
    return aces < 0.0031308f ? aces * 12.92f : 1.055f * std::pow(aces, 1.0f / 2.4f) - 0.055f;
}

std::vector<float> SampleMeanVariance(const float* sums, size_t pixelCount, int32_t samples)
{
    std::vector<float> variance;
    if (samples < 2)
        return variance;
    variance.resize(pixelCount);
    const double n = static_cast<double>(samples);
    for (size_t i = 0; i < pixelCount; ++i)
    {
        const float* p = sums + 4 * i;
        const double mean = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / n;
        const double squares = static_cast<double>(p[3]) - 1.0;
        // Rounding can push the difference slightly below zero, hence the max. Two samples of
        // luminance 1 and 3 have mean 2 and squares 10, so this is 2 and the stored value 3.
        const double sampleVariance = std::max(0.0, (squares - n * mean * mean) / (n - 1.0));
        const float value = static_cast<float>(3.0 * sampleVariance / n);
        variance[i] = std::isfinite(value) ? value : 0.0f;
    }
    return variance;
}

SkyParameters BoundSky(const SkyParameters& sky)
{
    SkyParameters bounded = sky;
    // NaN is tested first because std::clamp would pass it through, as std::max would below.
    bounded.sunRadii = std::isnan(sky.sunRadii) ? kMinSunRadii : std::clamp(sky.sunRadii, kMinSunRadii, kMaxSunRadii);
    bounded.skyHorizonBlend = std::isnan(sky.skyHorizonBlend) ? 0.0f : std::max(sky.skyHorizonBlend, 0.0f);
    return bounded;
}

size_t ReadbackBytes(int32_t width, int32_t height, size_t bytesPerPixel)
{
    // A negative side becomes 0 before the cast, which would otherwise turn it into a huge size.
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * bytesPerPixel;
}
