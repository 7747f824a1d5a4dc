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

// One varint as written: where it starts, its bytes and its value.
struct Written
{
    size_t start = 0;
    int width = 0;
    uint64_t value = 0;
};

// What a gather must give for bytes up to end: the varints that end by end, zigzag-decoded, or
// kMvtNotGathered when one of three bytes or more has two bytes before end.
std::vector<int16_t> ExpectGathered(const std::vector<Written>& written, size_t end, bool& gathered)
{
    std::vector<int16_t> steps;
    gathered = true;
    for (const Written& varint : written)
    {
        if (varint.width >= 3 && varint.start + 1 < end)
            gathered = false;
        if (varint.start + static_cast<size_t>(varint.width) <= end)
            steps.push_back(static_cast<int16_t>(static_cast<int64_t>(MvtUnZigZag(varint.value))));
    }
    return steps;
}

// What a run of gathered steps sums to.
struct RunResult
{
    bool fits = false;
    int64_t cx = 0;
    int64_t cy = 0;
    uint64_t area = 0;
    std::vector<Step> points;
};

RunResult Sum(MvtGridSumFunction sum, const int16_t* steps, uint32_t pairs, Step start)
{
    // Exactly the room the geometry decoder makes, so that a write past it is caught.
    std::vector<TileGridPoint> points(pairs + kMvtGridRunSlack);
    MvtGeometryState run;
    run.cx = static_cast<uint64_t>(start.first);
    run.cy = static_cast<uint64_t>(start.second);
    MvtMakeGridPoint(run.cx, run.cy, run.range);
    sum(run, steps, pairs, points.data());
    RunResult result;
    result.fits = MvtFitsGrid(run.range);
    result.cx = static_cast<int64_t>(run.cx);
    result.cy = static_cast<int64_t>(run.cy);
    result.area = run.area;
    for (size_t i = 0; i < run.count; ++i)
        result.points.emplace_back(points[i].x, points[i].y);
    return result;
}

// The same from the steps themselves: the first `pairs`, their points without repeats, twice the
// area swept from the start.
RunResult Expect(const std::vector<Step>& steps, uint32_t pairs, Step start)
{
    RunResult result;
    int64_t x = start.first;
    int64_t y = start.second;
    result.fits = x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767;
    for (size_t i = 0; i < pairs; ++i)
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
    }
    result.cx = x;
    result.cy = y;
    return result;
}

void ExpectSame(const RunResult& summed, const RunResult& expected, bool rings)
{
    ASSERT_EQ(summed.fits, expected.fits);
    // Off the grid the layer is decoded again in floats: nothing else must agree.
    if (!expected.fits)
        return;
    EXPECT_EQ(summed.cx, expected.cx);
    EXPECT_EQ(summed.cy, expected.cy);
    if (rings)
    {
        EXPECT_EQ(summed.area, expected.area);
    }
    EXPECT_EQ(summed.points, expected.points);
}
} // namespace

