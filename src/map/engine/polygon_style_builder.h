#pragma once

#include "map/engine/polygon_builder.h"
#include "map/engine/polygon_vertex.h"
#include "map/engine/style_builder.h"
#include "map/engine/vertex_arrays.h"

#include <cstdint>
#include <vector>

namespace MapEngine
{

// Packs the walls and top faces of a tile's polygons into T vertices and 16-bit indices, one
// (index count, vertex count) pair per polygon. Conversions into the packed integers are clamped
// to their ranges (NaN gives 0). The lists keep their capacity from tile to tile.
template <typename T>
class PolygonStyleBuilder final : public StyleBuilder
{
public:
    explicit PolygonStyleBuilder(const Style& style);

    void setup(const Tile& tile) override;
    bool addPolygon(const Polygon& polygon, const Properties& properties, const DrawRule& rule) override;
    std::unique_ptr<StyledMesh> build() override;
    void mark() override;
    void dropSinceMark() override;

    const std::vector<T>& getVertices() const { return vertices; }
    const std::vector<uint16_t>& getIndices() const { return indices; }
    const std::vector<MeshBatch>& getVertexOffsets() const { return vertexOffsets; }
    float getTileUnitsPerMeter() const { return tileUnitsPerMeter; }

    // One packed vertex: positions x 8192 rounded, normals x 127 truncated, uvs x 65535 truncated.
    static T packVertex(const glm::vec3& position, const glm::vec3& normal, const glm::vec2& uv, uint32_t order,
                        uint32_t color);

private:
    // Empties the lists (keeping their capacity) and moves the mark to their start.
    void clearLists();

    PolygonBuilder polygonBuilder;
    std::vector<uint16_t> indices;
    std::vector<T> vertices;
    std::vector<MeshBatch> vertexOffsets;
    float tileUnitsPerMeter = 1.0f;
    size_t markedIndices = 0;
    size_t markedVertices = 0;
    size_t markedOffsets = 0;
};

extern template class PolygonStyleBuilder<PolygonVertex>;
extern template class PolygonStyleBuilder<PolygonVertexNoUVs>;

// (int)(255 * alpha) into the colour's highest byte, clamped to 0..255 (NaN gives 0).
uint32_t colorWithAlpha(uint32_t color, float alpha);

} // namespace MapEngine
