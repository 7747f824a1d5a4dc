#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// Render settings reach the renderer from scene files as well as from the settings window, so
// every value is bounded here, where it is used, before it sizes an image or drives a loop.
constexpr int32_t kMaxRenderSize = 8192;
constexpr int32_t kMaxRenderDepth = 16;
// Below this size (degrees) the sun's cone terms overflow 32-bit floats.
constexpr float kMinSunRadii = 0.1f;
constexpr float kMaxSunRadii = 180.0f;

// What the renderer is asked for, as a scene file or the settings window gives it: unbounded
// (MakeRenderLayout bounds it), the sizes in floats as they are edited.
struct RenderSettings
{
    glm::vec2 resolution{1.0f, 1.0f};
    glm::vec2 tiles{1.0f, 1.0f};
    int32_t sampleCount = 1;
    int32_t maxDepth = 0;
};

// The image and its tiles in whole pixels. Every tile is tileWidth x tileHeight except those of
// the last column and row, which also take the remainder of the division.
struct RenderLayout
{
    int32_t width = 1;
    int32_t height = 1;
    int32_t tilesX = 1;
    int32_t tilesY = 1;
    int32_t tileWidth = 1;
    int32_t tileHeight = 1;
    int32_t sampleCount = 1;
    int32_t maxDepth = 0;

    int32_t LastTileWidth() const { return width - (tilesX - 1) * tileWidth; }
    int32_t LastTileHeight() const { return height - (tilesY - 1) * tileHeight; }
    bool operator==(const RenderLayout& o) const;
};

struct PixelRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A float truncated towards zero into [low, high]; NaN gives low.
int32_t TruncateInto(float value, int32_t low, int32_t high);

// maxImageSize is the GL limit on texture and viewport sizes (QueryMaxImageSize of the GL part); the
// resolution stays within it and within [1, kMaxRenderSize], the tiles within [1, resolution],
// the sample count at least 1 and the depth within [0, kMaxRenderDepth].
RenderLayout MakeRenderLayout(const RenderSettings& settings, int32_t maxImageSize);

// Pixels of tile (tileX, tileY), rows counted from the bottom.
PixelRect GetTileRect(const RenderLayout& layout, int32_t tileX, int32_t tileY);

// Where the progressive render stands: the tile rendered last, the ping-pong texture written in
// this pass and the number of this pass (1 in the first).
struct TileCursor
{
    int32_t tileX = -1;
    int32_t tileY = 0;
    int32_t pingPongIndex = 0;
    float sampleCounter = 1.0f;
};

// Before the first tile: the top row, one column left of the first.
TileCursor ResetTileCursor(const RenderLayout& layout);
// To the next tile: rows from the top down, each from left to right; the pass number and the
// ping-pong texture change just before the first tile of a new pass.
void AdvanceTileCursor(TileCursor& cursor, const RenderLayout& layout);
// Fraction of the work done; 1 or more when the last complete pass is the final image.
float GetTileProgress(const TileCursor& cursor, const RenderLayout& layout);

// A tile may be traced over several calls, in pieces, so that one call fits a time budget
// however large the tile is. The tile is cut into bands of whole rows of blocks
// (kTracePieceBlock pixels a side), each at least kTraceBandPixels large where the tile is (the
// window's tiles are one band each: a piece spread over more bins leaves the threads less to wait
// for at its end), and each band into pieces. A software rasteriser's thread takes a whole bin
// (kRasterBinPixels a side) of a draw at a time, so the blocks are put in an order where each run of them lies in
// distinct bins strided over the band: the first block of every bin, then the second, and so on;
// piece i of n takes the i-th n-th of that order. A piece thus spreads over its whole band (sky and
// buildings alike), keeps as many threads busy as it has blocks, up to the band's bins, and costs
// about as much as the others; every pixel is traced exactly once. While the cost is unknown, the band is one row of
// blocks in pieces of at most kTraceProbeBlocks blocks: the first measures the cost for the rest,
// spread over the whole draw like any piece, so that it is short and every bin is busy.
constexpr int32_t kTracePieceBlock = 16;
constexpr int32_t kRasterBinPixels = 64;
constexpr int32_t kTraceBandPixels = 1 << 19;
constexpr int32_t kTraceProbeBlocks = 16;

