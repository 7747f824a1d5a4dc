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
