#pragma once

#include "tiler/pbf_reader.h"
#include "tile/tile_feature.h"

#include <cstdint>
#include <string>
#include <vector>

namespace EMvtValueKind
{
enum : int32_t
{
    // A value message with no field we could use (unknown type, non-finite number): tags that
    // point at it are skipped, but it still takes its place so later indices stay right.
    Unusable = -1,
    Text = 0,
    Number = 1,
};
}

struct MvtValueEntry
{
    int32_t kind = EMvtValueKind::Unusable;
    uint64_t index = 0;
};

// The tables of the layer being decoded and the scratch space reused by its features.
struct MvtLayerState
{
    std::vector<std::string> keys;
    std::vector<std::string> stringValues;
    std::vector<double> numberValues;
    std::vector<MvtValueEntry> values;
    std::vector<TilePoint> decodedPoints;
    std::vector<int32_t> ringSizes;
    int32_t extent = 4096;

    // Per key index, the value index of the last text and number tag of the current feature
    // (-1 for none), and the key indices touched, so that repeated tags cost no string work.
    std::vector<int64_t> lastText;
    std::vector<int64_t> lastNumber;
    std::vector<uint32_t> touchedKeys;
};

// Decoding never fails: damaged input stops at the end of its buffers and keeps what was read.
void MvtReadLayer(PbfReader reader, TileLayer& layer);
TileFeature MvtReadFeature(MvtLayerState& state, PbfReader reader);
void MvtDecodeGeometry(MvtLayerState& state, PbfReader reader);
void MvtAssembleGeometry(MvtLayerState& state, TileFeature& feature);

// Decodes a whole tile message, appending one layer per layer field.
void MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers);
