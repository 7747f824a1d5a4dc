#pragma once

#include "map/engine/gl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace MapEngine
{

struct VertexAttrib
{
    std::string name;
    GLint size;
    GLenum type;
    GLboolean normalized;
    // Computed by the layout, whatever the caller put here.
    uint64_t offset = 0;
};

// The interleaved vertex format of a style's meshes: offsets and stride without padding.
// Immutable after construction, so it may be shared across threads.
class VertexLayout
{
public:
    explicit VertexLayout(std::vector<VertexAttrib> attributes);

    GLint stride() const { return vertexStride; }
    const std::vector<VertexAttrib>& getAttributes() const { return attributes; }
    // Points every attribute with a location (not -1) at the bound GL_ARRAY_BUFFER, from byteOffset.
    // Main thread.
    void enable(const std::unordered_map<std::string, GLint>& locations, size_t byteOffset) const;

    static GLint bytesPerComponent(GLenum type);

private:
    std::vector<VertexAttrib> attributes;
    GLint vertexStride = 0;
};

} // namespace MapEngine