TEST(MvtGridRun, VectorAndScalarDecodersReadEveryStepAsWritten)
{
    // Runs of every length around the vector decoder's blocks, with steps of every width, repeats
    // and points off the grid, cut off by the geometry's end or followed by other bytes, each
    // gathered by both decoders, summed as rings and as lines, and compared with the steps
    // written and the points they make.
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
        {"across the whole grid and back",
         {-32768, 32767},
         [](std::mt19937&, size_t i) { return i % 16 < 8 ? Step(8191, -8191) : Step(-8191, 8191); },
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
    if (vector.gather == nullptr)
        GTEST_LOG_(INFO) << "no vector decoder on this processor: the scalar one is checked alone";
    std::mt19937 random(11);
    for (const Case& c : cases)
        for (uint32_t length : lengths)
            for (int ending = AtEnd; ending <= AtReadableEnd; ++ending)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " pairs, ending " +
                             std::to_string(ending));
                std::vector<Step> steps;
                std::vector<Written> written = {{0, 1, (length << 3) | 2}};
                std::vector<uint8_t> bytes = {static_cast<uint8_t>((length << 3) | 2)};
                // Commands of up to 15 pairs take one byte, then two.
                if (length >= 16)
                {
                    bytes.clear();
                    PutVarint(bytes, (length << 3) | 2, 2);
                    written[0].width = 2;
                }
                int varints = 0;
                for (uint32_t i = 0; i < length; ++i)
                {
                    steps.push_back(c.step(random, i));
                    for (int64_t delta : {steps.back().first, steps.back().second})
                    {
                        const size_t start = bytes.size();
                        PutVarint(bytes, ZigZag(delta), c.padEvery != 0 && ++varints % c.padEvery == 0 ? 5 : 1);
                        written.push_back({start, static_cast<int>(bytes.size() - start), ZigZag(delta)});
                    }
                }
                size_t end = bytes.size();
                if (ending == CutOff)
                    --end;
                if (ending == MoreCommands)
                {
                    // A ClosePath, then a MoveTo and a LineTo of two-byte steps.
                    for (uint64_t value : {15, 9, 144, 32, 10, 200, 200})
                    {
                        const size_t start = bytes.size();
                        PutVarint(bytes, value, 1);
                        written.push_back({start, static_cast<int>(bytes.size() - start), value});
                    }
                    end = bytes.size();
                }
                // Bytes that continue, and ones that do not, past the end.
                if (ending != AtReadableEnd)
                    for (int i = 0; i < 48; ++i)
                        bytes.push_back(static_cast<uint8_t>(i % 3 ? 0x81 : 0x05));
                // The byte before the geometry, which loads may reach.
                bytes.insert(bytes.begin(), 0x81);
                bool gatherable = false;
                const std::vector<int16_t> expected = ExpectGathered(written, end, gatherable);
                for (const MvtGridRunDecoder* decoder : {&scalar, &vector})
                {
                    if (decoder->gather == nullptr)
                        continue;
                    SCOPED_TRACE(decoder == &scalar ? "scalar" : "vector");
                    std::vector<int16_t> gathered(end + kMvtGatherSlack);
                    const size_t count = decoder->gather(bytes.data() + 1, bytes.data() + 1 + end,
                                                         bytes.data() + bytes.size(), gathered.data());
                    if (!gatherable)
                    {
                        EXPECT_EQ(count, kMvtNotGathered);
                        continue;
                    }
                    ASSERT_EQ(count, expected.size());
                    gathered.resize(count);
                    ASSERT_EQ(gathered, expected);
                    // The command, then the pairs that end by end.
                    EXPECT_EQ(MvtStepVarint(gathered[0]), (length << 3) | 2);
                    const uint32_t pairs = std::min<uint32_t>(length, static_cast<uint32_t>((count - 1) / 2));
                    gathered.resize(count + kMvtGatherSlack);
                    for (bool rings : {true, false})
                    {
                        SCOPED_TRACE(rings ? "rings" : "lines");
                        ExpectSame(Sum(rings ? decoder->rings : decoder->lines, gathered.data() + 1, pairs, c.start),
                                   Expect(steps, pairs, c.start), rings);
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

// A geometry at the very end of a tile: the gathers may load up to the end of the readable bytes
// and no further, whatever the number of bytes left after the last whole block.
TEST(MvtGridRun, GeometriesEndingAtTheLastReadableByteLoadNothingPastIt)
{
    std::mt19937 random(7);
    for (uint32_t pairs = 1; pairs <= 90; ++pairs)
    {
        SCOPED_TRACE(pairs);
        // Steps of one and two bytes, after a byte that loads may reach.
        std::vector<uint8_t> run = {0};
        std::vector<int16_t> steps;
        std::vector<std::pair<int64_t, int64_t>> line = {{100, 100}};
        for (uint32_t i = 0; i < pairs; ++i)
        {
            // Never a repeat, so that every step is a point of the line.
            const int64_t dx = static_cast<int64_t>(random() % 100 + 1) * (random() % 2 ? 1 : -1);
            const int64_t dy = static_cast<int64_t>(random() % 7) - 3;
            PutVarint(run, ZigZag(dx), 1);
            PutVarint(run, ZigZag(dy), 1);
            steps.insert(steps.end(), {static_cast<int16_t>(dx), static_cast<int16_t>(dy)});
            line.emplace_back(line.back().first + dx, line.back().second + dy);
        }
        for (const MvtGridRunDecoder* decoder : {&MvtScalarGridRuns(), &MvtVectorGridRuns()})
        {
            if (decoder->gather == nullptr)
                continue;
            GuardedBytes guarded(run);
            ASSERT_TRUE(guarded.ok());
            const uint8_t* const end = guarded.data() + run.size();
            std::vector<int16_t> gathered(run.size() + kMvtGatherSlack);
            ASSERT_EQ(decoder->gather(guarded.data() + 1, end, end, gathered.data()), steps.size());
            gathered.resize(steps.size());
            EXPECT_EQ(gathered, steps);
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

namespace
{
// A part as written: the MoveTo's step, the LineTo's steps, and whether a ClosePath follows.
struct WrittenPart
{
    Step move;
    std::vector<Step> line;
    bool close = false;
};

// What a parts function made of a geometry.
struct PartsResult
{
    bool whole = false;
    bool fits = false;
    std::vector<Step> points;
    std::vector<std::pair<uint32_t, int64_t>> parts;
};

// The steps a worker's list holds from an earlier geometry, from `phase` on: parts of the usual
// shape, a MoveTo of one point (-5 gathered) and a LineTo of one (5), each of which a walk that
// went past the steps gathered would take on.
PartsResult DecodeParts(MvtPartsFunction decode, const std::vector<uint8_t>& bytes, bool rings, size_t phase)
{
    // The byte before the geometry, which loads may reach, and the room the geometry decoder makes.
    std::vector<uint8_t> padded = {0x81};
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    const size_t most = bytes.size() / 2 + 1;
    std::vector<TileGridPoint> points(most + kMvtGridRunSlack);
    std::vector<MvtPart> parts(most);
    std::vector<int16_t> steps(bytes.size() + kMvtGatherSlack);
    constexpr int16_t kEarlier[] = {-5, 3, 4, 5, 1, 1};
    for (size_t i = 0; i < steps.size(); ++i)
        steps[i] = kEarlier[(i + phase) % std::size(kEarlier)];
    MvtPartsMade made;
    PartsResult result;
    if (decode(padded.data() + 1, padded.data() + padded.size(), padded.data() + padded.size(), steps.data(),
               points.data(), parts.data(), made) == kMvtNotGathered ||
        !made.whole)
        return result;
    result.whole = true;
    result.fits = made.fits;
    for (size_t i = 0; i < made.points; ++i)
        result.points.emplace_back(points[i].x, points[i].y);
    for (size_t i = 0; i < made.parts; ++i)
        result.parts.emplace_back(parts[i].count, rings ? parts[i].doubledArea : 0);
    return result;
}

// The points and parts of written parts, each starting where the one before left the cursor.
PartsResult ExpectParts(const std::vector<WrittenPart>& written, bool rings)
{
    PartsResult result;
    result.whole = true;
    result.fits = true;
    int64_t x = 0;
    int64_t y = 0;
    auto onGrid = [&] { result.fits = result.fits && x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767; };
    for (const WrittenPart& part : written)
    {
        x += part.move.first;
        y += part.move.second;
        onGrid();
        const size_t first = result.points.size();
        const int64_t x0 = x;
        const int64_t y0 = y;
        int64_t area = 0;
        result.points.emplace_back(x, y);
        for (const Step& step : part.line)
        {
            area += y * (x + step.first) - x * (y + step.second);
            x += step.first;
            y += step.second;
            onGrid();
            if (step != Step(0, 0))
                result.points.emplace_back(x, y);
        }
        if (part.close)
            result.points.push_back(result.points[first]);
        area += y * x0 - x * y0;
        result.parts.emplace_back(static_cast<uint32_t>(result.points.size() - first), rings ? area : 0);
    }
    return result;
}

std::vector<uint8_t> WriteParts(const std::vector<WrittenPart>& written)
{
    std::vector<uint8_t> bytes;
    for (const WrittenPart& part : written)
    {
        PutVarint(bytes, MvtGeometry::Command(1, 1), 1);
        PutVarint(bytes, ZigZag(part.move.first), 1);
        PutVarint(bytes, ZigZag(part.move.second), 1);
        // A point alone: no LineTo.
        if (!part.line.empty())
            PutVarint(bytes, MvtGeometry::Command(2, static_cast<uint32_t>(part.line.size())), 1);
        for (const Step& step : part.line)
        {
            PutVarint(bytes, ZigZag(step.first), 1);
            PutVarint(bytes, ZigZag(step.second), 1);
        }
        if (part.close)
            PutVarint(bytes, MvtGeometry::Command(7, 1), 1);
    }
    return bytes;
}
} // namespace

// Geometries whose parts all have the usual shape are decoded whole, by both decoders alike, into
// the points and parts the commands make; any other command leaves them to the command loop. No
// step past those gathered counts, whatever an earlier geometry left there.
TEST(MvtGridRun, PartsOfTheUsualShapeDecodeWholeAndOthersAreLeftToTheLoop)
{
    std::mt19937 random(5);
    auto steps = [&](size_t count, int64_t most, bool repeats) {
        std::vector<Step> made;
        for (size_t i = 0; i < count; ++i)
        {
            const int64_t dx = static_cast<int64_t>(random() % (2 * most + 1)) - most;
            const int64_t dy = static_cast<int64_t>(random() % (2 * most + 1)) - most;
            made.emplace_back(repeats && i % 4 == 1 ? Step(0, 0) : Step(dx, dy));
        }
        return made;
    };
    struct Case
    {
        std::string name;
        std::vector<WrittenPart> parts;
        // Varints after the parts, and bytes cut off the end.
        std::vector<uint64_t> after;
        size_t cut;
        bool whole;
    };
    const WrittenPart square = {{100, 100}, {{50, 0}, {0, 50}, {-50, 0}}, true};
    const WrittenPart hole = {{10, 10}, {{0, 20}, {20, 0}, {0, -20}}, true};
    std::vector<Case> cases = {
        {"a ring", {square}, {}, 0, true},
        {"a ring and a hole", {square, hole}, {}, 0, true},
        {"a line", {{{5, 5}, {{10, 0}}, false}}, {}, 0, true},
        {"lines, one after another", {{{5, 5}, {{10, 0}}, false}, {{1, 1}, {{0, 3}, {4, 4}}, false}}, {}, 0, true},
        {"a ring of repeats", {{{0, 0}, {{0, 0}, {0, 0}, {0, 0}}, true}}, {}, 0, true},
        {"a line after a ring", {square, {{-3, 7}, {{1, 2}, {3, 4}}, false}}, {}, 0, true},
        {"a ring off the grid", {{{8000, 0}, {{8000, 0}, {8000, 0}, {8000, 0}, {8000, 0}, {0, 1}}, true}}, {}, 0, true},
        {"a ring back from off the grid",
         {{{8000, 0}, {{8000, 0}, {8000, 0}, {8000, 0}, {8000, 0}, {-8000, 1}, {-8000, 0}}, true}, square},
         {},
         0,
         true},
        {"a step of three bytes", {{{20000, 0}, {{1, 0}, {0, 1}}, true}}, {}, 0, false},
        {"long rings of two-byte steps",
         {{{0, 0}, steps(100, 3000, false), true}, {{7, 7}, steps(37, 900, true), true}},
         {},
         0,
         true},
        {"a MoveTo of two points", {square}, {MvtGeometry::Command(1, 2), 2, 2, 4, 4}, 0, false},
        {"a LineTo of no points", {square}, {MvtGeometry::Command(1, 1), 2, 2, MvtGeometry::Command(2, 0)}, 0, false},
        {"a ClosePath of none", {{{5, 5}, {{10, 0}}, false}}, {MvtGeometry::Command(7, 0)}, 0, false},
        {"a second LineTo", {{{5, 5}, {{10, 0}}, false}}, {MvtGeometry::Command(2, 1), 4, 4}, 0, false},
        {"a point", {{{5, 7}, {}, false}}, {}, 0, true},
        {"a point after a ring and a line", {square, {{5, 5}, {{10, 0}}, false}, {{1, 2}, {}, false}}, {}, 0, true},
        // Rare: the command loop reads them.
        {"points, one after another", {{{5, 7}, {}, false}, {{0, 0}, {}, false}}, {}, 0, false},
        {"a ring after a point", {{{5, 7}, {}, false}, square}, {}, 0, false},
        {"a ClosePath after a point", {{{5, 7}, {}, false}}, {MvtGeometry::Command(7, 1)}, 0, false},
        {"a MoveTo cut off", {square}, {MvtGeometry::Command(1, 1), 2}, 0, false},
        {"an unknown command", {square}, {MvtGeometry::Command(3, 1)}, 0, false},
        {"a LineTo cut off in a pair", {square, hole}, {}, 2, false},
        {"a LineTo cut off by a pair", {{{100, 100}, {{50, 0}, {0, 50}, {-50, 0}}, false}}, {}, 2, false},
        {"a LineTo of more pairs than the geometry holds",
         {square},
         {MvtGeometry::Command(1, 1), 2, 2, MvtGeometry::Command(2, 2000), 4, 4, 6, 6},
         0,
         false},
        {"a ClosePath cut off", {square}, {}, 1, true},
    };
    for (int i = 0; i < 40; ++i)
    {
        Case made{"random " + std::to_string(i), {}, {}, 0, true};
        for (size_t part = 0; part <= random() % 4; ++part)
            made.parts.push_back(
                {steps(1, 200, false)[0], steps(1 + random() % 30, i % 2 ? 60 : 4000, i % 3 == 0), random() % 2 == 0});
        cases.push_back(made);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = WriteParts(c.parts);
        for (uint64_t varint : c.after)
            PutVarint(bytes, varint, 1);
        bytes.resize(bytes.size() - c.cut);
        // A ClosePath cut off leaves its part a line.
        std::vector<WrittenPart> read = c.parts;
        if (c.cut == 1 && c.whole)
            read.back().close = false;
        for (bool rings : {true, false})
        {
            SCOPED_TRACE(rings ? "rings" : "lines");
            const PartsResult expected = c.whole ? ExpectParts(read, rings) : PartsResult();
            for (const MvtGridRunDecoder* decoder : {&MvtScalarGridRuns(), &MvtVectorGridRuns()})
            {
                if (decoder->gather == nullptr)
                    continue;
                SCOPED_TRACE(decoder == &MvtScalarGridRuns() ? "scalar" : "vector");
                for (size_t phase = 0; phase < 6; ++phase)
                {
                    SCOPED_TRACE("earlier steps from " + std::to_string(phase));
                    const PartsResult made =
                        DecodeParts(rings ? decoder->ringParts : decoder->lineParts, bytes, rings, phase);
                    ASSERT_EQ(made.whole, expected.whole);
                    EXPECT_EQ(made.fits, expected.fits);
                    // Off the grid the layer is decoded again in floats: nothing else must agree.
                    if (!expected.fits)
                        continue;
                    EXPECT_EQ(made.points, expected.points);
                    EXPECT_EQ(made.parts, expected.parts);
                }
            }
        }
    }
}
