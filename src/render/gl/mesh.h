#pragma once

#include "render/gl/render_state.h"
#include "render/gl/shader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class EVertexAttributeType : int32_t
{
    Byte = 0,
    UnsignedByte = 1,
    Float = 2,
    Int = 3,
    UnsignedInt = 4,
    Short = 5,
    UnsignedShort = 6,
};

// The GL primitive constants themselves.
enum class EDrawMode : int32_t
{
    Points = 0,
    Lines = 1,
    LineLoop = 2,
    LineStrip = 3,
    Triangles = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

// Fallback GL_FLOAT.
GLenum VertexAttributeTypeToGl(EVertexAttributeType type);
// Values 0 to 6 pass through; anything else draws triangles.
GLenum DrawModeToGl(EDrawMode mode);

// One attribute of a vertex; the list of them must describe the vertex type completely, since the
// stride is their summed size.
struct VertexAttribute
{
    // Locations beyond this are refused, the least every GL implementation offers.
    static constexpr int32_t kMaxLocations = 16;

    VertexAttribute(std::string name, int32_t location, int32_t count, EVertexAttributeType type, bool normalized);

    std::string name;
    // Byte offset in a vertex, written by Mesh::Create.
    size_t offset = 0;
    int32_t location = 0;
    int32_t count = 0;
    GLenum type = GL_FLOAT;
    bool normalized = false;
};

// Bytes of one component of a GL type (1 for types it does not know).
size_t VertexComponentSize(GLenum type);

// A vertex array with its vertex buffer. A plain value: the owner calls Destroy on the GL thread.
class Mesh
{
public:
    // Move-only: a copy would delete the same GL names a second time, when the driver may have
    // given them out again. A move hands the names over and leaves the source without any; a move
    // assignment swaps, so the names the target held stay with the source for its Destroy.
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    Mesh(Mesh&& other) noexcept
        : vertexArray(std::exchange(other.vertexArray, 0)), vertexCount(std::exchange(other.vertexCount, 0)),
          vertexBuffer(std::exchange(other.vertexBuffer, 0)), indexCount(std::exchange(other.indexCount, 0)),
          indexBuffer(std::exchange(other.indexBuffer, 0))
    {
    }
    Mesh& operator=(Mesh&& other) noexcept
    {
        std::swap(vertexArray, other.vertexArray);
        std::swap(vertexCount, other.vertexCount);
        std::swap(vertexBuffer, other.vertexBuffer);
        std::swap(indexCount, other.indexCount);
        std::swap(indexBuffer, other.indexBuffer);
        return *this;
    }

    // False when the GL refused the vertices (logged).
    template <typename Vertex>
    bool Create(const std::vector<Vertex>& vertices, std::vector<VertexAttribute>& attributes)
    {
        return CreateFromBytes(vertices.data(), vertices.size(), sizeof(Vertex), attributes);
    }
    bool CreateFromBytes(const void* vertices, size_t count, size_t vertexSize,
                         std::vector<VertexAttribute>& attributes);
    // Binds the shader and its queued textures, then draws every vertex (or index).
    void Draw(RenderState& renderState, Shader& shader, EDrawMode mode);
    void Destroy(RenderState& renderState);

    GLuint vertexArray = 0;
    size_t vertexCount = 0;
    GLuint vertexBuffer = 0;
    size_t indexCount = 0;
    GLuint indexBuffer = 0;
};
