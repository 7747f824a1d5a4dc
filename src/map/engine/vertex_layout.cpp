/*
 * Packs interleaved vertex attributes in list order without padding and points GL at them. The
 * constructor works out the offsets and stride that enable later combines with a batch's byte
 * offset.
 */
#include "map/engine/vertex_layout.h"

namespace MapEngine
{

VertexLayout::VertexLayout(std::vector<VertexAttrib> list) : attributes(std::move(list))
{
    int sum = 0;
    for (VertexAttrib& attribute : attributes)
    {
        // Three GL_FLOAT followed by four GL_UNSIGNED_BYTE get offsets 0 and 12 and a stride of
        // 16.
        attribute.offset = uint64_t(sum);
        sum += attribute.size * bytesPerComponent(attribute.type);
    }
    vertexStride = sum;
}

GLint VertexLayout::bytesPerComponent(GLenum type)
{
    switch (type)
    {
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    // Byte types end here, as does any type not listed above.
    default:
        return 1;
    }
}

void VertexLayout::enable(const std::unordered_map<std::string, GLint>& locations, size_t byteOffset) const
{
    for (const VertexAttrib& attribute : attributes)
    {
        auto found = locations.find(attribute.name);
        // -1 is GL's answer for an attribute the program does not use. Skipping it leaves the
        // other offsets unchanged, since its bytes still count in the stride.
        if (found == locations.end() || found->second == -1)
            continue;
        const GLuint location = GLuint(found->second);
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, attribute.size, attribute.type, attribute.normalized, vertexStride,
                              reinterpret_cast<const void*>(uintptr_t(byteOffset + attribute.offset)));
    }
}

} // namespace MapEngine
