/*
 * Records a mesh's attribute and index set-up once, in one vertex array per batch, so that a draw
 * needs only bind. Attribute locations are looked up once and shared by the batches. Call dispose
 * before a second initialize, which overwrites the names.
 */
#include "map/engine/vertex_arrays.h"

#include "map/engine/gl_state_cache.h"
#include "map/engine/shader_program.h"
#include "map/engine/vertex_layout.h"

#include <string>
#include <unordered_map>

namespace MapEngine
{

void VertexArrays::initialize(GLStateCache& cache, ShaderProgram& program, const std::vector<MeshBatch>& batches,
                              const VertexLayout& layout, GLuint vertexBuffer, GLuint indexBuffer)
{
    names.assign(batches.size(), 0);
    if (names.empty())
        return;
    glGenVertexArrays(GLsizei(names.size()), names.data());

    std::unordered_map<std::string, GLint> locations;
    for (const auto& attribute : layout.getAttributes())
        locations[attribute.name] = program.getAttribLocation(attribute.name);

    // One bind serves all batches: the array buffer binding is not vertex array state, and each
    // attribute pointer captures it when set.
    cache.bindVertexBuffer(vertexBuffer);
    size_t vertexOffset = 0;
    for (size_t i = 0; i < batches.size(); ++i)
    {
        glBindVertexArray(names[i]);
        if (indexBuffer != 0)
        {
            // The element binding belongs to the vertex array: record it in this one too.
            cache.forgetIndexBuffer(indexBuffer);
            cache.bindIndexBuffer(indexBuffer);
        }
        // With a stride of 12 and a first batch of 100 vertices, the second batch starts at byte
        // 1200.
        layout.enable(locations, vertexOffset * size_t(layout.stride()));
        vertexOffset += batches[i].second;
    }
    // The vertex array goes first; unbinding the index buffer while it is bound would erase its
    // element binding.
    glBindVertexArray(0);
    cache.bindVertexBuffer(0);
    cache.bindIndexBuffer(0);
}

void VertexArrays::bind(size_t batch) const
{
    if (batch < names.size())
        glBindVertexArray(names[batch]);
}

void VertexArrays::unbind() const { glBindVertexArray(0); }

void VertexArrays::dispose(GLStateCache& cache)
{
    if (names.empty())
        return;
    cache.queueVertexArrayDeletion(names.size(), names.data());
    names.clear();
}

} // namespace MapEngine
