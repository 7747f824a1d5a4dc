#pragma once

#include "map/engine/gl.h"
#include "map/engine/gl_state_cache.h"
#include "map/engine/map_projection.h"
#include "map/engine/tile_id.h"
#include "map/engine/view.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

// A flat view of side x side pixels over the tile's centre, zoomed so that the tile just covers it.
inline MapEngine::View FlatViewOverTile(MapEngine::TileID id, int side)
{
    MapEngine::View view(side, side);
    view.setCameraType(MapEngine::CameraType::flat);
    const glm::dvec2 corner = MapEngine::MapProjection::tileSouthWestCorner(id);
    const double half = MapEngine::MapProjection::metersPerTileAtZoom(id.z) / 2;
    view.setPosition(corner.x + half, corner.y + half);
    view.setZoom(float(id.z + std::log2(side / 256.0)));
    view.update();
    return view;
}

// Runs draw into the cache's side x side off-screen target, cleared to the colour, and returns
// the target's RGBA pixels, bottom row first. The target is unbound afterwards.
template <typename Draw>
std::vector<uint8_t> DrawOffscreen(MapEngine::GLStateCache& cache, int side, const glm::vec3& clear, Draw draw)
{
    cache.resizeOffscreenTarget(side, side);
    cache.invalidate();
    cache.bindFramebuffer(cache.offscreenFramebuffer());
    cache.setViewport(0, 0, side, side);
    cache.setClearColor(clear.r, clear.g, clear.b, 1.0f);
    cache.setDepthMask(true);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    cache.bindFramebuffer(0);
    return pixels;
}
