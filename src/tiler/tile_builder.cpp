#include "tiler/tile_builder.h"

#include "core/log.h"
#include "tiler/builder_steps.h"
#include "tiler/geometry.h"
#include "tiler/line_builder.h"

namespace
{
void AppendLayerPart(TileMesh& mesh, const TilerLayer& layer, int64_t firstIndex, int64_t firstVertex)
{
    if (mesh.indices.Count() <= firstIndex)
        return;
    TileMeshPart part;
    part.material = layer.desc.material;
    part.firstIndex = static_cast<uint32_t>(firstIndex);
    part.endIndex = static_cast<uint32_t>(mesh.indices.Count());
    part.firstVertex = static_cast<uint32_t>(firstVertex);
    part.endVertex = static_cast<uint32_t>(mesh.positions.Count());
    mesh.AppendPart(part);
}

// The feature's own lines and rings are spans into the tile; the terrain's cut pieces are lists.
const TileLine& LineOf(const TileLine& line, TileLine&) { return line; }
const TileLine& LineOf(TilePointSpan span, TileLine& copy)
{
    copy = span.ToLine();
    return copy;
}

// The rings of one polygon as the polygon builder takes them: cut at the tile's flagged edges,
// copied once (a feature's own rings) or not at all (the terrain's pieces, with no edge to cut).
const std::vector<TileLine>& RingsOf(const TilePolygon& polygon, const TileDesc& tile, std::vector<TileLine>& cut)
{
    if (tile.edges == 0)
        return polygon;
    cut = ClipToTileEdges(polygon, tile);
    return cut;
}
const std::vector<TileLine>& RingsOf(const TilePartSpan& polygon, const TileDesc& tile, std::vector<TileLine>& cut)
{
    cut = polygon.ToLines();
    if (tile.edges != 0)
        cut = ClipToTileEdges(cut, tile);
    return cut;
}

// A line or ring of a feature by a line builder, or its points by a point builder.
template <typename Line>
void BuildLineOrPoints(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const Line& line,
                       const TilerHeights& heights, const TilerLayer& layer, TileLine& copy)
{
    if (layer.builderType == EBuilderType::Line)
    {
        TilerBuildLine(mesh, context, tile, LineOf(line, copy), heights, layer);
        return;
    }
    for (const TilePoint& point : line)
        TilerBuildPoint(mesh, context, point, heights, layer);
}

// One polygon by the layer's builder: a TilePolygon or a TilePartSpan of rings.
template <typename Polygon>
void BuildPolygon(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const Polygon& polygon,
                  const TilerHeights& heights, const TilerLayer& layer)
{
    if (layer.builderType == EBuilderType::Polygon)
    {
        std::vector<TileLine> cut;
        const std::vector<TileLine>& rings = RingsOf(polygon, tile, cut);
        TilerBuildWalls(mesh, context, rings, heights, layer);
        TilerBuildRoof(mesh, context, rings, heights);
        return;
    }
    TileLine copy;
    for (const auto& ring : polygon)
        BuildLineOrPoints(mesh, context, tile, ring, heights, layer, copy);
}

void BuildFeature(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileFeatureView& feature,
                  const TilerLayer& layer)
{
    const EBuilderType builder = layer.builderType;
    if (builder != EBuilderType::Line && builder != EBuilderType::Polygon && builder != EBuilderType::Point)
        return;
    // Read once for every piece of the feature, when the builder takes its geometry; what the
    // layer's features share was worked out for the layer.
    auto heights = [&] { return TilerFeatureHeights(context.layerHeights, feature.numericProperties); };

    switch (feature.type)
    {
    case EGeometryType::Points:
        if (builder == EBuilderType::Point)
        {
            const TilerHeights pointHeights = heights();
            for (const TilePoint& point : feature.points)
                TilerBuildPoint(mesh, context, point, pointHeights, layer);
        }
        break;
    case EGeometryType::Lines:
    {
        if (builder == EBuilderType::Polygon)
            break;
        const TilerHeights lineHeights = heights();
        TileLine copy;
        for (TilePointSpan line : feature.lines)
            BuildLineOrPoints(mesh, context, tile, line, lineHeights, layer, copy);
        break;
    }
    case EGeometryType::Polygons:
    {
        const TilerHeights polygonHeights = heights();
        if (context.withTerrain)
        {
            // On terrain every piece must lie in one triangle of the terrain grid to follow it.
            const Heightmap& map = context.terrainTile.heightmap;
            const TilePolygonList pieces = SubdivideToGrid(feature.polygons.ToPolygons(), map.width * map.height,
                                                           glm::vec2(-1.0f), glm::vec2(1.0f));
            for (const TilePolygon& polygon : pieces)
                BuildPolygon(mesh, context, tile, polygon, polygonHeights, layer);
        }
        else
        {
            for (TilePartSpan polygon : feature.polygons)
                BuildPolygon(mesh, context, tile, polygon, polygonHeights, layer);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

TileMesh* TilerBuildTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                         const ParsedTile& parsedTile, const TerrainTile& terrainTile, bool* noFreeMesh)
{
    TileMesh* mesh = pool.Acquire();
    if (noFreeMesh)
        *noFreeMesh = mesh == nullptr;
    if (mesh == nullptr)
    {
        LOG_ERROR("TilerBuildTile: no free mesh for tile %u %u %u\n", tile.x, tile.y, tile.zoom);
        return nullptr;
    }

    TilerBuildContext context(request, parsedTile, terrainTile);
    // Made anew for each layer of the tile, in the same room.
    MatcherKeys keys;
    for (const TilerLayer& layer : request.layers)
    {
        const int64_t firstIndex = mesh->indices.Count();
        const int64_t firstVertex = mesh->positions.Count();
        for (const TileLayer& tileLayer : parsedTile.layers)
        {
            if (tileLayer.name != layer.desc.layerKind)
                continue;
            // The names are looked up once a layer; each feature then compares key indices. A layer
            // whose keys decide the condition false (it lacks a key the condition needs, or every
            // value an Equals asks for) is not walked.
            layer.KeysFor(tileLayer.features.Store(), keys);
            if (keys.decided == 0)
                continue;
            context.layerHeights = TilerLayerHeightsOf(context, layer, TileKey(tileLayer.features.Store(), "height"));
            for (TileFeatureView feature : tileLayer.features)
            {
                if (layer.Matches(feature, keys))
                    BuildFeature(*mesh, context, tile, feature, layer);
            }
        }
        AppendLayerPart(*mesh, layer, firstIndex, firstVertex);
        if (mesh->overflowed)
            break;
    }

    if (mesh->indices.Count() == 0 && !mesh->overflowed)
    {
        pool.Release(mesh);
        return nullptr;
    }
    if (context.withTerrain)
        mesh->ComputeNormals();
    return TilerFinishMesh(pool, mesh, "TilerBuildTile");
}
