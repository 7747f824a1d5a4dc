#include "tiler/mvt_grid_run.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_MVT_VECTOR_RUNS 1
#include <immintrin.h>
#endif

namespace
{
// A varint at a time: it loads nothing before cursor or past end. Out of line (as is the scalar
// sum), so that the vector decoders' rare calls of them keep their registers free.
[[gnu::noinline]] size_t GatherScalar(const uint8_t* cursor, const uint8_t* end, const uint8_t*, int16_t* steps)
{
    size_t count = 0;
    while (cursor < end)
    {
        uint32_t value = *cursor++;
        if (value >= 0x80)
        {
            // Cut off by the end, or of three bytes or more.
            if (cursor == end)
                break;
            if (*cursor >= 0x80)
                return kMvtNotGathered;
            value = (value & 0x7F) | (static_cast<uint32_t>(*cursor++) << 7);
        }
        steps[count++] = static_cast<int16_t>((value >> 1) ^ (0u - (value & 1)));
    }
    return count;
}

// The run is held in locals so that it stays in registers.
template <bool kRings>
inline void SumSteps(MvtGeometryState& state, const int16_t* steps, uint32_t pairs, TileGridPoint* base)
{
    MvtGeometryState run = state;
    for (uint32_t i = 0; i < pairs; ++i)
        MvtStepOnGrid<kRings>(run, static_cast<uint64_t>(int64_t{steps[2 * i]}),
                              static_cast<uint64_t>(int64_t{steps[2 * i + 1]}), base);
    state = run;
}

template <bool kRings>
[[gnu::noinline]] void SumScalar(MvtGeometryState& state, const int16_t* steps, uint32_t pairs, TileGridPoint* base)
{
    SumSteps<kRings>(state, steps, pairs, base);
}

// The walk of MvtPartsFunction by the given gather and sum (inlined, so that the walk stays in
// registers).
template <bool kRings, typename Gather, typename Sum>
inline size_t DecodeParts(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, int16_t* steps,
                          TileGridPoint* base, MvtPart* parts, MvtPartsMade& made, Gather gather, Sum sum)
{
    const size_t count = gather(cursor, end, readable, steps);
    if (count == kMvtNotGathered)
        return count;
    // The step a MoveTo of one point gathers to: its varint zigzag-decoded.
    constexpr int16_t kMoveToOne = -5;
    static_assert((EMvtCommand::MoveTo | 1u << 3) == 9u, "a MoveTo of one point is the varint 9");
    MvtGeometryState geometry;
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    size_t first = 0;
    bool open = false;
    size_t written = 0;
    // A repeated grid point leaves the cursor where it was: the last kept point is at it. The step
    // back to the first point closes the area sum.
    auto endPart = [&] {
        geometry.area += geometry.cy * x0 - geometry.cx * y0;
        parts[written++] = {static_cast<uint32_t>(geometry.count - first), static_cast<int64_t>(geometry.area)};
        open = false;
    };
    auto startPart = [&](size_t at) {
        if (open)
            endPart();
        geometry.cx += static_cast<uint64_t>(int64_t{steps[at + 1]});
        geometry.cy += static_cast<uint64_t>(int64_t{steps[at + 2]});
        x0 = geometry.cx;
        y0 = geometry.cy;
        first = geometry.count;
        open = true;
        geometry.area = 0;
        base[geometry.count++] = MvtMakeGridPoint(geometry.cx, geometry.cy, geometry.range);
    };
    for (size_t at = 0; at != count;)
    {
        if (steps[at] != kMoveToOne || count - at < 3)
            return count;
        // A point alone at the end, as a point feature is.
        if (count - at == 3)
        {
            startPart(at);
            break;
        }
        const uint32_t lineTo = MvtStepVarint(steps[at + 3]);
        const uint32_t pairs = lineTo >> 3;
        if ((lineTo & 7) != EMvtCommand::LineTo || pairs == 0 || (count - at - 4) / 2 < pairs)
            return count;
        startPart(at);
        sum(geometry, steps + at + 4, pairs, base);
        at += 4 + 2 * size_t{pairs};
        if (at == count)
            break;
        const uint32_t close = MvtStepVarint(steps[at]);
        if ((close & 7) == EMvtCommand::ClosePath && (close >> 3) > 0)
        {
            base[geometry.count++] = base[first];
            endPart();
            ++at;
        }
    }
    if (open)
        endPart();
    made.whole = true;
    made.fits = MvtFitsGrid(geometry.range);
    made.points = geometry.count;
    made.parts = written;
    return count;
}

template <bool kRings>
size_t PartsScalar(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, int16_t* steps,
                   TileGridPoint* points, MvtPart* parts, MvtPartsMade& made)
{
    return DecodeParts<kRings>(cursor, end, readable, steps, points, parts, made, GatherScalar, SumSteps<kRings>);
}

#ifdef QM_MVT_VECTOR_RUNS
#define QM_VECTOR_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

// Blocks of 32 bytes whose varints are all of one or two bytes, as nearly every step on a grid of
// 4096 is. A block's continuation bits say where each varint ends, so the bytes of the varints
// ending in each eight-byte window are gathered into 16-bit lanes by one shuffle, chosen by the
// window's bits and the bit of the byte before it (a varint begun there ends in the window), and
// zigzag-decoded there, two windows to a 256-bit register. A run's groups of eight points are
// then summed from the cursor in registers.
constexpr int kBlock = 32;
// A window is loaded from the byte before it, 16 bytes: the last window reaches this far.
constexpr ptrdiff_t kBlockReach = 3 * 8 - 1 + 16;

struct alignas(16) Shuffle
{
    uint8_t bytes[16];
};

struct VectorTables
{
    // By the continuation bits of the byte before the window (bit 0) and of its eight bytes.
    Shuffle window[512];
    // Eight lanes of ones, then eight of zeros: loaded from 8 - n, the first n lanes of a group.
    int32_t firstLanes[16];
};

constexpr VectorTables MakeTables()
{
    VectorTables made{};
    for (uint32_t bits = 0; bits < 512; ++bits)
    {
        Shuffle& shuffle = made.window[bits];
        for (uint8_t& byte : shuffle.bytes)
            byte = 0x80;
        int lane = 0;
        // Window byte e sits at e + 1 of the load; bit e + 1 is its continuation bit.
        for (int e = 0; e < 8; ++e)
        {
            if ((bits >> (e + 1)) & 1)
                continue;
            const bool twoBytes = (bits >> e) & 1;
            shuffle.bytes[2 * lane] = static_cast<uint8_t>(twoBytes ? e : e + 1);
            shuffle.bytes[2 * lane + 1] = static_cast<uint8_t>(twoBytes ? e + 1 : 0x80);
            ++lane;
        }
    }
    for (int lane = 0; lane < 16; ++lane)
        made.firstLanes[lane] = lane < 8 ? -1 : 0;
    return made;
}

// Built at compile time, so that no call checks whether it is made.
alignas(32) constexpr VectorTables kTables = MakeTables();

QM_VECTOR_TARGET inline __m128i Entry(uint64_t offset)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(kTables.window) + offset));
}

