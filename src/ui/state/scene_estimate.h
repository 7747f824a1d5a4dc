#pragma once

#include "scene/scene_desc.h"

#include <cstdint>
#include <vector>

// What the last built scene showed of its kind of selection: the zoom, layers and terrain it was
// made with, and how many triangles its tiles made. A request of the same kind is expected to
// make about as many triangles a tile, so one too large to render can be said before its
// download rather than after it.
struct SceneDensity
{
    int32_t zoom = -1;
    std::vector<SceneDesc::LayerDesc> layers;
    SceneDesc::TerrainDesc terrain;
    int64_t tiles = 0;
    int64_t triangles = 0;
};

// The triangles a request of that many tiles at that zoom of the scene's layers and terrain is
// expected to make, from the density seen; -1 when nothing of that kind was seen.
int64_t EstimateSceneTriangles(const SceneDensity& seen, const SceneDesc& scene, int32_t zoom, int64_t tiles);
