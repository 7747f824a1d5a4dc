#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The vector tiles the decode benchmarks time and another decoder can be timed on. Made from fixed
// seeds, so every build writes the same bytes.
struct MvtCorpusTile
{
    std::string name;
    std::vector<uint8_t> bytes;
    // Shaped like the tiles of the street-map services, on average: 150 KB, 8 layers, 1,830
    // features a tile, 84 bytes and 7.5 points a feature, 58% points, 29% polygons, 13% lines,
    // 10 properties a feature of which 61% text, extent 4096 in nearly every layer and 2^20 in a
    // few; one of them has 80,000 features in one layer. The other shapes stress one thing each.
    bool realShaped = false;
};

// Built on first use (a few seconds in sanitizer builds), then shared.
const std::vector<MvtCorpusTile>& MvtCorpus();

// A kind of tile from real map data, made from the figures of real tiles of one place and zoom.
// The figures are averages over the family's tiles, whose sizes vary around them as the tiles of
// one request do.
struct MvtFamilyFigures
{
    const char* name;
    size_t tiles;
    double kilobytesPerTile;
    double featuresPerTile;
    double bytesPerFeature;
    double pointsPerFeature;
    // Shares of the features.
    double polygons;
    double lines;
    double points;
    double ringsPerPolygon;
    double propertiesPerFeature;
    // The longest ring or line.
    size_t mostPointsInAPart;
    // How many tiles from index 0 on average to these figures.
    size_t averagedOver = 2;
    // Its tiles are those of other families, taken in turn.
    bool ofOtherFamilies = false;
};

// Every family, in a fixed order.
const std::vector<MvtFamilyFigures>& MvtFamilies();
// The index-th tile of a family; every build makes the same bytes. Any multiple of averagedOver
// tiles from index 0 on averages to the family's size.
std::vector<uint8_t> MvtFamilyTile(size_t family, size_t index);
