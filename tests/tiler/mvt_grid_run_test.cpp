#include "tiler/mvt_grid_run.h"
#include "tiler/pbf_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Step = std::pair<int64_t, int64_t>;

uint64_t ZigZag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }

// A varint padded to `width` bytes with empty groups, as encoders may write it.
void PutVarint(std::vector<uint8_t>& bytes, uint64_t value, int width)
{
    int written = 0;
    while (value >= 0x80 || written + 1 < width)
    {
        bytes.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
        ++written;
    }
    bytes.push_back(static_cast<uint8_t>(value));
}

// What a run decodes to, as the geometry decoder drives a run decoder: it reads the pair a
// decoder stops at itself, then calls the decoder again.
struct RunResult
{
    uint32_t taken = 0;
    size_t cursor = 0;
    bool fits = false;
    int64_t cx = 0;
    int64_t cy = 0;
    uint64_t area = 0;
    std::vector<Step> points;
};

RunResult Drive(MvtGridRunFunction decode, bool rings, const std::vector<uint8_t>& bytes, size_t end, uint32_t pairs,
                Step start)
{
    // Exactly the room the geometry decoder makes, so that a write past it is caught.
    std::vector<TileGridPoint> points(pairs + kMvtGridRunSlack);
    MvtGeometryState run;
    run.cx = static_cast<uint64_t>(start.first);
    run.cy = static_cast<uint64_t>(start.second);
    // The byte before the run is its command.
    const uint8_t* cursor = bytes.data() + 1;
    const uint8_t* const stop = bytes.data() + end;
    const uint8_t* const readable = bytes.data() + bytes.size();
    uint32_t taken = 0;
    while (taken < pairs)
    {
        taken += decode(run, cursor, stop, readable, pairs - taken, points.data());
        if (taken == pairs)
            break;
        uint64_t dx = 0;
        uint64_t dy = 0;
        const uint8_t* at = cursor;
        if (!PbfReadVarint(at, stop, dx) || !PbfReadVarint(at, stop, dy))
            break;
        cursor = at;
        if (rings)
            MvtStepOnGrid<true>(run, dx, dy, points.data());
        else
            MvtStepOnGrid<false>(run, dx, dy, points.data());
        ++taken;
    }
    RunResult result;
    result.taken = taken;
    result.cursor = static_cast<size_t>(cursor - bytes.data());
    result.fits = MvtFitsGrid(run.range);
    result.cx = static_cast<int64_t>(run.cx);
    result.cy = static_cast<int64_t>(run.cy);
    result.area = run.area;
    for (size_t i = 0; i < run.count; ++i)
        result.points.emplace_back(points[i].x, points[i].y);
    return result;
}

// The same from the steps themselves: the pairs that end by end, their points without repeats,
// twice the area swept from the start.
RunResult Expect(const std::vector<Step>& steps, const std::vector<size_t>& pairEnds, size_t end, Step start)
{
    RunResult result;
    result.fits = true;
    result.cursor = 1;
    int64_t x = start.first;
    int64_t y = start.second;
    for (size_t i = 0; i < steps.size() && pairEnds[i] <= end; ++i)
    {
        const int64_t nx = x + steps[i].first;
        const int64_t ny = y + steps[i].second;
        result.area +=
            static_cast<uint64_t>(y) * static_cast<uint64_t>(nx) - static_cast<uint64_t>(x) * static_cast<uint64_t>(ny);
        result.fits = result.fits && nx >= -32768 && nx <= 32767 && ny >= -32768 && ny <= 32767;
        if (steps[i] != Step(0, 0))
            result.points.emplace_back(nx, ny);
        x = nx;
        y = ny;
        ++result.taken;
        result.cursor = pairEnds[i];
    }
    result.cx = x;
    result.cy = y;
    return result;
}

void ExpectSame(const RunResult& decoded, const RunResult& expected, bool rings)
{
    EXPECT_EQ(decoded.taken, expected.taken);
    EXPECT_EQ(decoded.cursor, expected.cursor);
    ASSERT_EQ(decoded.fits, expected.fits);
    // Off the grid the layer is decoded again in floats: only the bytes taken must agree.
    if (!expected.fits)
        return;
    EXPECT_EQ(decoded.cx, expected.cx);
    EXPECT_EQ(decoded.cy, expected.cy);
    if (rings)
    {
        EXPECT_EQ(decoded.area, expected.area);
    }
    EXPECT_EQ(decoded.points, expected.points);
}
} // namespace

