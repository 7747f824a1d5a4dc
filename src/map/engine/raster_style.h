#pragma once

#include "map/engine/polygon_style.h"

namespace MapEngine
{

// A polygon style that always samples the scene's raster tiles (colour mode from the start).
class RasterStyle : public PolygonStyle
{
public:
    RasterStyle(std::string name, BlendMode blendMode = BlendMode::opaque, GLenum drawMode = GL_TRIANGLES);

    bool hasRasters() const override { return true; }
};

} // namespace MapEngine
