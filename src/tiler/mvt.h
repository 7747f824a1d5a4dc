#pragma once

#include "tiler/pbf_reader.h"
#include "tile/tile_feature.h"

#include <cstdint>
#include <vector>

// Damaged input stops at the end of its buffers and keeps what was read, except that a
// length-delimited field running past the end of its buffer (a cut-off tile) fails the decoding:
// these return false then, and the caller drops what was decoded. A geometry stops at a
// parameter pair cut off by the end; drawing commands before the first MoveTo draw nothing.
bool MvtReadLayer(PbfReader reader, TileLayer& layer);

// Decodes a whole tile message, appending one layer per layer field.
bool MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers);