TEST(MvtGridRun, VectorAndScalarRunsReadEveryPointAsWritten)
{
    // Runs of every length around the vector decoder's blocks, with steps of every width, repeats
    // and points off the grid, cut off by the geometry's end or followed by other bytes, each read
    // by both decoders as rings and as lines and compared with the points the steps make.
    using MakeStep = std::function<Step(std::mt19937&, size_t)>;
    auto within = [](std::mt19937& random, int64_t least, int64_t most) {
        const int64_t size = std::uniform_int_distribution<int64_t>(least, most)(random);
        return random() % 2 ? size : -size;
    };
    struct Case
    {
        const char* name;
        Step start;
        MakeStep step;
        // Every so many varints one is padded to five bytes (0: none).
        int padEvery;
    };
    const std::vector<Case> cases = {
        {"one-byte steps",
         {2000, 2000},
         [&](std::mt19937& r, size_t) { return Step(within(r, 0, 63), within(r, 1, 63)); },
         0},
        {"two-byte steps",
         {0, 0},
         [&](std::mt19937& r, size_t) { return Step(within(r, 64, 8191), within(r, 64, 8191)); },
         0},
        {"one- and two-byte steps",
         {100, 3000},
         [&](std::mt19937& r, size_t) { return Step(within(r, 0, 150), within(r, 0, 150)); },
         0},
        {"three-byte steps among others",
         {0, 0},
         [&](std::mt19937& r, size_t i) {
             // Out and back, so that the cursor stays on the grid.
             return i % 7 == 3 ? Step(within(r, 8192, 12000), 5) : Step(within(r, 0, 100), within(r, 0, 100));
         },
         0},
        {"five-byte padded varints",
         {500, 500},
         [&](std::mt19937& r, size_t) { return Step(within(r, 0, 100), within(r, 0, 100)); },
         11},
        {"repeated points",
         {1000, 1000},
         [&](std::mt19937& r, size_t i) {
             return i % 5 == 0 || i % 13 < 3 ? Step(0, 0) : Step(within(r, 0, 90), within(r, 0, 90));
         },
         0},
        {"steps of zero on one axis",
         {0, 0},
         [&](std::mt19937& r, size_t i) { return i % 2 ? Step(within(r, 1, 90), 0) : Step(0, within(r, 1, 90)); },
         0},
        {"along the grid's edges",
         {-32768, 32767},
         [](std::mt19937&, size_t i) { return i % 2 ? Step(-8191, 8192) : Step(8191, -8192); },
         0},
        {"a point off the grid and back",
         {32000, -32000},
         [&](std::mt19937& r, size_t i) {
             return i == 6 ? Step(1000, -1000) : i == 7 ? Step(-1000, 1000) : Step(within(r, 0, 20), within(r, 0, 20));
         },
         0},
        {"from a cursor off the grid",
         {40000, 0},
         [&](std::mt19937& r, size_t) { return Step(within(r, 0, 100), within(r, 0, 100)); },
         0},
        {"a five-byte step off the grid",
         {0, 0},
         [&](std::mt19937& r, size_t i) {
             return i == 9 ? Step(int64_t{1} << 30, 0) : Step(within(r, 0, 100), within(r, 0, 100));
         },
         0},
    };
    const std::vector<uint32_t> lengths = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 400};
    // How the run's bytes end: at the geometry's end with unread bytes after, cut off in its last
    // pair, followed by more commands of the geometry, or at the end of the readable bytes.
    enum Ending
    {
        AtEnd,
        CutOff,
        MoreCommands,
        AtReadableEnd,
    };
    const MvtGridRunDecoder& scalar = MvtScalarGridRuns();
    const MvtGridRunDecoder& vector = MvtVectorGridRuns();
    if (vector.rings == nullptr)
        GTEST_LOG_(INFO) << "no vector decoder on this processor: the scalar one is checked alone";
    std::mt19937 random(11);
    for (const Case& c : cases)
        for (uint32_t length : lengths)
            for (int ending = AtEnd; ending <= AtReadableEnd; ++ending)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " pairs, ending " +
                             std::to_string(ending));
                std::vector<Step> steps;
                std::vector<size_t> pairEnds;
                std::vector<uint8_t> bytes = {static_cast<uint8_t>((length << 3) | 2)};
                int varints = 0;
                for (uint32_t i = 0; i < length; ++i)
                {
                    steps.push_back(c.step(random, i));
                    for (int64_t delta : {steps.back().first, steps.back().second})
                        PutVarint(bytes, ZigZag(delta), c.padEvery != 0 && ++varints % c.padEvery == 0 ? 5 : 1);
                    pairEnds.push_back(bytes.size());
                }
                size_t end = bytes.size();
                if (ending == CutOff)
                    --end;
                if (ending == MoreCommands)
                {
                    // A ClosePath, then a MoveTo and a LineTo of two-byte steps.
                    for (uint8_t byte : {0x0F, 0x09, 0x90, 0x01, 0x20, 0x0A, 0xC8, 0x01, 0xC8, 0x01})
                        bytes.push_back(byte);
                    end = bytes.size();
                }
                // Bytes that continue, and ones that do not, past the end.
                if (ending != AtReadableEnd)
                    for (int i = 0; i < 48; ++i)
                        bytes.push_back(static_cast<uint8_t>(i % 3 ? 0x81 : 0x05));
                const RunResult expected = Expect(steps, pairEnds, end, c.start);
                for (bool rings : {true, false})
                {
                    SCOPED_TRACE(rings ? "rings" : "lines");
                    {
                        SCOPED_TRACE("scalar");
                        ExpectSame(Drive(rings ? scalar.rings : scalar.lines, rings, bytes, end, length, c.start),
                                   expected, rings);
                    }
                    if (vector.rings != nullptr)
                    {
                        SCOPED_TRACE("vector");
                        ExpectSame(Drive(rings ? vector.rings : vector.lines, rings, bytes, end, length, c.start),
                                   expected, rings);
                    }
                }
            }
}
