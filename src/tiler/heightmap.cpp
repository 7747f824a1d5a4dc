/*
 * Turns a PNG of encoded elevations into a grid of metres and answers height queries on it.
 * DecodePng fills heights, width and height together and ends with power-of-two sides; the Get,
 * Set and Sample methods then work on that grid. SetCell allocates the cell records on first use,
 * and SampleNearest answers 0 until they exist. Code that replaces the grid must drop the cells
 * and update both sizes with it, as Resample does, since samples and cells are indexed as row *
 * width + column.
 */
#include "tiler/heightmap.h"

#include "core/log.h"
#include "core/memory.h"
#include "core/numeric.h"
#include "core/png_decode.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
// The cell records are the largest block a height map holds; a grid whose records would not fit a
// signed 32-bit byte count is refused before anything is allocated.
bool GridFits(int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    int64_t bytes = static_cast<int64_t>(width) * height * static_cast<int64_t>(sizeof(TerrainCell));
    return bytes <= std::numeric_limits<int32_t>::max();
}

int64_t GridCount(int width, int height) { return static_cast<int64_t>(width) * height; }

// The narrowing holds only for a grid that GridFits has accepted and an element no larger than
// TerrainCell.
int32_t GridBytes(int width, int height, size_t elementSize)
{
    return static_cast<int32_t>(GridCount(width, height) * static_cast<int64_t>(elementSize));
}

