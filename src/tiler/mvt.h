#pragma once

#include "tile/tile_feature.h"
#include "tiler/pbf_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Fills the layer with the features of one layer message, replacing what it held.
// Damaged input stops at the end of its buffers and keeps what was read, except that a
// length-delimited field running past the end of its buffer (a cut-off tile) fails the decoding:
// these return false then, and the caller drops what was decoded. A geometry stops at a
// parameter pair cut off by the end; drawing commands before the first MoveTo draw nothing.
bool MvtReadLayer(PbfReader reader, TileLayer& layer);

// Layers of an extent up to this keep their points on the grid when every point fits 16 bits.
constexpr int32_t kMvtMaxGridExtent = 32768;

// Each thread keeps its decoding scratch space from tile to tile, so that a worker decoding one
// tile after another allocates only what the decoded layers keep. A layer that needed more than
// this gives it all back once decoded. What the calling thread keeps now:
constexpr size_t kMvtKeptScratchBytes = size_t{16} << 20;
size_t MvtWorkerScratchBytes();

// The most layers one tile may hold. Real tiles have a few dozen; an empty layer field costs two
// bytes on the wire but a few hundred in memory, so without it a hostile tile within the byte
// bound would cost gigabytes.
constexpr size_t kMvtMaxLayers = 1024;

// Decodes a whole tile message, appending one layer per layer field; a tile with more than
// kMvtMaxLayers layers fails with a log line.
bool MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers);
