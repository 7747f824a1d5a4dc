/*
 * Builds the mesh of two triangles that covers clip space from -1 to 1 on both axes, from constant
 * vertices and one shared attribute list.
 */
#include "render/gl/quad_mesh.h"

namespace
{
// Each texture coordinate is (position + 1) / 2, so the corner (-1, 1) gets (0, 1).
const std::vector<QuadVertex> kQuadVertices = {
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{-1.0f, -1.0f}, {0.0f, 0.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},  {{1.0f, 1.0f}, {1.0f, 1.0f}},
};
} // namespace

std::vector<VertexAttribute>& QuadVertexLayout()
{
    // Not const, because Mesh::Create writes the offsets into it; each call with QuadVertex writes
    // the same ones.
    static std::vector<VertexAttribute> layout = {
        VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false),
        VertexAttribute("texCoords", 1, 2, EVertexAttributeType::Float, false),
    };
    return layout;
}

bool CreateQuadMesh(Mesh& mesh) { return mesh.Create(kQuadVertices, QuadVertexLayout()); }
