#include "support/mvt_writer.h"
#include "tiler/mvt.h"
#include "tiler/mvt_grid_run.h"
#include "tiler/pbf_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Step = std::pair<int64_t, int64_t>;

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

namespace
{
// Bytes that end where a page no access is allowed to begins: a load past the end faults, where a
// sanitizer would not see it (the vector decoder's loads are intrinsics).
class GuardedBytes
{
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        readable = (bytes.size() + page - 1) / page * page;
        void* mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<uint8_t*>(mapped);
        if (mprotect(base + readable, page, PROT_NONE) != 0)
            return;
        first = base + readable - bytes.size();
        std::memcpy(first, bytes.data(), bytes.size());
        total = readable + page;
    }
    ~GuardedBytes()
    {
        if (base)
            munmap(base, total ? total : readable);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return first; }
    bool ok() const { return first != nullptr; }

private:
    uint8_t* base = nullptr;
    uint8_t* first = nullptr;
    size_t readable = 0;
    size_t total = 0;
};
} // namespace

// A geometry at the very end of a tile: the run decoders may load up to the end of the readable
// bytes and no further, whatever the number of bytes left after the last whole block.
TEST(MvtGridRun, RunsEndingAtTheLastReadableByteLoadNothingPastIt)
{
    std::mt19937 random(7);
    for (uint32_t pairs = 1; pairs <= 90; ++pairs)
    {
        SCOPED_TRACE(pairs);
        // Steps of one and two bytes, the run the vector loop takes.
        std::vector<uint8_t> run = {0};
        std::vector<std::pair<int64_t, int64_t>> line = {{100, 100}};
        for (uint32_t i = 0; i < pairs; ++i)
        {
            // Never a repeat, so that every step is a point of the line.
            const int64_t dx = static_cast<int64_t>(random() % 100 + 1) * (random() % 2 ? 1 : -1);
            const int64_t dy = static_cast<int64_t>(random() % 7) - 3;
            PutVarint(run, ZigZag(dx), 1);
            PutVarint(run, ZigZag(dy), 1);
            line.emplace_back(line.back().first + dx, line.back().second + dy);
        }
        for (const MvtGridRunDecoder* decoder : {&MvtScalarGridRuns(), &MvtVectorGridRuns()})
        {
            if (decoder->lines == nullptr)
                continue;
            GuardedBytes guarded(run);
            ASSERT_TRUE(guarded.ok());
            for (MvtGridRunFunction decode : {decoder->lines, decoder->rings})
            {
                std::vector<TileGridPoint> points(pairs + kMvtGridRunSlack);
                MvtGeometryState state;
                state.cx = 100;
                state.cy = 100;
                const uint8_t* cursor = guarded.data() + 1;
                const uint8_t* const end = guarded.data() + run.size();
                uint32_t taken = decode(state, cursor, end, end, pairs, points.data());
                EXPECT_LE(taken, pairs);
                EXPECT_LE(cursor, end);
            }
        }

        // The same run as the last bytes of a whole tile, decoded by the layer decoder.
        PbfWriter geometry;
        geometry.Varint(MvtGeometry::Command(1, 1)).Varint(ZigZag(100)).Varint(ZigZag(100));
        geometry.Varint(MvtGeometry::Command(2, pairs));
        geometry.Raw(std::string(run.begin() + 1, run.end()));
        PbfWriter feature;
        feature.VarintField(3, 2).BytesField(4, geometry.bytes);
        PbfWriter body;
        body.BytesField(1, "lines").VarintField(5, 4096).MessageField(2, feature);
        PbfWriter tile;
        tile.MessageField(3, body);
        const std::vector<uint8_t> bytes = tile.Data();
        GuardedBytes guarded(bytes);
        ASSERT_TRUE(guarded.ok());
        std::vector<TileLayer> layers;
        ASSERT_TRUE(MvtReadTile(guarded.data(), bytes.size(), layers));
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_EQ(layers[0].features.size(), 1u);
        const TileFeatureView decoded = layers[0].features[0];
        ASSERT_EQ(decoded.lines.size(), 1u);
        ASSERT_EQ(decoded.lines[0].size(), line.size());
        EXPECT_EQ(decoded.lines[0].back(),
                  TilePointSpan::FromGrid(
                      TileGridPoint{static_cast<int16_t>(line.back().first), static_cast<int16_t>(line.back().second)},
                      1.0 / 4095.0));
    }
}
