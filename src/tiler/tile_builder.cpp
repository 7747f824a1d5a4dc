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

void BuildFeature(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileFeatureView& feature,
                  const TilerLayer& layer)
{
    const EBuilderType builder = layer.builderType;
    if (builder != EBuilderType::Line && builder != EBuilderType::Polygon && builder != EBuilderType::Point)
        return;
    const TileNumericProperties& properties = feature.numericProperties;

    switch (feature.type)
    {
    case EGeometryType::Points:
        if (builder == EBuilderType::Point)
        {
            for (const TilePoint& point : feature.points)
                TilerBuildPoint(mesh, context, point, properties, layer);
        }
        break;
    case EGeometryType::Lines:
        for (TilePointSpan line : feature.lines)
        {
            if (builder == EBuilderType::Line)
            {
                TilerBuildLine(mesh, context, tile, line.ToLine(), properties, layer);
            }
            else if (builder == EBuilderType::Point)
            {
                for (const TilePoint& point : line)
                    TilerBuildPoint(mesh, context, point, properties, layer);
            }
        }
        break;
    case EGeometryType::Polygons:
    {
        // On terrain every piece must lie in one triangle of the terrain grid to follow it.
        TilePolygonList polygons = feature.polygons.ToPolygons();
        if (context.withTerrain)
        {
            const Heightmap& map = context.terrainTile.heightmap;
            polygons = SubdivideToGrid(polygons, map.width * map.height, glm::vec2(-1.0f), glm::vec2(1.0f));
        }
        for (const TilePolygon& polygon : polygons)
        {
            if (builder == EBuilderType::Polygon)
            {
                std::vector<TileLine> rings = ClipToTileEdges(polygon, tile);
                TilerBuildWalls(mesh, context, rings, properties, layer);
                TilerBuildRoof(mesh, context, rings, properties, layer);
                continue;
            }
            for (const TileLine& ring : polygon)
            {
                if (builder == EBuilderType::Line)
                {
                    TilerBuildLine(mesh, context, tile, ring, properties, layer);
                }
                else
                {
                    for (const TilePoint& point : ring)
                        TilerBuildPoint(mesh, context, point, properties, layer);
                }
            }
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
    for (const TilerLayer& layer : request.layers)
    {
        const int64_t firstIndex = mesh->indices.Count();
        const int64_t firstVertex = mesh->positions.Count();
        for (const TileLayer& tileLayer : parsedTile.layers)
        {
            if (tileLayer.name != layer.desc.layerKind)
                continue;
            // The names are looked up once a layer; each feature then compares key indices.
            const MatcherKeys keys = layer.KeysFor(tileLayer.features.Store());
            context.heightKey = TileKey(tileLayer.features.Store(), "height");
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
