#pragma once

#include "render/gl/mesh.h"

#include <glm/vec2.hpp>

#include <vector>

// A vertex of the meshes the path tracer draws its images with: the clip square's two triangles,
// or the points of a piece's blocks.
struct QuadVertex
{
    glm::vec2 position;
    glm::vec2 texCoords;
};

// "position" at location 0 and "texCoords" at 1.
std::vector<VertexAttribute>& QuadVertexLayout();
// The two triangles over the clip square; false when the GL refused the mesh (logged).
bool CreateQuadMesh(Mesh& mesh);
