#pragma once

#include "tiler/pbf_reader.h"
#include "tile/tile_feature.h"

#include <cstdint>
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
    // Into the store's texts (Text) or numbers (Number).
    uint32_t index = 0;
};

// A decoded grid position, kept beside its float point so ring areas are exact.
struct MvtGridPoint
{
    int64_t x = 0;
    int64_t y = 0;
};

// The tables of the layer being decoded and the scratch space reused by its features. The key and
// value texts themselves go straight into the layer's TileFeatureStore.
struct MvtLayerState
{
    std::vector<MvtValueEntry> values;
    // Per key index, the position of its bytes among the layer's distinct keys (equal keys share
    // one), and per position the key index that names it in the store.
    std::vector<uint32_t> keyRank;
    std::vector<uint32_t> rankKey;
    std::vector<glm::vec2> decodedPoints;
    std::vector<MvtGridPoint> gridPoints;
    std::vector<int32_t> ringSizes;
    int32_t extent = 4096;

    // Per key position, the value index of the last text and number tag of the current feature
    // (kNoValue for none), and the positions touched, so that repeated tags cost no string work.
    std::vector<uint32_t> lastText;
    std::vector<uint32_t> lastNumber;
    std::vector<uint32_t> touchedKeys;
};

// Damaged input stops at the end of its buffers and keeps what was read, except that a
// length-delimited field running past the end of its buffer (a cut-off tile) fails the decoding:
// these return false then, and the caller drops what was decoded.
bool MvtReadLayer(PbfReader reader, TileLayer& layer);
// Appends one feature to the store.
bool MvtReadFeature(MvtLayerState& state, PbfReader reader, TileFeatureStore& store);
// Stops at a parameter pair cut off by the end; drawing commands before the first MoveTo draw
// nothing (a LineTo still moves the cursor, as the deltas after it assume).
void MvtDecodeGeometry(MvtLayerState& state, PbfReader reader);
void MvtAssembleGeometry(const MvtLayerState& state, int32_t type, TileFeatureStore& store);

// Decodes a whole tile message, appending one layer per layer field.
bool MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers);