float ClampUnit(float value)
{
    // Written as a negation so that NaN also becomes 0; otherwise it would reach the conversion to
    // an index.
    if (!(value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// The count must be at least 1: with 0 the upper limit would be -1.
int ClampIndex(int value, int count) { return value < 0 ? 0 : (value >= count ? count - 1 : value); }

// Terrain services send PNG only; nothing else reaches the decoder, which would take any format
// it knows (and its JPEG reader is not safe on hostile bytes).
bool HasPngSignature(const std::vector<uint8_t>& bytes)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= sizeof(signature) && std::equal(signature, signature + sizeof(signature), bytes.begin());
}
} // namespace

float TerrariumToMeters(float r, float g, float b)
{
    // Red 128, green 100 and blue 128 give 32768 + 100 + 0.5 - 32768 = 100.5 metres. With
    // byte-valued channels the sum needs at most 24 significant bits, so a float holds it exactly.
    float e = r * 256.0f + g + b * (1.0f / 256.0f) - 32768.0f;
    return e < 0.0f ? 0.0f : e;
}

Heightmap::Heightmap(const Heightmap& other) { CopyFrom(other); }

Heightmap::Heightmap(Heightmap&& other) noexcept { *this = std::move(other); }

Heightmap& Heightmap::operator=(const Heightmap& other)
{
    if (this != &other)
    {
        Release();
        CopyFrom(other);
    }
    return *this;
}

Heightmap& Heightmap::operator=(Heightmap&& other) noexcept
{
    if (this == &other)
        return *this;
    cells = std::move(other.cells);
    tileKey = other.tileKey;
    zoom = other.zoom;
    heightScale = other.heightScale;
    heights = std::move(other.heights);
    width = other.width;
    height = other.height;
    // The source gives up its arrays, so its sizes and scale are cleared with them; its key and
    // zoom stay.
    other.width = 0;
    other.height = 0;
    other.heightScale = 0.0f;
    return *this;
}

void Heightmap::CopyFrom(const Heightmap& other)
{
    tileKey = other.tileKey;
    zoom = other.zoom;
    heightScale = other.heightScale;
    width = other.width;
    height = other.height;
    cells.reset();
    heights.reset();
    if (!other.heights || !GridFits(width, height))
        return;
    // Cells are copied only once heights are in place, so a copy never has cells without a grid.
    // If the heights cannot be allocated the sizes remain set, which is why the queries test
    // heights and not width.
    heights = MemNewArray<float>(GridCount(width, height));
    if (heights)
        MemCopy(other.heights.get(), heights.get(), GridBytes(width, height, sizeof(float)));
    if (heights && other.cells)
    {
        cells = MemNewArray<TerrainCell>(GridCount(width, height));
        if (cells)
            MemCopy(other.cells.get(), cells.get(), GridBytes(width, height, sizeof(TerrainCell)));
    }
}

void Heightmap::Init()
{
    Release();
    tileKey = 0;
    zoom = 0;
}

void Heightmap::Release()
{
    cells.reset();
    heights.reset();
    width = 0;
    height = 0;
    heightScale = 0.0f;
}

bool Heightmap::DecodePng(uint64_t key, int tileZoom, const std::vector<uint8_t>& bytes, float scale)
{
    Release();
    // Key and zoom are set before any check, so they name the tile even when decoding fails.
    tileKey = key;
    zoom = tileZoom;
    heightScale = scale;

    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    if (!HasPngSignature(bytes))
    {
        LOG_ERROR("Terrain image refused: not a PNG\n");
        return false;
    }
    // The header alone tells the size: refuse degenerate and oversized images before decoding.
    int imageWidth = 0;
    int imageHeight = 0;
    if (!ReadPngSize(bytes.data(), bytes.size(), imageWidth, imageHeight))
        return false;
    if (imageWidth > kHeightmapMaxSide || imageHeight > kHeightmapMaxSide)
    {
        LOG_ERROR("Terrain image of %d x %d pixels refused: more than %d a side\n", imageWidth, imageHeight,
                  kHeightmapMaxSide);
        return false;
    }
    if (imageWidth < 2 || imageHeight < 2 || !GridFits(imageWidth, imageHeight))
        return false;

    const size_t count = static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight);
    MemBlock<uint8_t[]> rgb = MemNewArray<uint8_t>(static_cast<int64_t>(count * 3));
    // The leading :: picks the global decoder; inside this class the plain name means this method.
    // Three channels are requested, matching the count * 3 bytes allocated.
    if (!rgb || !::DecodePng(bytes.data(), bytes.size(), imageWidth, imageHeight, 3, false, rgb.get()))
        return false;
    heights = MemNewArray<float>(GridCount(imageWidth, imageHeight));
    if (!heights)
        return false;
    // Resample reads the grid through SampleBilinear, so the sizes must be in place before it is
    // called.
    width = imageWidth;
    height = imageHeight;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* pixel = rgb.get() + i * 3;
        heights[i] = TerrariumToMeters(pixel[0], pixel[1], pixel[2]);
    }

    if (IsPowerOfTwo(width) && IsPowerOfTwo(height))
        return true;
    // Both sides step down, also one that already is a power of two.
    if (!Resample(PowerOfTwoBelow(width), PowerOfTwoBelow(height)))
    {
        Release();
        return false;
    }
    return true;
}

float Heightmap::Get(int column, int row) const
{
    if (!heights)
        return 0.0f;
    return heights[ClampIndex(row, height) * width + ClampIndex(column, width)];
}

void Heightmap::Set(int column, int row, float value)
{
    if (!heights)
        return;
    heights[ClampIndex(row, height) * width + ClampIndex(column, width)] = value;
}

float Heightmap::SampleBilinear(float u, float v) const
{
    if (!heights)
        return 0.0f;
    u = ClampUnit(u);
    v = ClampUnit(v);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    float px = (w - 1.0f) * u;
    float fx = px - std::floor(px);
    float py = (h - 1.0f) * v;
    float fy = py - std::floor(py);

    int c0 = ClampIndex(static_cast<int>((u - 0.5f / w) * w), width);
    // On the last column or row the second sample is the first one again, so nothing is read past
    // the grid.
    int c1 = std::min(c0 + 1, width - 1);
    int r0 = ClampIndex(static_cast<int>((v - 0.5f / h) * h), height);
    int r1 = std::min(r0 + 1, height - 1);

    auto at = [this](int row, int column) { return heights[row * width + column]; };
    // The four weights add up to 1, so apart from rounding the result stays between the lowest and
    // highest of the four samples.
    return (1.0f - fx) * (1.0f - fy) * at(r0, c0) + fx * (1.0f - fy) * at(r0, c1) + (1.0f - fx) * fy * at(r1, c0) +
           fx * fy * at(r1, c1);
}

