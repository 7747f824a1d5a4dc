#pragma once

#include "scene/tiler_layer.h"
#include "scene/tiler_state.h"
#include "tile/tile_feature.h"
#include "tiler/builder_steps.h"
#include "tiler/tile_parser.h"
#include "tiler/tiler_mesh.h"
#include "tiler/triangulator.h"

#include <glm/vec3.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// The context of one tile's build and the builders of a feature's walls, roof and marker, which
// the tile builder and the line builder share.

using TileNumericProperties = TileNumberProperties;

// The point marker: a flat-shaded icosahedron, one vertex per triangle corner.
struct Icosphere
{
    std::vector<uint32_t> indices;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;

    void Build();
    Icosphere Flatten() const;
    void Scale(float sx, float sy, float sz);
    void Translate(float dx, float dy, float dz);
    // A triangle without area adds nothing; a vertex left without direction points up.
    void ComputeNormals();
    void Release();
};

struct TilerHeights
{
    // Tile-local units.
    float height = 0.0f;
    float base = 0.0f;
    // Last, so that the two floats come back in one register and the flag in another.
    bool extrude = false;
};

// What the heights of one layer's features share, worked out once a layer: its options bounded,
// its depth offset and the key. A copy of the options: a change to the layer's description counts
// from the next TilerLayerHeightsOf on.
struct TilerLayerHeights
{
    TileKey key{"height"};
    float scale = 0.0f;
    float minHeight = 0.0f;
    // Above 0, every feature's height.
    float fixedHeight = 0.0f;
    float extraHeight = 0.0f;
    float depth = 0.0f;
    float base = 0.0f;
};

// A feature's heights from what its layer's share: what TilerFeatureHeights gives. Inline, as the
// tiler reads each extruded feature's.
inline TilerHeights TilerFeatureHeights(const TilerLayerHeights& layer, const TileNumericProperties& properties)
{
    float h = layer.minHeight;
    if (layer.fixedHeight > 0.0f)
    {
        h = layer.fixedHeight;
    }
    else
    {
        double height = 0.0;
        // A height the tile got wrong (or one beyond single precision) counts as no height.
        if (properties.Find(layer.key, height) && std::fabs(height) <= static_cast<double>(FLT_MAX))
            h = TilerBounded(height, kTilerMaxMetres);
    }
    const float extended = h + layer.extraHeight;
    TilerHeights heights;
    heights.height = layer.scale * extended + layer.depth;
    heights.base = layer.base;
    heights.extrude = extended > 0.0f;
    return heights;
}

// What every builder of one TilerBuildTile call reads. The request is the TilerState part of a
// tiling request: its run-time layers and its scene copy.
struct TilerBuildContext
{
    TilerBuildContext(const TilerState& request, const ParsedTile& parsedTile, const TerrainTile& terrainTile);

    const TilerState& request;
    const ParsedTile& parsedTile;
    const TerrainTile& terrainTile;
    // Tile-local units per metre of the parsed tile.
    float scale = 0.0f;
    // The terrain tile has heights: features are cut to its grid, walls and lines are left out.
    bool withTerrain = false;
    // Shared by the roofs of one build for its storage.
    Triangulator triangulator;
    // The last marker shape built and the size it was built for: only its place differs between
    // the markers of a layer.
    Icosphere marker;
    float markerSize = 0.0f;
    bool hasMarker = false;
    // What the heights of the features of the layer being built share (TilerLayerHeightsOf), the
    // height key looked up in that layer.
    TilerLayerHeights layerHeights;
};

// The layer's share of its features' heights, read under key (looked up in the tile layer the
// features are of, or by name).
TilerLayerHeights TilerLayerHeightsOf(const TilerBuildContext& context, const TilerLayer& layer,
                                      const TileKey& key = TileKey("height"));
// One feature's heights, its layer's share worked out for it alone (the key by name).
TilerHeights TilerFeatureHeights(const TilerBuildContext& context, const TileNumericProperties& properties,
                                 const TilerLayer& layer);
// Lifts each layer a little above the one before it so coplanar roofs do not fight.
float TilerLayerDepthOffset(const TilerBuildContext& context, const TilerLayer& layer);
// Terrain height at a tile-local point; 0 until the terrain build recorded the cells.
float TilerTerrainSample(const TilerBuildContext& context, float x, float y);

// The builders take the feature's heights (TilerFeatureHeights), read once for all its pieces.
void TilerBuildWalls(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                     const TilerHeights& heights, const TilerLayer& layer);
void TilerBuildRoof(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                    const TilerHeights& heights);
void TilerBuildPoint(TileMesh& mesh, TilerBuildContext& context, const TilePoint& point, const TilerHeights& heights,
                     const TilerLayer& layer);
