#pragma once

#include "tiler/tiler_mesh.h"

#include <glm/vec3.hpp>

#include <cstdint>

// Steps the feature, line and terrain builders share.

constexpr glm::vec3 kTilerUp(0.0f, 1.0f, 0.0f);

// The index the next appended position gets.
inline uint32_t TilerVertexBase(const TileMesh& mesh) { return static_cast<uint32_t>(mesh.positions.Count()); }

// Scene values and feature heights as the builders use them. NaN reads as 0 and a magnitude stops
// far beyond real use, so every built position and normal is finite whatever a scene file or a tile
// holds: lengths in metres (heights, offsets, ribbon widths) and factors (terrain extrusion, marker
// scale) each have their bound.
constexpr float kTilerMaxMetres = 100000.0f;
constexpr float kTilerMaxFactor = 1000.0f;
inline float TilerBounded(double value, float limit)
{
    if (!(value == value))
        return 0.0f;
    const double bound = static_cast<double>(limit);
    return static_cast<float>(value < -bound ? -bound : (value > bound ? bound : value));
}

// The mesh, or null after handing back to the pool a mesh whose arrays could not hold the build.
TileMesh* TilerFinishMesh(TileMeshPool& pool, TileMesh* mesh, const char* what);
