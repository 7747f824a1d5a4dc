/*
 * Uploads vertices into a GL buffer and draws them through a vertex array. CreateFromBytes works
 * out the offsets and the stride from the attribute list and records them in the vertex array, so
 * Draw needs to bind only that array beside the shader and its textures. The mesh holds its GL
 * names until Destroy, which also reports each deleted name to the RenderState.
 */
#include "render/gl/mesh.h"

#include <limits>
#include <utility>

GLenum VertexAttributeTypeToGl(EVertexAttributeType type)
{
    // Indexed by the enum's value, so the order here must follow EVertexAttributeType. The range
    // test below catches numbers cast to the enum from outside it.
    static const GLenum table[] = {GL_BYTE,         GL_UNSIGNED_BYTE, GL_FLOAT,         GL_INT,
                                   GL_UNSIGNED_INT, GL_SHORT,         GL_UNSIGNED_SHORT};
    auto index = static_cast<int32_t>(type);
    if (index < 0 || index >= static_cast<int32_t>(sizeof(table) / sizeof(table[0])))
        return GL_FLOAT;
    return table[index];
}

GLenum DrawModeToGl(EDrawMode mode)
{
    auto value = static_cast<int32_t>(mode);
    // Negative values fail the test as well as large ones.
    if (static_cast<uint32_t>(value) < 7u)
        return static_cast<GLenum>(value);
    return GL_TRIANGLES;
}

VertexAttribute::VertexAttribute(std::string attributeName, int32_t attributeLocation, int32_t attributeCount,
                                 EVertexAttributeType attributeType, bool attributeNormalized)
    : name(std::move(attributeName)), location(attributeLocation), count(attributeCount),
      type(VertexAttributeTypeToGl(attributeType)), normalized(attributeNormalized)
{
}

size_t VertexComponentSize(GLenum type)
{
    switch (type)
    {
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    default:
        return 1;
    }
}

// Expects a mesh that holds no GL names, since new ones are written over whatever is there. When
// the upload is refused the names stay in the mesh, and the caller still has to call Destroy.
bool Mesh::CreateFromBytes(const void* vertices, size_t count, size_t vertexSize,
                           std::vector<VertexAttribute>& attributes)
{
    GL_CHECK(glGenVertexArrays(1, &vertexArray));
    GL_CHECK(glBindVertexArray(vertexArray));
    GL_CHECK(glGenBuffers(1, &vertexBuffer));
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer));

    size_t bytes = 0;
    // Dividing the limit avoids the overflow that multiplying first could cause; the zero test
    // guards the division. A count that is too large leaves bytes at 0, and an empty buffer is
    // made.
    if (vertexSize != 0 && count > static_cast<size_t>(std::numeric_limits<GLsizeiptr>::max()) / vertexSize)
        LOG_ERROR("Vertex buffer of %zu vertices of %zu bytes is too large, left empty\n", count, vertexSize);
    else
        bytes = count * vertexSize;
    const bool filled = GL_CHECKED(
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), bytes ? vertices : nullptr, GL_STATIC_DRAW));

    // The stride must be complete before the first pointer call, hence two loops. For the quad's
    // layout, position takes 2 * 4 bytes at offset 0, texCoords starts at 8, and the stride ends
    // at 16, which is the size of a QuadVertex.
    size_t stride = 0;
    for (VertexAttribute& attribute : attributes)
    {
        attribute.offset = stride;
        stride += static_cast<size_t>(attribute.count > 0 ? attribute.count : 0) * VertexComponentSize(attribute.type);
    }
    for (const VertexAttribute& attribute : attributes)
    {
        // A skipped attribute still counts in the stride, so those after it keep their right
        // offsets.
        if (attribute.location < 0 || attribute.location >= VertexAttribute::kMaxLocations)
        {
            LOG_ERROR("Vertex attribute %s has location %d, outside 0 to %d; not enabled\n", attribute.name.c_str(),
                      attribute.location, VertexAttribute::kMaxLocations - 1);
            continue;
        }
        auto location = static_cast<GLuint>(attribute.location);
        GL_CHECK(glEnableVertexAttribArray(location));
        // This call records the buffer bound to GL_ARRAY_BUFFER at this moment, so vertexBuffer
        // must stay bound until the loop ends.
        GL_CHECK(glVertexAttribPointer(location, attribute.count, attribute.type,
                                       attribute.normalized ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(stride),
                                       reinterpret_cast<const void*>(attribute.offset)));
    }
    // An empty or refused buffer gets a count of 0, so that Draw never reads vertices that were
    // not stored.
    vertexCount = bytes && filled ? count : 0;
    GL_CHECK(glBindVertexArray(0));
    return filled;
}

void Mesh::Draw(RenderState& renderState, Shader& shader, EDrawMode mode)
{
    shader.Bind(renderState);
    shader.BindTextures(renderState);
    GL_CHECK(glBindVertexArray(vertexArray));
    // The null pointer is an offset of 0 into the element buffer recorded in the vertex array, and
    // the indices are read as 16-bit values.
    if (indexCount != 0)
        GL_CHECK(glDrawElements(DrawModeToGl(mode), static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr));
    else
        GL_CHECK(glDrawArrays(DrawModeToGl(mode), 0, static_cast<GLsizei>(vertexCount)));
    GL_CHECK(glBindVertexArray(0));
    renderState.UseProgram(0);
}

// Each name is zeroed only after the RenderState has been told of it, and the zero makes a second
// Destroy harmless.
void Mesh::Destroy(RenderState& renderState)
{
    if (vertexArray != 0)
    {
        GL_CHECK(glDeleteVertexArrays(1, &vertexArray));
        renderState.OnVertexArrayDeleted(vertexArray);
        vertexArray = 0;
    }
    if (vertexBuffer != 0)
    {
        GL_CHECK(glDeleteBuffers(1, &vertexBuffer));
        renderState.OnBufferDeleted(GL_ARRAY_BUFFER, vertexBuffer);
        vertexBuffer = 0;
    }
    if (indexBuffer != 0)
    {
        GL_CHECK(glDeleteBuffers(1, &indexBuffer));
        renderState.OnBufferDeleted(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        indexBuffer = 0;
    }
    vertexCount = 0;
    indexCount = 0;
}
