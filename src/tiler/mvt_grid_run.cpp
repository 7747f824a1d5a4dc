#include "tiler/mvt_grid_run.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_MVT_VECTOR_RUNS 1
#include <immintrin.h>
#endif

namespace
{
// A varint at a time: it loads nothing before cursor or past end.
size_t GatherScalar(const uint8_t* cursor, const uint8_t* end, const uint8_t*, int16_t* steps)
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
void SumScalar(MvtGeometryState& state, const int16_t* steps, uint32_t pairs, TileGridPoint* base)
{
    MvtGeometryState run = state;
    for (uint32_t i = 0; i < pairs; ++i)
        MvtStepOnGrid<kRings>(run, static_cast<uint64_t>(int64_t{steps[2 * i]}),
                              static_cast<uint64_t>(int64_t{steps[2 * i + 1]}), base);
    state = run;
}

#ifdef QM_MVT_VECTOR_RUNS
#define QM_VECTOR_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

// Blocks of 32 bytes whose varints are all of one or two bytes, as nearly every step on a grid of
// 4096 is. A block's continuation bits say where each varint ends, so the bytes of the varints
// ending in each eight-byte window are gathered into 16-bit lanes by one shuffle, chosen by the
// window's bits and the bit of the byte before it (a varint begun there ends in the window), and
// zigzag-decoded there. A run's groups of four points are then summed from the cursor in registers.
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
    // By the repeated points of a group (bit per point): the kept ones moved to the front.
    Shuffle compact[16];
};

const VectorTables& Tables()
{
    static const VectorTables tables = [] {
        VectorTables made{};
        for (uint32_t bits = 0; bits < 512; ++bits)
        {
            Shuffle& shuffle = made.window[bits];
            std::fill(std::begin(shuffle.bytes), std::end(shuffle.bytes), uint8_t{0x80});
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
        for (uint32_t repeats = 0; repeats < 16; ++repeats)
        {
            Shuffle& shuffle = made.compact[repeats];
            std::fill(std::begin(shuffle.bytes), std::end(shuffle.bytes), uint8_t{0x80});
            int kept = 0;
            for (int point = 0; point < 4; ++point)
            {
                if ((repeats >> point) & 1)
                    continue;
                for (int byte = 0; byte < 4; ++byte)
                    shuffle.bytes[4 * kept + byte] = static_cast<uint8_t>(4 * point + byte);
                ++kept;
            }
        }
        return made;
    }();
    return tables;
}

// Where the summing of points is: the cursor in every 32-bit lane as (x, y), the lanes where a
// point left the 16-bit range, and the area in two 64-bit lanes.
struct VectorSums
{
    __m128i cursor;
    __m128i wrapped;
    __m128i area;
};

// Adds `pairs` steps from deltas (x, y alternating) as points from base + count on.
template <bool kRings>
QM_VECTOR_TARGET inline void SumPoints(VectorSums& sums, const int16_t* deltas, uint32_t pairs, TileGridPoint* base,
                                       size_t& count, const VectorTables& tables)
{
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i negateY = _mm_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1);
    const __m128i swapXY = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    __m128i cursor = sums.cursor;
    for (uint32_t done = 0; done < pairs; done += 4)
    {
        __m128i steps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas + 2 * done));
        // Past the run's last pair the steps are zero: repeats, which are not counted.
        const __m128i inRun = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(pairs - done)), lanes);
        steps = _mm_and_si128(steps, inRun);
        // Four steps of at most 2^13 sum to within 16 bits.
        __m128i sum = _mm_add_epi16(steps, _mm_slli_si128(steps, 4));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
        const __m128i points = _mm_add_epi16(cursor, sum);
        // Saturation and wrapping differ exactly where a point leaves the 16-bit range.
        sums.wrapped = _mm_or_si128(sums.wrapped, _mm_xor_si128(points, _mm_adds_epi16(cursor, sum)));
        if (kRings)
        {
            // Each step's term, from the point before it p and the step d: p.y d.x - p.x d.y.
            const __m128i before = _mm_shuffle_epi8(_mm_alignr_epi8(points, cursor, 12), swapXY);
            const __m128i terms = _mm_madd_epi16(before, _mm_sign_epi16(steps, negateY));
            const __m128i pairSums =
                _mm_add_epi64(_mm_cvtepi32_epi64(terms), _mm_cvtepi32_epi64(_mm_unpackhi_epi64(terms, terms)));
            sums.area = _mm_add_epi64(sums.area, pairSums);
        }
        const int repeats = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(steps, _mm_setzero_si128())));
        const __m128i compact = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.compact[repeats].bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + count), _mm_shuffle_epi8(points, compact));
        count += 4 - static_cast<size_t>(_mm_popcnt_u32(static_cast<unsigned>(repeats)));
        cursor = _mm_shuffle_epi32(points, 0xFF);
    }
    sums.cursor = cursor;
}

