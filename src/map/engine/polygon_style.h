#pragma once

#include "map/engine/style.h"

namespace MapEngine
{

// Filled and extruded polygons with per-vertex colour and normal, and texture coordinates when
// the style's texcoords flag is set (20-byte vertices, else 16).
class PolygonStyle : public Style
{
public:
    PolygonStyle(std::string name, BlendMode blendMode = BlendMode::opaque, GLenum drawMode = GL_TRIANGLES);

    void createVertexLayout() override;
    void createShaderSource() override;
    std::unique_ptr<StyleBuilder> createBuilder() const override;

    // The built-in GLSL texts.
    static const char* vertexText();
    static const char* fragmentText();
};

} // namespace MapEngine