// Two windows a register: the bytes loaded from `from`, the shuffles at the table's byte offsets.
QM_VECTOR_TARGET inline __m256i GatherWindows(const uint8_t* from, uint64_t lowEntry, uint64_t highEntry)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i gathered = _mm256_shuffle_epi8(
        bytes, _mm256_inserti128_si256(_mm256_castsi128_si256(Entry(lowEntry)), Entry(highEntry), 1));
    // The 7-bit groups (continuation bits cleared) weighed 1 and 128 and added: the varint's value.
    const __m256i value = _mm256_maddubs_epi16(_mm256_set1_epi16(static_cast<int16_t>(0x8001)),
                                               _mm256_and_si256(gathered, _mm256_set1_epi16(0x7F7F)));
    return _mm256_xor_si256(_mm256_srli_epi16(value, 1),
                            _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_and_si256(value, _mm256_set1_epi16(1))));
}

// Gathers the varints ending in the block's bytes that `usable` holds as steps from out on, and
// returns how many; kMvtNotGathered for a varint of three bytes or more. `carry` is the
// continuation bit of the byte before the block, and becomes that of its last byte.
QM_VECTOR_TARGET inline size_t GatherBlock(const uint8_t* block, uint32_t usable, uint64_t& carry, int16_t* out)
{
    const uint32_t continues =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block))));
    // Bit i: byte i - 1 continues (bit 0 for the byte before the block).
    const uint64_t before = (uint64_t{continues} << 1) + carry;
    // A byte that continues after one that continues is in a varint of three bytes or more.
    if ((before & continues & usable) != 0)
        return kMvtNotGathered;
    carry = continues >> (kBlock - 1);
    const uint32_t stops = ~continues & usable;
    // Window w's nine bits as a byte offset into the table.
    const uint64_t entries = before << 4;
    // Rotated rather than shifted: the mask keeps only bits that a shift would keep, and a rotation
    // leaves entries as it was (one instruction less a window).
    auto entry = [entries](int window) {
        return window == 0 ? entries & (0x1FF << 4)
                           : ((entries >> (8 * window)) | (entries << (64 - 8 * window))) & (0x1FF << 4);
    };
    // One load holds windows 0 and 2 in its two halves, another 1 and 3. Each window's spare lanes
    // are overwritten by the next one's steps: they are stored in order.
    const __m256i evenWindows = GatherWindows(block - 1, entry(0), entry(2));
    const __m256i oddWindows = GatherWindows(block + 7, entry(1), entry(3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(evenWindows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + _mm_popcnt_u32(stops & 0xFF)),
                     _mm256_castsi256_si128(oddWindows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + _mm_popcnt_u32(stops & 0xFFFF)),
                     _mm256_extracti128_si256(evenWindows, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + _mm_popcnt_u32(stops & 0xFFFFFF)),
                     _mm256_extracti128_si256(oddWindows, 1));
    return static_cast<size_t>(_mm_popcnt_u32(stops));
}

