#pragma once

#include "map/engine/gl.h"
#include "map/engine/polygon_vertex.h"
#include "map/engine/vertex_arrays.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MapEngine
{

class GLStateCache;
class ShaderProgram;
class VertexLayout;

// What a style draws of a tile.
class StyledMesh
{
public:
    virtual bool draw(GLStateCache& cache, ShaderProgram& program) = 0;
    // GPU bytes: stride x vertices + 2 x indices.
    virtual size_t bufferSize() const = 0;
    virtual ~StyledMesh() = default;
};

// Interleaved vertices, 16-bit indices and the batches that keep every batch's indices within
// 16 bits. Built and compiled on a worker thread without GL calls; uploaded at its first draw on
// the main thread. A piece of geometry over 65535 vertices cannot be indexed in 16 bits: its
// indices are refused (logged) and the piece draws nothing. The destructor runs on any thread: it
// only queues the GL names with the cache the mesh was uploaded with, which must outlive it.
class MeshBase
{
public:
    static constexpr uint32_t kMaxBatchVertices = 0xFFFF;

    MeshBase(std::shared_ptr<VertexLayout> layout, GLenum drawMode, GLenum hint = GL_STATIC_DRAW);
    virtual ~MeshBase();
    MeshBase(const MeshBase&) = delete;
    MeshBase& operator=(const MeshBase&) = delete;

    virtual void upload(GLStateCache& cache);
    bool draw(GLStateCache& cache, ShaderProgram& program);
    size_t bufferSize() const;

    // Copies the vertices (byteCount must be vertexCount x stride) and batches the indices of the
    // pieces (index count, vertex count), whose indices count from each piece's first vertex.
    // Pieces that do not add up to the lists are refused with a log line: nothing is compiled.
    bool compile(const uint8_t* vertexBytes, size_t byteCount, size_t vertexCount, const std::vector<uint16_t>& indices,
                 const std::vector<MeshBatch>& pieces);
    // Writes the pieces' indices at position, rebased into batches; returns the position after.
    size_t compileBatches(const std::vector<MeshBatch>& pieces, const uint16_t* source, size_t position);

    const std::vector<MeshBatch>& getBatches() const { return batches; }
    const std::vector<uint16_t>& getIndexData() const { return indexData; }
    const VertexArrays& getVertexArrays() const { return vertexArrays; }
    GLenum getDrawMode() const { return drawMode; }
    size_t getVertexCount() const { return vertexCount; }
    size_t getIndexCount() const { return indexCount; }
    bool isCompiled() const { return compiled; }
    bool isUploaded() const { return uploaded; }

protected:
    std::vector<MeshBatch> batches;
    std::shared_ptr<VertexLayout> layout;
    uint64_t vertexCount = 0;
    GLuint vertexBuffer = 0;
    VertexArrays vertexArrays;
    std::vector<uint8_t> vertexData;
    uint64_t indexCount = 0;
    GLuint indexBuffer = 0;
    std::vector<uint16_t> indexData;
    GLenum drawMode = GL_TRIANGLES;
    GLenum usageHint = GL_STATIC_DRAW;
    bool uploaded = false;
    bool compiled = false;
    GLStateCache* stateCache = nullptr;
    // Batches holding a refused piece: their vertices keep the layout, nothing of them is drawn.
    std::vector<bool> refusedBatches;
};

// The typed mesh of one vertex format.
template <typename T>
class Mesh final : public StyledMesh, public MeshBase
{
public:
    Mesh(std::shared_ptr<VertexLayout> layout, GLenum drawMode, GLenum hint = GL_STATIC_DRAW)
        : MeshBase(std::move(layout), drawMode, hint)
    {
    }

    bool draw(GLStateCache& cache, ShaderProgram& program) override { return MeshBase::draw(cache, program); }
    size_t bufferSize() const override { return MeshBase::bufferSize(); }

    bool compile(const std::vector<T>& vertices, const std::vector<uint16_t>& indices,
                 const std::vector<MeshBatch>& pieces)
    {
        return MeshBase::compile(reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(T),
                                 vertices.size(), indices, pieces);
    }
};

extern template class Mesh<PolygonVertex>;
extern template class Mesh<PolygonVertexNoUVs>;

} // namespace MapEngine
