#pragma once

#include "tile/tile_desc.h"
#include "tiler/feature_builders.h"

#include <glm/vec2.hpp>

// A ribbon of the layer's width around the polyline, cut at the tile's flagged edges.
void TilerBuildLine(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileLine& polyline,
                    const TilerHeights& heights, const TilerLayer& layer);
// Joint offset per unit half-width on the bisector of the side vectors a and b.
glm::vec2 TilerMiterOffset(glm::vec2 prev, glm::vec2 cur, glm::vec2 next, glm::vec2 a, glm::vec2 b);
// Unit vector to the left of d; zero for a d without length.
glm::vec2 TilerPerpendicular(glm::vec2 d);
