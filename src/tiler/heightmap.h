#pragma once

#include "core/memory.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// The two triangles of one grid cell as (u, height in metres, v): the top-left half, then the
// bottom-right half, sharing the diagonal from (c, r + 1) to (c + 1, r).
struct TerrainCell
{
    glm::vec3 vertices[6];
};

// Terrain services send 256 or 260 pixels a side. Larger images are refused from their header: one
// tile of this side already costs about 80 MB once its cells and mesh are built.
constexpr int kHeightmapMaxSide = 512;

// Terrarium elevation in metres; below sea level reads as 0.
float TerrariumToMeters(float r, float g, float b);

// The elevation grid of one terrain tile, row 0 the northern row. Without heights every query
// answers 0 and every write is ignored. Copies are deep; the arrays are MemAlloc blocks.
class Heightmap
{
public:
    Heightmap() = default;
    Heightmap(const Heightmap& other);
    Heightmap(Heightmap&& other) noexcept;
    Heightmap& operator=(const Heightmap& other);
    Heightmap& operator=(Heightmap&& other) noexcept;
    ~Heightmap() = default;

    void Init();
    // Decodes a Terrarium PNG and resamples it to power-of-two sides when it has none. False for
    // bytes without the PNG signature (logged) and for a side below 2 or above kHeightmapMaxSide.
    [[nodiscard]] bool DecodePng(uint64_t key, int tileZoom, const std::vector<uint8_t>& bytes, float scale);
    void Release();

    // Column and row are clamped into the grid.
    float Get(int column, int row) const;
    void Set(int column, int row, float value);
    float SampleBilinear(float u, float v) const;
    float SampleBilinearScaled(float u, float v, float factor) const;
    // Tile-local height; 0 until the terrain mesh has recorded the cells.
    float SampleNearest(float u, float v, float factor) const;
    // Positions outside the grid are ignored.
    void SetCell(int column, int row, const TerrainCell& cell);
    [[nodiscard]] bool Resample(int newWidth, int newHeight);
    [[nodiscard]] bool WriteImage(const char* path) const;

    MemBlock<TerrainCell[]> cells;
    // Tile x in the low 32 bits, y in the high 32 bits.
    uint64_t tileKey = 0;
    int zoom = 0;
    float heightScale = 0.0f;
    MemBlock<float[]> heights;
    int width = 0;
    int height = 0;

private:
    void CopyFrom(const Heightmap& other);
};
