/*
 * Builds a polygon style and sets its raster mode to colour at construction.
 */
#include "map/engine/raster_style.h"

namespace MapEngine
{

RasterStyle::RasterStyle(std::string name, BlendMode blendMode, GLenum drawMode)
    : PolygonStyle(std::move(name), blendMode, drawMode)
{
    rasterMode = RasterMode::color;
}

} // namespace MapEngine
