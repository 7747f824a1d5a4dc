#pragma once

#include "tile/tile_feature.h"

#include <cstddef>
#include <cstdint>

// A vector tile's geometry decoded onto the 16-bit grid, which is where nearly all of a polygon or
// line tile's time goes. On a grid of 4096 nearly every varint of a geometry, command or step, is
// of one or two bytes: a geometry of such varints is gathered whole into 16-bit steps, and its
// LineTo runs are summed from them into points. Two decoders do both alike: a scalar one, and one
// with vector instructions on processors that have them. The geometry decoder takes MvtGridRuns()
// once and, for each geometry:
//
//     const MvtGridRunDecoder& runs = MvtGridRuns();
//     MvtPartsMade made;                                            // steps: room end - begin + slack
//     size_t count = runs.ringParts(begin, end, readable, steps, points, parts, made); // or lineParts
//     if (made.whole) ...                                           // every part of the usual shape
//     else if (count == kMvtNotGathered) ...                        // a long varint: read the bytes
//     // else the commands: steps[i] read back with MvtStepVarint; a LineTo run of pairs from steps + i:
//     runs.rings(geometry, steps + i, pairs, base);                 // or runs.lines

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

// A geometry's commands, by the low three bits of a command varint.
namespace EMvtCommand
{
enum : uint32_t
{
    MoveTo = 1,
    LineTo = 2,
    ClosePath = 7,
};
}

// One part of a geometry, its points already written: how many, and twice its signed area on the
// integer grid (exact, unlike a sum over the float points), for rings.
struct MvtPart
{
    uint32_t count = 0;
    int64_t doubledArea = 0;
};

// One step of a part on the grid, by deltas (two's complement in 64 bits). A zero step repeats
// the last point: it is written and not counted, so that the loop has no branch on it, and its
// area term is zero.
template <bool kRings>
inline void MvtStepOnGrid(MvtGeometryState& run, uint64_t dx, uint64_t dy, TileGridPoint* base)
{
    const uint64_t nx = run.cx + dx;
    const uint64_t ny = run.cy + dy;
    if (kRings)
        run.area += run.cy * nx - run.cx * ny;
    run.cx = nx;
    run.cy = ny;
    base[run.count] = MvtMakeGridPoint(nx, ny, run.range);
    run.count += (dx | dy) != 0;
}

// A gathered step is its varint's value zigzag-decoded; a command's value is the varint's.
inline uint32_t MvtStepVarint(int16_t step)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(step) << 1) ^ static_cast<uint32_t>(step >> 15));
}

// How many points a sum may write past those its pairs could make (a point a pair): the room the
// caller makes for the points a geometry can keep must be this much larger.
constexpr size_t kMvtGridRunSlack = 7;

// How many steps past those it gathers a gather may write, and a sum may read past a run's.
constexpr size_t kMvtGatherSlack = 16;

// What a gather returns for a geometry with a varint of three bytes or more.
constexpr size_t kMvtNotGathered = ~size_t{0};

// Gathers the varints from cursor up to end as steps (MvtStepVarint gives a command back), a
// varint cut off by end left out, and returns how many; kMvtNotGathered when one of them is of
// three bytes or more. Loads may reach from the byte before cursor up to readable.
using MvtGatherFunction = size_t (*)(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable,
                                     int16_t* steps);

// Continues a part on the grid by `pairs` steps (x and y alternating, gathered ones), each written
// at base + run.count as MvtStepOnGrid writes it; ring sums add the area too. After a point off
// the grid (MvtFitsGrid false) the cursor, the area and the points are no longer kept exact: the
// caller decodes the layer again in floats then.
using MvtGridSumFunction = void (*)(MvtGeometryState& run, const int16_t* steps, uint32_t pairs, TileGridPoint* base);

// What a parts function made of a geometry: whether every command was of the usual shape, and
// then the points and parts written and whether every point fits the grid (MvtFitsGrid).
struct MvtPartsMade
{
    bool whole = false;
    bool fits = false;
    size_t points = 0;
    size_t parts = 0;
};

// Gathers a geometry as gather does, then, where every part has the shape of nearly every part (a
// MoveTo of one point and a LineTo of at least one, and maybe a ClosePath, none cut off; the last
// may be a point alone), decodes it as the command loop does: its points from `points` on as the
// sums write them, its parts from `parts` on (room made for those the geometry can make). Any
// other command leaves made.whole false, and the loop decodes the geometry from its steps;
// kMvtNotGathered sets nothing.
using MvtPartsFunction = size_t (*)(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, int16_t* steps,
                                    TileGridPoint* points, MvtPart* parts, MvtPartsMade& made);

struct MvtGridRunDecoder
{
    MvtGatherFunction gather;
    MvtGridSumFunction rings;
    MvtGridSumFunction lines;
    MvtPartsFunction ringParts;
    MvtPartsFunction lineParts;
};

const MvtGridRunDecoder& MvtScalarGridRuns();
// Null functions where the processor lacks the instructions.
const MvtGridRunDecoder& MvtVectorGridRuns();
// The vector decoder where it runs, else the scalar one; chosen once.
const MvtGridRunDecoder& MvtGridRuns();