// Where the summing of points is: the cursor in every 32-bit lane as (x, y), the lanes where a
// point left the 16-bit range, and the area in four 64-bit lanes.
struct VectorSums
{
    __m256i cursor;
    __m256i wrapped;
    __m256i area;
};

// Moves a group's eight points stored from `at` on to the front without its repeats (bit per
// point), and returns how many it keeps. Rare in tiles: out of line and from memory, so that the
// sums keep their registers.
[[gnu::noinline]] size_t CompactGroup(TileGridPoint* at, uint32_t repeats)
{
    size_t kept = 0;
    for (int point = 0; point < 8; ++point)
        if (((repeats >> point) & 1) == 0)
            at[kept++] = at[point];
    return kept;
}

// Adds eight steps from deltas (x, y alternating) as points from base + count on; the last group
// of a run only its first `left`.
template <bool kRings, bool kLast>
QM_VECTOR_TARGET inline void SumGroup(VectorSums& sums, const int16_t* deltas, uint32_t left, TileGridPoint* base,
                                      size_t& count)
{
    __m256i steps = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(deltas));
    // Past the run's last pair the steps are zero: repeats, which are not counted.
    if (kLast)
        steps = _mm256_and_si256(steps,
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTables.firstLanes + 8 - left)));
    // Within each half: four steps of at most 2^13 sum to within 16 bits.
    __m256i sum = _mm256_add_epi16(steps, _mm256_slli_si256(steps, 4));
    sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 8));
    // The second half goes on from the first half's last point.
    const __m256i halves = _mm256_shuffle_epi32(sum, 0xFF);
    const __m256i from = _mm256_add_epi16(sums.cursor, _mm256_permute2x128_si256(halves, halves, 0x08));
    const __m256i points = _mm256_add_epi16(from, sum);
    // Saturation and wrapping differ exactly where a point leaves the 16-bit range (where the
    // first half's last one does, the second half's start is off too, but that is caught).
    sums.wrapped = _mm256_or_si256(sums.wrapped, _mm256_xor_si256(points, _mm256_adds_epi16(from, sum)));
    if (kRings)
    {
        // A step's term p.y d.x - p.x d.y from the point before it equals that from the point it
        // makes (the d.x d.y cancel): each lane's (x, y) times (-d.y, d.x). A term is within 2^29,
        // two within 32 bits.
        const __m256i swapXY = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                                4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
        const __m256i negateX = _mm256_setr_epi16(-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1);
        const __m256i terms = _mm256_madd_epi16(points, _mm256_sign_epi16(_mm256_shuffle_epi8(steps, swapXY), negateX));
        const __m128i pairs = _mm_add_epi32(_mm256_castsi256_si128(terms), _mm256_extracti128_si256(terms, 1));
        sums.area = _mm256_add_epi64(sums.area, _mm256_cvtepi32_epi64(pairs));
    }
    const uint32_t repeats = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(steps, _mm256_setzero_si256()))));
    // The points as they are (past a last group's, spares), moved up over any repeats.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + count), points);
    if ((kLast ? _bzhi_u32(repeats, left) : repeats) == 0)
        count += kLast ? left : 8;
    else
        count += CompactGroup(base + count, repeats);
    // On by both halves' sums (a last group's past its run are zero), from the steps alone: a
    // group does not wait for the points of the one before it.
    sums.cursor =
        _mm256_add_epi16(sums.cursor, _mm256_add_epi16(halves, _mm256_permute2x128_si256(halves, halves, 0x01)));
}

