#pragma once

#include "tile/tile_feature.h"

#include <cstddef>
#include <cstdint>

// The LineTo runs of a vector tile's geometry decoded onto the 16-bit grid, which is where nearly
// all of a polygon or line tile's time goes. Two decoders read a run alike: a scalar one that reads
// a pair at a time, and one that reads blocks of bytes with vector instructions, on processors that
// have them. The geometry decoder takes MvtGridRuns() once and calls it for every run:
//
//     const MvtGridRunDecoder& runs = MvtGridRuns();
//     taken = runs.rings(geometry, cursor, end, readable, pairs, base);   // or runs.lines
//     // fewer than pairs taken: read the next pair with MvtStepOnGrid, then call again

// Where a geometry's decoding is: the cursor, the area sum of the open part, the bits of every grid
// coordinate (MvtMakeGridPoint) and the points written. Unsigned so that hostile deltas wrap instead
// of overflowing; the area sum wraps likewise, and as a sum modulo 2^64 it is exact for every real
// tile.
struct MvtGeometryState
{
    uint64_t cx = 0;
    uint64_t cy = 0;
    uint64_t area = 0;
    uint64_t range = 0;
    size_t count = 0;
};

inline uint64_t MvtUnZigZag(uint64_t n) { return (n >> 1) ^ (0 - (n & 1)); }

// Shifted by 2^15, the 16-bit range is 0 to 2^16 - 1: the bits of every shifted coordinate gathered
// in range tell at the end, in one test (MvtFitsGrid), whether any point was off it.
inline TileGridPoint MvtMakeGridPoint(uint64_t cx, uint64_t cy, uint64_t& range)
{
    range |= (cx + 0x8000) | (cy + 0x8000);
    return TileGridPoint{static_cast<int16_t>(static_cast<int64_t>(cx)),
                         static_cast<int16_t>(static_cast<int64_t>(cy))};
}

inline bool MvtFitsGrid(uint64_t range) { return range <= 0xFFFF; }

// One step of a part on the grid. A zero step repeats the last point: it is written and not
// counted, so that the loop has no branch on it, and its area term is zero.
template <bool kRings>
inline void MvtStepOnGrid(MvtGeometryState& run, uint64_t dx, uint64_t dy, TileGridPoint* base)
{
    const uint64_t nx = run.cx + MvtUnZigZag(dx);
    const uint64_t ny = run.cy + MvtUnZigZag(dy);
    if (kRings)
        run.area += run.cy * nx - run.cx * ny;
    run.cx = nx;
    run.cy = ny;
    base[run.count] = MvtMakeGridPoint(nx, ny, run.range);
    run.count += (dx | dy) != 0;
}

// How many points past those it keeps a run decoder may write: the room the caller makes for the
// points a geometry can keep must be this much larger.
constexpr size_t kMvtGridRunSlack = 4;

// Continues a part on the grid by up to `pairs` steps read from cursor, which moves past the pairs
// taken: each step written at base + run.count as MvtStepOnGrid writes it (ring decoders sum the
// area too). A pair must end by end; the bytes from the one before cursor up to readable may be
// loaded. Returns how many pairs it took: it may stop before any pair (a long one, one cut off by
// end, one near readable), which the caller then reads itself. After a point off the grid
// (MvtFitsGrid false) the cursor, the area and the points are no longer kept exact: the caller
// decodes the layer again in floats then.
using MvtGridRunFunction = uint32_t (*)(MvtGeometryState& run, const uint8_t*& cursor, const uint8_t* end,
                                        const uint8_t* readable, uint32_t pairs, TileGridPoint* base);

struct MvtGridRunDecoder
{
    MvtGridRunFunction rings;
    MvtGridRunFunction lines;
};

const MvtGridRunDecoder& MvtScalarGridRuns();
// Null functions where the processor lacks the instructions.
const MvtGridRunDecoder& MvtVectorGridRuns();
// The vector decoder where it runs, else the scalar one; chosen once.
const MvtGridRunDecoder& MvtGridRuns();
