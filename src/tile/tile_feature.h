#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Geometry kinds as vector tiles number them; a feature may carry any other number, in which case
// it has no geometry.
namespace EGeometryType
{
enum : int32_t
{
    None = 0,
    Points = 1,
    Lines = 2,
    Polygons = 3,
};
}

using TilePoint = glm::vec3;
using TileLine = std::vector<TilePoint>;
// The first ring is the outer ring, the rest are its holes.
using TilePolygon = std::vector<TileLine>;

// One decoded map feature in tile-local space: x east, y south, -1 to 1 across the tile, z 0.
struct TileFeature
{
    int32_t type = EGeometryType::None;
    std::vector<TilePoint> points;
    std::vector<TileLine> lines;
    std::vector<TilePolygon> polygons;
    std::map<std::string, double> numericProperties;
    std::map<std::string, std::string> stringProperties;
};

struct TileLayer
{
    std::string name;
    std::vector<TileFeature> features;
};