QM_VECTOR_TARGET inline size_t GatherVector(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable,
                                            int16_t* steps)
{
    size_t count = 0;
    // The continuation bit of the byte before the block.
    uint64_t carry = 0;
    const uint8_t* block = cursor;
    // Whole blocks while their loads stay readable, then one that the end cuts short.
    const ptrdiff_t wholeUpTo = std::min(end - cursor - kBlock, readable - cursor - kBlockReach);
    if (wholeUpTo >= 0)
    {
        const uint8_t* const lastWhole = cursor + wholeUpTo;
        do
        {
            const size_t gathered = GatherBlock(block, ~0u, carry, steps + count);
            if (gathered == kMvtNotGathered)
                return kMvtNotGathered;
            count += gathered;
            block += kBlock;
        } while (block <= lastWhole);
    }
    if (block >= end)
        return count;
    if (readable - block >= kBlockReach)
    {
        // Short of a whole block, else the loop would have taken it.
        const size_t gathered =
            GatherBlock(block, (1u << static_cast<uint32_t>(end - block)) - 1, carry, steps + count);
        return gathered == kMvtNotGathered ? gathered : count + gathered;
    }
    // Near the end of the readable bytes the blocks' loads would pass it: the rest one varint at a
    // time, from the start of one the last block left open.
    const size_t rest = GatherScalar(block - carry, end, readable, steps + count);
    return rest == kMvtNotGathered ? rest : count + rest;
}

template <bool kRings>
QM_VECTOR_TARGET inline void SumVector(MvtGeometryState& state, const int16_t* steps, uint32_t pairs,
                                       TileGridPoint* base)
{
    // The lanes hold the cursor in 16 bits: off the range, the scalar sum goes on.
    // A copy goes to the call, so that a caller's state can stay in registers.
    if (!MvtFitsGrid((state.cx + 0x8000) | (state.cy + 0x8000)))
    {
        MvtGeometryState off = state;
        SumScalar<kRings>(off, steps, pairs, base);
        state = off;
        return;
    }
    VectorSums sums;
    sums.cursor = _mm256_set1_epi32(static_cast<int>((state.cx & 0xFFFF) | ((state.cy & 0xFFFF) << 16)));
    sums.wrapped = _mm256_setzero_si256();
    sums.area = _mm256_setzero_si256();
    size_t count = state.count;
    const int16_t* const whole = steps + 2 * size_t{pairs & ~7u};
    for (; steps != whole; steps += 16)
        SumGroup<kRings, false>(sums, steps, 8, base, count);
    if ((pairs & 7) != 0)
        SumGroup<kRings, true>(sums, steps, pairs & 7, base, count);
    state.count = count;
    const uint32_t cursor = static_cast<uint32_t>(_mm256_cvtsi256_si32(sums.cursor));
    state.cx = static_cast<uint64_t>(int64_t{static_cast<int16_t>(cursor & 0xFFFF)});
    state.cy = static_cast<uint64_t>(int64_t{static_cast<int16_t>(cursor >> 16)});
    if (!_mm256_testz_si256(sums.wrapped, sums.wrapped))
        state.range |= 0x10000;
    if (kRings)
    {
        const __m128i area = _mm_add_epi64(_mm256_castsi256_si128(sums.area), _mm256_extracti128_si256(sums.area, 1));
        state.area +=
            static_cast<uint64_t>(_mm_cvtsi128_si64(area)) + static_cast<uint64_t>(_mm_extract_epi64(area, 1));
    }
}

template <bool kRings>
QM_VECTOR_TARGET size_t PartsVector(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, int16_t* steps,
                                    TileGridPoint* points, MvtPart* parts, MvtPartsMade& made)
{
    return DecodeParts<kRings>(cursor, end, readable, steps, points, parts, made, GatherVector, SumVector<kRings>);
}

bool HasVectorRuns()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif
} // namespace

const MvtGridRunDecoder& MvtScalarGridRuns()
{
    static const MvtGridRunDecoder decoder{GatherScalar, SumScalar<true>, SumScalar<false>, PartsScalar<true>,
                                           PartsScalar<false>};
    return decoder;
}

const MvtGridRunDecoder& MvtVectorGridRuns()
{
#ifdef QM_MVT_VECTOR_RUNS
    static const MvtGridRunDecoder decoder =
        HasVectorRuns()
            ? MvtGridRunDecoder{GatherVector, SumVector<true>, SumVector<false>, PartsVector<true>, PartsVector<false>}
            : MvtGridRunDecoder{nullptr, nullptr, nullptr, nullptr, nullptr};
#else
    static const MvtGridRunDecoder decoder{nullptr, nullptr, nullptr, nullptr, nullptr};
#endif
    return decoder;
}

const MvtGridRunDecoder& MvtGridRuns()
{
    static const MvtGridRunDecoder& decoder =
        MvtVectorGridRuns().gather != nullptr ? MvtVectorGridRuns() : MvtScalarGridRuns();
    return decoder;
}