// Gathers the varints ending in the block's four windows as steps from out on; `before` holds
// the continuation bits of the byte before the block (bit 0) and of its bytes, `stops` the ends
// that count.
QM_VECTOR_TARGET inline void GatherBlock(const uint8_t* block, uint64_t before, uint64_t stops, int16_t* out,
                                         const VectorTables& tables)
{
    const __m128i low7 = _mm_set1_epi16(0x007F);
    const __m128i high7 = _mm_set1_epi16(0x3F80);
    const __m128i one = _mm_set1_epi16(1);
    for (int window = 0; window < kBlock / 8; ++window)
    {
        const uint32_t bits = static_cast<uint32_t>(before >> (8 * window)) & 0x1FF;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * window - 1));
        const __m128i gathered =
            _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(tables.window[bits].bytes)));
        const __m128i value =
            _mm_or_si128(_mm_and_si128(gathered, low7), _mm_and_si128(_mm_srli_epi16(gathered, 1), high7));
        const __m128i delta =
            _mm_xor_si128(_mm_srli_epi16(value, 1), _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(value, one)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), delta);
        out += _mm_popcnt_u32(static_cast<uint32_t>(stops >> (8 * window)) & 0xFF);
    }
}

QM_VECTOR_TARGET size_t GatherVector(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, int16_t* steps)
{
    const VectorTables& tables = Tables();
    size_t count = 0;
    // The continuation bit of the byte before the block.
    uint64_t carry = 0;
    const uint8_t* block = cursor;
    while (block < end && readable - block >= kBlockReach)
    {
        const uint64_t continues =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block))));
        // Bit i: byte i - 1 continues (bit 0 for the byte before the block).
        const uint64_t before = (continues << 1) | carry;
        const uint64_t usable = (uint64_t{1} << std::min<ptrdiff_t>(end - block, kBlock)) - 1;
        // A byte that continues after one that continues is in a varint of three bytes or more.
        if ((before & continues & usable) != 0)
            return kMvtNotGathered;
        const uint64_t stops = ~continues & usable;
        GatherBlock(block, before, stops, steps + count, tables);
        count += static_cast<size_t>(_mm_popcnt_u64(stops));
        carry = continues >> (kBlock - 1);
        block += kBlock;
    }
    if (block >= end)
        return count;
    // Near the end of the readable bytes the blocks' loads would pass it: the rest one varint at a
    // time, from the start of one the last block left open.
    const size_t rest = GatherScalar(block - carry, end, readable, steps + count);
    return rest == kMvtNotGathered ? rest : count + rest;
}

template <bool kRings>
QM_VECTOR_TARGET void SumVector(MvtGeometryState& state, const int16_t* steps, uint32_t pairs, TileGridPoint* base)
{
    // The lanes hold the cursor in 16 bits: off the range, the scalar sum goes on.
    if (!MvtFitsGrid((state.cx + 0x8000) | (state.cy + 0x8000)))
    {
        SumScalar<kRings>(state, steps, pairs, base);
        return;
    }
    VectorSums sums;
    sums.cursor = _mm_set1_epi32(static_cast<int>((state.cx & 0xFFFF) | ((state.cy & 0xFFFF) << 16)));
    sums.wrapped = _mm_setzero_si128();
    sums.area = _mm_setzero_si128();
    size_t count = state.count;
    SumPoints<kRings>(sums, steps, pairs, base, count, Tables());
    state.count = count;
    state.cx = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(_mm_extract_epi16(sums.cursor, 0))));
    state.cy = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(_mm_extract_epi16(sums.cursor, 1))));
    if (!_mm_testz_si128(sums.wrapped, sums.wrapped))
        state.range |= 0x10000;
    if (kRings)
        state.area += static_cast<uint64_t>(_mm_cvtsi128_si64(sums.area)) +
                      static_cast<uint64_t>(_mm_extract_epi64(sums.area, 1));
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
    static const MvtGridRunDecoder decoder{GatherScalar, SumScalar<true>, SumScalar<false>};
    return decoder;
}

const MvtGridRunDecoder& MvtVectorGridRuns()
{
#ifdef QM_MVT_VECTOR_RUNS
    static const MvtGridRunDecoder decoder = HasVectorRuns()
                                                 ? MvtGridRunDecoder{GatherVector, SumVector<true>, SumVector<false>}
                                                 : MvtGridRunDecoder{nullptr, nullptr, nullptr};
#else
    static const MvtGridRunDecoder decoder{nullptr, nullptr, nullptr};
#endif
    return decoder;
}

const MvtGridRunDecoder& MvtGridRuns()
{
    static const MvtGridRunDecoder& decoder =
        MvtVectorGridRuns().gather != nullptr ? MvtVectorGridRuns() : MvtScalarGridRuns();
    return decoder;
}
