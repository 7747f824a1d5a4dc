#pragma once

#include "support/http_server.h"
#include "support/mvt_writer.h"
#include "support/png.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A loopback tile service for the shell's tests and benchmarks: every vector and Terrarium tile
// under the paths of the built-in sources, made here, with a few features in each of the source
// layers the default scene draws (water, earth, landuse, buildings, roads, pois).
namespace CityTiles
{
constexpr const char* kVectorPath = "/tilezen/vector/v1/256/all/";
constexpr const char* kTerrainPath = "/tilezen/terrain/v1/260/terrarium/";
constexpr int64_t kExtent = 4096;

// One layer with features whose only property is "kind".
inline PbfWriter KindLayer(const std::string& kind, const std::vector<std::pair<uint64_t, MvtGeometry>>& features)
{
    PbfWriter body;
    for (const auto& [type, geometry] : features)
        body.MessageField(2, MvtFeature(type, {0, 0}, geometry));
    body.BytesField(3, "kind");
    body.MessageField(4, MvtStringValue(kind));
    body.VarintField(5, kExtent);
    body.VarintField(15, 2);
    return body;
}

inline MvtGeometry Square(int64_t x, int64_t y, int64_t side)
{
    return MvtGeometry().Ring({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// A grid of blocks: water along one edge, earth under everything, a park, a dozen buildings,
// roads between them and a few trees.
inline std::string VectorTile()
{
    std::vector<std::pair<uint64_t, MvtGeometry>> buildings;
    for (int64_t i = 0; i < 4; ++i)
        for (int64_t j = 0; j < 3; ++j)
            buildings.push_back({3, Square(400 + i * 900, 1400 + j * 900, 600)});
    std::vector<std::pair<uint64_t, MvtGeometry>> roads;
    for (int64_t i = 0; i < 4; ++i)
        roads.push_back({2, MvtGeometry().MoveTo({{200, 1250 + i * 900}}).LineTo({{3900, 1250 + i * 900}})});
    std::vector<std::pair<uint64_t, MvtGeometry>> trees;
    for (int64_t i = 0; i < 5; ++i)
        trees.push_back({1, MvtGeometry().MoveTo({{300 + i * 700, 300}})});

    const std::vector<uint8_t> bytes = MvtTile({
        {"water", KindLayer("water", {{3, Square(0, 0, 1000)}})},
        {"earth", KindLayer("earth", {{3, Square(0, 0, kExtent)}})},
        {"landuse", KindLayer("park", {{3, Square(2800, 200, 1000)}})},
        {"buildings", KindLayer("building", buildings)},
        {"roads", KindLayer("major_road", roads)},
        {"pois", KindLayer("tree", trees)},
    });
    return std::string(bytes.begin(), bytes.end());
}

inline std::string TerrainTile()
{
    const std::vector<uint8_t> png = EncodePng(4, 4, [](int x, int y, uint8_t* rgba) { TerrariumColour(10 + x + y, rgba); });
    return std::string(png.begin(), png.end());
}

// Routes every vector and Terrarium tile of the server.
inline void Serve(HttpTestServer& server)
{
    server.RoutePrefix(kVectorPath, HttpTestResponse::Ok(VectorTile()));
    server.RoutePrefix(kTerrainPath, HttpTestResponse::Ok(TerrainTile()));
}
} // namespace CityTiles
