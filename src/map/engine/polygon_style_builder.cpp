/*
 * Packs a tile's polygons into vertex and index lists and compiles them into one mesh. setup
 * stores the tile's scale and empties the lists; addPolygon reads the draw rule, lets the polygon
 * builder emit walls and top through a callback into the vertex list, and appends the indices with
 * a pair of counts; build compiles and empties the lists. mark and dropSinceMark take back what
 * was added in between.
 */
#include "map/engine/polygon_style_builder.h"

#include "map/engine/draw_rule.h"
#include "map/engine/mesh.h"
#include "map/engine/style.h"
#include "map/engine/tile.h"

#include <cmath>
#include <limits>

namespace MapEngine
{

namespace
{
// Float to integer of a packed field: out-of-range values stop at the field's limits, NaN is 0.
template <typename I>
I clampToInt(float value)
{
    // Tested first because NaN fails both comparisons below and casting it to an integer is
    // undefined.
    if (std::isnan(value))
        return 0;
    const float low = float(std::numeric_limits<I>::min());
    const float high = float(std::numeric_limits<I>::max());
    if (value <= low)
        return std::numeric_limits<I>::min();
    if (value >= high)
        return std::numeric_limits<I>::max();
    return I(value);
}

template <typename T>
constexpr bool hasTexcoord()
{
    return std::is_same<T, PolygonVertex>::value;
}
} // namespace

uint32_t colorWithAlpha(uint32_t color, float alpha)
{
    // An alpha of 0.5 gives 127.5, cut to 127 (0x7F), so 0xFFFFFFFF becomes 0x7FFFFFFF.
    const auto byte = uint32_t(clampToInt<uint8_t>(255.0f * alpha));
    return (color & 0x00FFFFFFu) | (byte << 24);
}

template <typename T>
PolygonStyleBuilder<T>::PolygonStyleBuilder(const Style& style)
    : StyleBuilder(style),
      polygonBuilder(PolygonBuilder::AddVertex([](const glm::vec3&, const glm::vec3&, const glm::vec2&) {}), true,
                     style.hasTexcoords())
{
}

template <typename T>
T PolygonStyleBuilder<T>::packVertex(const glm::vec3& position, const glm::vec3& normal, const glm::vec2& uv,
                                     uint32_t order, uint32_t color)
{
    T vertex{};
    for (int i = 0; i < 3; ++i)
    {
        // The field reaches just short of 4 tile units: 4.0 scales to 32768 and is stored as
        // 32767.
        vertex.position[i] = clampToInt<int16_t>(roundf(8192.0f * position[i]));
        vertex.normal[i] = clampToInt<int8_t>(127.0f * normal[i]);
    }
    // The order shares the signed 16-bit position array, so larger values stop at 32767 instead of
    // turning negative.
    vertex.position[3] = int16_t(order > 32767u ? 32767u : order);
    vertex.normal[3] = 0;
    // Lowest byte first: 0x80112233 is stored as 0x33, 0x22, 0x11, 0x80, which puts alpha in the
    // fourth component.
    for (int i = 0; i < 4; ++i)
        vertex.color[i] = uint8_t((color >> (8 * i)) & 0xFFu);
    // Decided at compile time, because PolygonVertexNoUVs has no texcoord member for this branch
    // to name.
    if constexpr (hasTexcoord<T>())
    {
        vertex.texcoord[0] = clampToInt<uint16_t>(65535.0f * uv.x);
        vertex.texcoord[1] = clampToInt<uint16_t>(65535.0f * uv.y);
    }
    else
    {
        (void)uv;
    }
    return vertex;
}

template <typename T>
void PolygonStyleBuilder<T>::setup(const Tile& tile)
{
    // With a scale of 2000, a height of 100 metres becomes 0.05 tile units, packed as 410.
    tileUnitsPerMeter = float(1.0 / tile.scale);
    clearLists();
}

template <typename T>
bool PolygonStyleBuilder<T>::addPolygon(const Polygon& polygon, const Properties& properties, const DrawRule& rule)
{
    uint32_t color = 0xFFFFFFFFu;
    glm::vec2 extrude(0.0f);
    uint32_t order = 0;
    bool tileEdges = false;

    // A value of another type leaves the default above: opaque white, flat, order 0, no walls on
    // tile edges. Colour is read before alpha, which overwrites its highest byte.
    const DrawParam::Value& colorValue = rule.findParameter(DrawParamKey::color).value;
    if (colorValue.is<uint32_t>())
        color = colorValue.get_unchecked<uint32_t>();
    const DrawParam::Value& alphaValue = rule.findParameter(DrawParamKey::alpha).value;
    if (alphaValue.is<float>())
        color = colorWithAlpha(color, alphaValue.get_unchecked<float>());
    const DrawParam::Value& extrudeValue = rule.findParameter(DrawParamKey::extrude).value;
    if (extrudeValue.is<glm::vec2>())
        extrude = extrudeValue.get_unchecked<glm::vec2>();
    const DrawParam::Value& orderValue = rule.findParameter(DrawParamKey::order).value;
    if (orderValue.is<uint32_t>())
        order = orderValue.get_unchecked<uint32_t>();
    const DrawParam::Value& edgesValue = rule.findParameter(DrawParamKey::tile_edges).value;
    if (edgesValue.is<bool>())
        tileEdges = edgesValue.get_unchecked<bool>();

    const float minHeight = minExtrusionHeight(extrude, properties) * tileUnitsPerMeter;
    const float height = maxExtrusionHeight(extrude, properties) * tileUnitsPerMeter;

    polygonBuilder.keepTileEdges = tileEdges;
    polygonBuilder.addVertex = [this, order, color](const glm::vec3& position, const glm::vec3& normal,
                                                    const glm::vec2& uv) {
        vertices.push_back(packVertex(position, normal, uv, order, color));
    };

    // NaN heights compare unequal too: their walls are built like any other.
    if (minHeight != height)
        buildPolygonWalls(polygon, polygonBuilder, minHeight, height);
    buildPolygonTop(polygon, polygonBuilder, height);

    // Indices are not rebased: each polygon counts from 0, and the pairs of counts tell the
    // polygons apart. A flat square adds 6 indices and the pair (6, 4); a polygon that emitted
    // nothing still adds (0, 0). The reset below gives the next polygon the full 16-bit range.
    indices.insert(indices.end(), polygonBuilder.indices.begin(), polygonBuilder.indices.end());
    vertexOffsets.emplace_back(uint32_t(polygonBuilder.indices.size()), uint32_t(polygonBuilder.numVertices));
    polygonBuilder.numVertices = 0;
    polygonBuilder.indices.clear();
    return true;
}

template <typename T>
std::unique_ptr<StyledMesh> PolygonStyleBuilder<T>::build()
{
    // Stays null when there are no vertices or compile fails; the lists are emptied either way.
    std::unique_ptr<Mesh<T>> mesh;
    // A style that was never built has no layout to pack for.
    if (!vertices.empty() && style().getVertexLayout())
    {
        mesh = std::make_unique<Mesh<T>>(style().getVertexLayout(), style().getDrawMode(), GL_STATIC_DRAW);
        if (!mesh->compile(vertices, indices, vertexOffsets))
            mesh.reset();
    }
    clearLists();
    return mesh;
}

template <typename T>
void PolygonStyleBuilder<T>::clearLists()
{
    indices.clear();
    vertices.clear();
    vertexOffsets.clear();
    // Has to follow the clearing, since the mark records the current sizes.
    mark();
}

template <typename T>
void PolygonStyleBuilder<T>::mark()
{
    markedIndices = indices.size();
    markedVertices = vertices.size();
    markedOffsets = vertexOffsets.size();
}

template <typename T>
void PolygonStyleBuilder<T>::dropSinceMark()
{
    // The three lists are cut together so that the pairs still describe the indices and vertices
    // left. Comparing first means resize can only shrink a list, never pad it.
    if (indices.size() > markedIndices)
        indices.resize(markedIndices);
    if (vertices.size() > markedVertices)
        vertices.resize(markedVertices);
    if (vertexOffsets.size() > markedOffsets)
        vertexOffsets.resize(markedOffsets);
    polygonBuilder.indices.clear();
    polygonBuilder.numVertices = 0;
}

// The member templates are defined here and the header declares these two extern, so another
// vertex type needs a line in both places.
template class PolygonStyleBuilder<PolygonVertex>;
template class PolygonStyleBuilder<PolygonVertexNoUVs>;

} // namespace MapEngine
