#pragma once

#include "map/engine/polygon_builder.h"
#include "map/engine/properties.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace MapEngine
{

// 1 point, 2 line, 3 polygon; any other value is a feature without geometry.
enum class GeometryType : int32_t
{
    unknown = 0,
    points = 1,
    lines = 2,
    polygons = 3,
};

using Point = glm::vec2;
using Line = LinePoints;

// One feature of a tile: its geometry in tile units (0 to 1 across the tile), in the order the
// producer gave it, and its properties. Only the list of its geometry type is read.
struct TileDataFeature
{
    GeometryType geometryType = GeometryType::unknown;
    std::vector<Point> points;
    std::vector<Line> lines;
    std::vector<Polygon> polygons;
    Properties props;
};

// One data layer as the source delivers it; an empty name passes every layer's collection list.
struct TileDataLayer
{
    std::string name;
    std::vector<TileDataFeature> features;
};

// The decoded form of one tile. Filled by its producer, then shared (shared pointer) and only read,
// so any number of tile-worker threads may style it at once.
struct TileData
{
    std::vector<TileDataLayer> layers;
};

} // namespace MapEngine