float Heightmap::SampleBilinearScaled(float u, float v, float factor) const
{
    return SampleBilinear(u, v) * factor * heightScale;
}

float Heightmap::SampleNearest(float u, float v, float factor) const
{
    // The cells only gate the answer; the height itself comes from the grid.
    if (!heights || !cells)
        return 0.0f;
    u = ClampUnit(u);
    v = ClampUnit(v);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The offsets cancel out and leave v * h, rounded: with 256 rows, v = 0.5 gives row 128, and v
    // = 1 gives 256, which is clamped to 255.
    int row = ClampIndex(static_cast<int>(std::round((0.5f / h + v) * h + 0.5f - 1.0f)), height);
    int column = ClampIndex(static_cast<int>(std::round((0.5f / w + u) * w + 0.5f - 1.0f)), width);
    return factor * heights[row * width + column] * heightScale;
}

void Heightmap::SetCell(int column, int row, const TerrainCell& cell)
{
    // Ignored, not clamped as in Set: clamping would overwrite a border cell with another cell's
    // triangles.
    if (!heights || column < 0 || column >= width || row < 0 || row >= height)
        return;
    if (!cells)
    {
        // If this allocation fails the cell is dropped, and the next call tries again.
        cells = MemNewArray<TerrainCell>(GridCount(width, height));
        if (!cells)
            return;
    }
    cells[column + row * width] = cell;
}

bool Heightmap::Resample(int newWidth, int newHeight)
{
    if (!heights || !GridFits(newWidth, newHeight))
        return false;
    // Built in a separate block because SampleBilinear still reads the old heights and sizes; a
    // failed allocation leaves the old grid usable.
    MemBlock<float[]> resampled = MemNewArray<float>(GridCount(newWidth, newHeight));
    if (!resampled)
        return false;
    // Divided by the old sizes: the new grid starts at the top-left sample and steps through the
    // old one at (old size - 1) / old size samples per output sample.
    const float oldWidth = static_cast<float>(width);
    const float oldHeight = static_cast<float>(height);
    for (int i = 0; i < newHeight; ++i)
        for (int j = 0; j < newWidth; ++j)
            resampled[i * newWidth + j] =
                SampleBilinear(static_cast<float>(j) / oldWidth, static_cast<float>(i) / oldHeight);

    heights = std::move(resampled);
    // Cell records describe the old grid.
    cells.reset();
    width = newWidth;
    height = newHeight;
    return true;
}

bool Heightmap::WriteImage(const char* path) const
{
    if (!heights || !path)
        return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    float lowest = heights[0];
    float highest = heights[0];
    for (size_t i = 1; i < count; ++i)
    {
        lowest = std::min(lowest, heights[i]);
        highest = std::max(highest, heights[i]);
    }
    const float range = highest - lowest;

    MemBlock<uint8_t[]> pixels = MemNewArray<uint8_t>(GridCount(width, height) * 4);
    if (!pixels)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        // Stretches the grid's own range over 0 to 255: between 100 and 300 metres, 150 becomes
        // 63.75 and is stored as 63. A flat grid has no range to divide by and comes out black.
        // heightScale plays no part.
        float level = range > 0.0f ? (heights[i] - lowest) / range * 255.0f : 0.0f;
        uint8_t grey = static_cast<uint8_t>(std::clamp(level, 0.0f, 255.0f));
        pixels[i * 4 + 0] = grey;
        pixels[i * 4 + 1] = grey;
        pixels[i * 4 + 2] = grey;
        pixels[i * 4 + 3] = 255;
    }
    return stbi_write_png(path, width, height, 4, pixels.get(), width * 4) != 0;
}
