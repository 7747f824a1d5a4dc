#pragma once

#include "tiler/tiler_mesh.h"

#include <glm/vec3.hpp>

#include <cstdint>

// Steps the feature, line and terrain builders share.

constexpr glm::vec3 kTilerUp(0.0f, 1.0f, 0.0f);

// The index the next appended position gets.
inline uint32_t TilerVertexBase(const TileMesh& mesh) { return static_cast<uint32_t>(mesh.positions.Count()); }

// The mesh, or null after handing back to the pool a mesh whose arrays could not hold the build.
TileMesh* TilerFinishMesh(TileMeshPool& pool, TileMesh* mesh, const char* what);
