#pragma once

#include "map/engine/gl.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace MapEngine
{

class GLStateCache;
class ShaderProgram;
class VertexLayout;

// (index count, vertex count) of one batch of a mesh.
using MeshBatch = std::pair<uint32_t, uint32_t>;

// The vertex array objects of one mesh, one per batch, each pointing at its batch's first vertex.
// Main thread, except dispose, which only queues the names with the cache and runs anywhere.
class VertexArrays
{
public:
    bool isInitialized() const { return !names.empty(); }
    void initialize(GLStateCache& cache, ShaderProgram& program, const std::vector<MeshBatch>& batches,
                    const VertexLayout& layout, GLuint vertexBuffer, GLuint indexBuffer);
    // An index past the end binds nothing.
    void bind(size_t batch) const;
    void unbind() const;
    void dispose(GLStateCache& cache);
    const std::vector<GLuint>& getNames() const { return names; }

private:
    std::vector<GLuint> names;
};

} // namespace MapEngine