// Rows of the tile's band that starts at row `top` (the last band takes what is left): as many
// whole rows of blocks as the budget affords at the measured cost, and at least kTraceBandPixels;
// the whole tile without a budget (0 or less).
int32_t TraceBandRows(const PixelRect& tile, int32_t top, double secondsPerPixel, double budgetSeconds);
// Blocks in one row of the band, and in the whole band.
int32_t TracePieceBlocksPerRow(const PixelRect& band);
int32_t TracePieceBlocks(const PixelRect& band);
// Pieces for the band: enough that each costs at most budgetSeconds at the measured
// secondsPerPixel, at least 1 and at most one block each. A budget of 0 or less traces the band
// whole; an unknown cost (0, negative or not finite) gives at most kTraceProbeBlocks blocks a
// piece.
int32_t TracePieceCount(const PixelRect& band, double secondsPerPixel, double budgetSeconds);
// The blocks of piece `index` of `count`, in pixels of the band (its corner at 0, 0).
std::vector<PixelRect> TracePieceRects(const PixelRect& band, int32_t count, int32_t index);

// One draw may also take several whole tiles of a row: a draw as small as a tile leaves most of
// the rasteriser's threads idle (each takes whole bins of the image). The tiles keep their order
// and their own random vectors, so the image is the same however the tiles are grouped.
// kMaxDrawTiles bounds the per-tile values a draw carries; kDrawPixels is what a draw should
// cover at least for every thread to have bins enough to share the work out evenly.
constexpr int32_t kMaxDrawTiles = 32;
constexpr int64_t kDrawPixels = 1 << 19;

// Tiles of the row in one draw, from `first` (the cursor on the draw's first tile) on: enough to
// cover drawPixels, within the row and kMaxDrawTiles. A budget (above 0) does not shorten the
// draw, which is traced in pieces spread over all its tiles instead, so that each piece keeps
// every thread busy, the piece that measures an unknown cost too. Always at least 1; exactly 1
// with drawPixels at 0 or less, and for the pass that starts once the samples are done, whose
// first tile only ends the render.
int32_t DrawTileCount(const RenderLayout& layout, const TileCursor& first, int64_t drawPixels);

// The factor that turns the sums of the completed passes (all passes before the current one)
// into their mean: the one brightness scale of everything shown, denoised and exported.
float GetDisplayScale(float sampleCounter);

// The display's tone curve for one linear channel value: ACES filmic, then the sRGB transfer
// function, as the tone-map program applies it.
float ToneMapChannel(float linear);

// How noisy the mean of each pixel is, from the accumulated sums of `samples` samples (four
// floats a pixel: the r, g, b sums and 1 plus the sum of the squared sample luminances): the
// variance of the mean's luminance, counted once for each of r, g and b, as the denoiser takes
// it. Empty with fewer than two samples, which give no estimate.
std::vector<float> SampleMeanVariance(const float* sums, size_t pixelCount, int32_t samples);

// The sky and sun as the shader may use them: a sun of at least kMinSunRadii and at most
// kMaxSunRadii degrees and a horizon blend of at least 0.
struct SkyParameters
{
    glm::vec3 skyColor0{0.0f};
    glm::vec3 skyColor1{0.0f};
    glm::vec3 sunColor{0.0f};
    float skyIntensity = 0.0f;
    float skyHorizonBlend = 0.0f;
    float sunIntensity = 0.0f;
    float sunAltitude = 0.0f;
    float sunAzimuth = 0.0f;
    float sunRadii = kMinSunRadii;
};
SkyParameters BoundSky(const SkyParameters& sky);

// Bytes of a width x height read-back with that many bytes per pixel, in size_t.
size_t ReadbackBytes(int32_t width, int32_t height, size_t bytesPerPixel);
