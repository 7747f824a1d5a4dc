#include "ui/state/scene_estimate.h"

int64_t EstimateSceneTriangles(const SceneDensity& seen, const SceneDesc& scene, int32_t zoom, int64_t tiles)
{
    if (seen.tiles <= 0 || tiles <= 0 || seen.zoom != zoom || !(seen.terrain == scene.terrain) ||
        seen.layers.size() != scene.layers.size())
        return -1;
    for (size_t i = 0; i < seen.layers.size(); ++i)
        if (!(seen.layers[i] == scene.layers[i]))
            return -1;
    // Exact for the same tiles; in range for any count a scene and a tile range can hold (below
    // 2^32 triangles, 2^31 tiles).
    return seen.triangles * tiles / seen.tiles;
}
