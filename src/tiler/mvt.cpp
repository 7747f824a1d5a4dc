#include "tiler/mvt.h"

#include "core/log.h"
#include "tiler/mvt_grid_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{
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

// One part of the feature being decoded, its points already in the store: how many, and twice its
// signed area on the integer grid (exact, unlike a sum over the float points), for rings.
struct MvtPart
{
    uint32_t count = 0;
    int64_t doubledArea = 0;
};

// A run of consecutive feature fields of a layer.
struct MvtFeatureRun
{
    const uint8_t* first = nullptr; // at the key of the run's first feature
    size_t count = 0;
};

// The tables of the layer being decoded and the scratch space reused by its features. Each worker
// thread keeps one from layer to layer and tile to tile, so that decoding a tile allocates only what
// the decoded layers keep, each list once and at its size.
struct MvtLayerState
{
    // The layer's key and value tables and its part ends as they are read; copied to the layer's
    // store once their sizes are known.
    TileFeatureStore tables;
    std::vector<MvtFeatureRun> featureRuns;
    std::vector<uint32_t> keyOrder;
    std::vector<MvtValueEntry> values;
    // Per key index, the position of its bytes among the layer's distinct keys (equal keys share
    // one), and per position the key index that names it in the store.
    std::vector<uint32_t> keyRank;
    std::vector<uint32_t> rankKey;
    std::vector<MvtPart> parts;
    int32_t extent = 4096;
    // The end of the layer's bytes: loads may reach it though a feature's fields end earlier.
    const uint8_t* readable = nullptr;

    // Per key position, the value index of the last text and number tag of the current feature,
    // so that repeated tags cost no string work. With at most 64 positions (nearly every layer) a
    // bit per position marks the tagged ones, and the properties come out in key order without a
    // sort; with more, the positions touched are listed (unset entries hold kNoValue) and sorted.
    std::vector<uint32_t> lastText;
    std::vector<uint32_t> lastNumber;
    bool fewKeys = true;
    uint64_t textBits = 0;
    uint64_t numberBits = 0;
    std::vector<uint32_t> touchedKeys;

    // Empties every list for the next layer and keeps its memory, unless a huge (or hostile) layer
    // left more than the largest real layers need: then it all goes.
    void Reset()
    {
        if (HeldBytes() > kMvtKeptScratchBytes)
        {
            *this = MvtLayerState();
            return;
        }
        tables.records.clear();
        tables.properties.clear();
        tables.parts.clear();
        // The point lists keep their length: they are written before they are read, so a layer
        // that needs no more points than an earlier one sizes nothing.
        tables.keys.clear();
        tables.texts.clear();
        tables.numbers.clear();
        tables.characters.clear();
        featureRuns.clear();
        keyOrder.clear();
        values.clear();
        keyRank.clear();
        rankKey.clear();
        parts.clear();
        lastText.clear();
        lastNumber.clear();
        touchedKeys.clear();
        extent = 4096;
    }

    size_t HeldBytes() const
    {
        return tables.HeapBytes() + Bytes(featureRuns) + Bytes(keyOrder) + Bytes(values) + Bytes(keyRank) +
               Bytes(rankKey) + Bytes(parts) + Bytes(lastText) + Bytes(lastNumber) + Bytes(touchedKeys);
    }

private:
    template <typename T>
    static size_t Bytes(const std::vector<T>& list)
    {
        return list.capacity() * sizeof(T);
    }
};

MvtLayerState& WorkerState()
{
    thread_local MvtLayerState state;
    return state;
}

namespace EMvtCommand
{
enum : uint32_t
{
    MoveTo = 1,
    LineTo = 2,
    ClosePath = 7,
};
}

constexpr uint32_t kNoValue = ~0u;

// A field number whose wire type does not match is damaged data and skipped like an unknown field.
bool IsField(const PbfReader& reader, uint32_t field, uint32_t wireType)
{
    return reader.field == field && reader.WireType() == wireType;
}

std::string_view ReadText(PbfReader& reader)
{
    size_t length = 0;
    const uint8_t* bytes = reader.ReadBytes(length);
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

// One entry per value message, whatever it holds: the last usable field decides, so a value of a
// kind we do not know never shifts the indices of the values after it.
bool ReadValue(MvtLayerState& state, PbfReader message, TileFeatureStore& store)
{
    int32_t kind = EMvtValueKind::Unusable;
    std::string_view text;
    double number = 0.0;
    auto setNumber = [&](double value) {
        // Infinities and NaNs would reach geometry through "height" and the like: keep them out.
        kind = std::isfinite(value) ? EMvtValueKind::Number : EMvtValueKind::Unusable;
        number = value;
    };

    while (message.Next())
    {
        if (IsField(message, 1, EPbfWireType::LengthDelimited))
        {
            text = ReadText(message);
            kind = EMvtValueKind::Text;
        }
        else if (IsField(message, 2, EPbfWireType::Fixed32))
        {
            if (message.Remaining() < 4)
                break;
            setNumber(static_cast<double>(message.ReadFloat()));
        }
        else if (IsField(message, 3, EPbfWireType::Fixed64))
        {
            if (message.Remaining() < 8)
                break;
            setNumber(message.ReadDouble());
        }
        else if (IsField(message, 4, EPbfWireType::Varint))
            setNumber(static_cast<double>(message.ReadInt64()));
        else if (IsField(message, 5, EPbfWireType::Varint))
            setNumber(static_cast<double>(message.ReadVarint()));
        else if (IsField(message, 6, EPbfWireType::Varint))
            setNumber(static_cast<double>(message.ReadSVarint()));
        else if (IsField(message, 7, EPbfWireType::Varint))
        {
            text = message.ReadBool() ? "true" : "false";
            kind = EMvtValueKind::Text;
        }
        else
            message.Skip();
    }
    if (message.Overran())
        return false;

    MvtValueEntry entry;
    entry.kind = kind;
    if (kind == EMvtValueKind::Text)
    {
        entry.index = static_cast<uint32_t>(store.texts.size());
        store.texts.emplace_back();
        if (!store.AddText(text, store.texts.back()))
            return false;
    }
    else if (kind == EMvtValueKind::Number)
    {
        entry.index = static_cast<uint32_t>(store.numbers.size());
        store.numbers.push_back(number);
    }
    state.values.push_back(entry);
    return true;
}

// Orders the layer's keys by their bytes once, so each feature sorts small integers, and lets equal
// keys share one position (a later tag under the same name replaces the earlier one).
void RankKeys(MvtLayerState& state, const TileFeatureStore& store)
{
    const size_t count = store.keys.size();
    std::vector<uint32_t>& order = state.keyOrder;
    order.resize(count);
    std::iota(order.begin(), order.end(), 0u);
    auto text = [&](uint32_t key) { return store.Text(store.keys[key]).view(); };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return text(a) < text(b); });
    state.keyRank.assign(count, 0);
    state.rankKey.clear();
    for (size_t i = 0; i < count; ++i)
    {
        if (i == 0 || text(order[i]) != text(order[i - 1]))
            state.rankKey.push_back(order[i]);
        state.keyRank[order[i]] = static_cast<uint32_t>(state.rankKey.size() - 1);
    }
    state.lastText.assign(state.rankKey.size(), kNoValue);
    state.lastNumber.assign(state.rankKey.size(), kNoValue);
    state.fewKeys = state.rankKey.size() <= 64;
    state.textBits = 0;
    state.numberBits = 0;
    state.touchedKeys.clear();
}

// Records the last text and number value per key; the properties are written once per key after.
void ReadTags(MvtLayerState& state, PbfReader tags)
{
    const uint64_t keyCount = state.keyRank.size();
    const uint64_t valueCount = state.values.size();
    const uint8_t* cursor = tags.Cursor();
    const uint8_t* const end = tags.End();
    while (cursor < end)
    {
        uint64_t keyIndex = 0;
        uint64_t valueIndex = 0;
        PbfReadVarint(cursor, end, keyIndex);
        // An odd count leaves an incomplete last pair, which is dropped.
        if (cursor >= end)
            break;
        PbfReadVarint(cursor, end, valueIndex);
        if (keyIndex >= keyCount || valueIndex >= valueCount)
            continue;
        const MvtValueEntry& entry = state.values[valueIndex];
        if (entry.kind == EMvtValueKind::Unusable)
            continue;
        uint32_t rank = state.keyRank[keyIndex];
        if (state.fewKeys)
        {
            const uint64_t bit = uint64_t{1} << rank;
            if (entry.kind == EMvtValueKind::Text)
            {
                state.textBits |= bit;
                state.lastText[rank] = entry.index;
            }
            else
            {
                state.numberBits |= bit;
                state.lastNumber[rank] = entry.index;
            }
            continue;
        }
        if (state.lastText[rank] == kNoValue && state.lastNumber[rank] == kNoValue)
            state.touchedKeys.push_back(rank);
        if (entry.kind == EMvtValueKind::Text)
            state.lastText[rank] = entry.index;
        else
            state.lastNumber[rank] = entry.index;
    }
}

// Writes the feature's properties, texts first, each run in key order, and clears the scratch.
void ApplyTags(MvtLayerState& state, std::vector<TileProperty>& properties)
{
    if (state.fewKeys)
    {
        for (uint64_t bits = state.textBits; bits != 0; bits &= bits - 1)
        {
            const int rank = __builtin_ctzll(bits);
            properties.push_back({state.rankKey[rank], state.lastText[rank]});
        }
        for (uint64_t bits = state.numberBits; bits != 0; bits &= bits - 1)
        {
            const int rank = __builtin_ctzll(bits);
            properties.push_back({state.rankKey[rank] | TileProperty::kNumber, state.lastNumber[rank]});
        }
        state.textBits = 0;
        state.numberBits = 0;
        return;
    }
    std::vector<uint32_t>& touched = state.touchedKeys;
    if (touched.size() > 1)
        std::sort(touched.begin(), touched.end());
    for (uint32_t rank : touched)
    {
        if (state.lastText[rank] != kNoValue)
            properties.push_back({state.rankKey[rank], state.lastText[rank]});
    }
    for (uint32_t rank : touched)
    {
        if (state.lastNumber[rank] != kNoValue)
            properties.push_back({state.rankKey[rank] | TileProperty::kNumber, state.lastNumber[rank]});
        state.lastText[rank] = kNoValue;
        state.lastNumber[rank] = kNoValue;
    }
    touched.clear();
}

// Points in float form, made as a grid point's float form is (TilePointSpan::FromGrid).
struct FloatPoints
{
    using Point = glm::vec2;
    // On a very fine grid distinct cursors may round to one float: a point dropped as a repeat
    // must then leave the area sum alone.
    static constexpr bool kRepeatsAreSameCursor = false;
    double scale = 0.0;

    static std::vector<Point>& In(TileFeatureStore& store) { return store.points; }
    Point Make(uint64_t cx, uint64_t cy, uint64_t&) const
    {
        return Point(static_cast<float>(static_cast<double>(static_cast<int64_t>(cx)) * scale * 2.0 - 1.0),
                     static_cast<float>(static_cast<double>(static_cast<int64_t>(cy)) * scale * 2.0 - 1.0));
    }
    static bool Fit(uint64_t) { return true; }
    static bool Same(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
};

// Points kept on the grid. On a grid of at most kMvtMaxGridExtent, distinct grid points have
// distinct float forms, so comparing them on the grid drops the same repeated points as comparing
// floats would.
struct GridPoints
{
    using Point = TileGridPoint;
    static constexpr bool kRepeatsAreSameCursor = true;
    // The LineTo runs, decoded with vector instructions where the processor has them.
    const MvtGridRunDecoder* runs = &MvtGridRuns();

    static std::vector<Point>& In(TileFeatureStore& store) { return store.gridPoints; }
    static Point Make(uint64_t cx, uint64_t cy, uint64_t& range) { return MvtMakeGridPoint(cx, cy, range); }
    static bool Fit(uint64_t range) { return MvtFitsGrid(range); }
    static bool Same(Point a, Point b)
    {
        uint32_t first;
        uint32_t second;
        std::memcpy(&first, &a, sizeof(first));
        std::memcpy(&second, &b, sizeof(second));
        return first == second;
    }
};

// The layer's points as they are decoded: a list kept from layer to layer, filled up to count.
// The decoding loop keeps base and count in registers rather than a vector's members.
template <typename Point>
struct PointList
{
    explicit PointList(std::vector<Point>& list) : list(list), base(list.data()), count(0), room(list.size()) {}

    // Room for at least more points past count.
    void Reserve(size_t more)
    {
        if (room - count >= more)
            return;
        list.resize(std::max(2 * room, count + more));
        base = list.data();
        room = list.size();
    }

    std::vector<Point>& list;
    Point* base;
    size_t count;
    size_t room;
};

// Reads one parameter pair; false when the end cuts it off.
inline bool ReadPair(const uint8_t*& cursor, const uint8_t* end, const uint8_t* readable, uint64_t& dx, uint64_t& dy)
{
    return PbfReadVarintPairIn8(cursor, end, readable, dx, dy) ||
           (PbfReadVarint(cursor, end, dx) && PbfReadVarint(cursor, end, dy));
}

// Appends the points straight to the list and a part per ring or line; stops at a parameter pair
// cut off by the end; drawing commands before the first MoveTo draw nothing (a LineTo still moves
// the cursor, as the deltas after it assume). False when a point does not fit the kind of points.
// Rings need their area, for their sign; lines and points (the type mostly comes first) do not.
template <bool kRings, typename Kind>
bool DecodeGeometry(MvtLayerState& state, PbfReader reader, const Kind& kind, PointList<typename Kind::Point>& out)
{
    using Point = typename Kind::Point;
    // Below 2 the grid has no span (1 / (extent - 1) is infinite or negative): no geometry.
    if (state.extent < 2)
        return true;

    const uint8_t* cursor = reader.Cursor();
    const uint8_t* const end = reader.End();
    const uint8_t* const readable = state.readable;
    // A point takes a parameter pair, or closes a ring after at least one pair and a command of
    // its own: half the bytes (and one) bound the points, so no write below needs to check room
    // (the run decoders' spare writes included).
    out.Reserve(static_cast<size_t>(end - cursor) / 2 + 1 + kMvtGridRunSlack);
    Point* const base = out.base;
    MvtGridRun run;
    run.count = out.count;
    // The cursor at the part's first point and at its last kept one.
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    uint64_t px = 0;
    uint64_t py = 0;
    size_t partStart = 0;
    bool open = false;
    bool moved = false;
    auto endPart = [&] {
        // A repeated grid point leaves the cursor where it was: the last kept point is at it.
        if constexpr (Kind::kRepeatsAreSameCursor)
        {
            px = run.cx;
            py = run.cy;
        }
        // The step back to the first point closes the sum.
        run.area += py * x0 - px * y0;
        state.parts.push_back({static_cast<uint32_t>(run.count - partStart), static_cast<int64_t>(run.area)});
        open = false;
    };
    // The point at the cursor starts a part.
    auto start = [&] {
        x0 = run.cx;
        y0 = run.cy;
        px = run.cx;
        py = run.cy;
        run.area = 0;
        partStart = run.count;
        base[run.count++] = kind.Make(run.cx, run.cy, run.range);
        open = true;
    };
    auto finish = [&] {
        if (open)
            endPart();
        out.count = run.count;
        return Kind::Fit(run.range);
    };

    while (cursor < end)
    {
        uint64_t value = 0;
        if (!PbfReadVarint(cursor, end, value))
            break;
        const uint32_t command = static_cast<uint32_t>(value & 7);
        const uint32_t repeat = static_cast<uint32_t>(value) >> 3;
        uint64_t dx = 0;
        uint64_t dy = 0;
        switch (command)
        {
        case EMvtCommand::MoveTo:
            // Every repetition starts a part of its own.
            for (uint32_t i = 0; i < repeat; ++i)
            {
                if (!ReadPair(cursor, end, readable, dx, dy))
                    return finish();
                if (open)
                    endPart();
                run.cx += MvtUnZigZag(dx);
                run.cy += MvtUnZigZag(dy);
                moved = true;
                start();
            }
            break;
        case EMvtCommand::LineTo:
        {
            uint32_t i = 0;
            // Before the first MoveTo nothing is drawn from: the cursor moves, no point is made.
            // After a ClosePath the next point starts a part.
            for (; i < repeat && !open; ++i)
            {
                if (!ReadPair(cursor, end, readable, dx, dy))
                    return finish();
                run.cx += MvtUnZigZag(dx);
                run.cy += MvtUnZigZag(dy);
                if (moved)
                    start();
            }
            while (i < repeat)
            {
                if constexpr (Kind::kRepeatsAreSameCursor)
                {
                    i += (kRings ? kind.runs->rings : kind.runs->lines)(run, cursor, end, readable, repeat - i, base);
                    if (i == repeat)
                        break;
                }
                // On the grid, a pair by the end or a long one.
                ++i;
                if (!ReadPair(cursor, end, readable, dx, dy))
                    return finish();
                if constexpr (Kind::kRepeatsAreSameCursor)
                {
                    MvtStepOnGrid<kRings>(run, dx, dy, base);
                    continue;
                }
                run.cx += MvtUnZigZag(dx);
                run.cy += MvtUnZigZag(dy);
                const Point point = kind.Make(run.cx, run.cy, run.range);
                if (Kind::Same(base[run.count - 1], point))
                    continue;
                if (kRings)
                    run.area += py * run.cx - px * run.cy;
                px = run.cx;
                py = run.cy;
                base[run.count++] = point;
            }
            break;
        }
        case EMvtCommand::ClosePath:
            // It reads no parameters, and every repetition after the first changes nothing: a huge
            // repeat count costs one turn.
            if (open && repeat > 0)
            {
                base[run.count] = base[partStart];
                ++run.count;
                endPart();
            }
            break;
        default:
            break;
        }
    }
    return finish();
}

template <typename Point>
void ReversePart(Point* first, Point* last)
{
    std::reverse(first, last);
}

// Nearly every ring is turned (the store keeps the other orientation): four points at a time from
// each end where the processor's base instructions hold four.
void ReversePart(TileGridPoint* first, TileGridPoint* last)
{
#ifdef __SSE2__
    while (last - first >= 8)
    {
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
        const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm_shuffle_epi32(back, 0x1B));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last - 4), _mm_shuffle_epi32(front, 0x1B));
        first += 4;
        last -= 4;
    }
#endif
    std::reverse(first, last);
}

// Rings of zero area are dropped (the points after them move down); when the first ring kept
// turns the wrong way every ring is reversed in place.
template <typename Point>
void AssemblePolygons(const MvtLayerState& state, size_t firstPoint, PointList<Point>& points,
                      std::vector<uint32_t>& parts)
{
    Point* const base = points.base;
    int referenceSign = 0;
    bool hasPolygon = false;
    size_t read = firstPoint;
    size_t write = firstPoint;
    for (const MvtPart& part : state.parts)
    {
        const size_t at = read;
        read += part.count;
        if (part.doubledArea == 0)
            continue;
        int sign = part.doubledArea > 0 ? 1 : -1;
        if (referenceSign == 0)
            referenceSign = sign;
        bool starts = sign == referenceSign || !hasPolygon;
        if (write != at)
            std::copy(base + at, base + read, base + write);
        if (referenceSign < 0)
            ReversePart(base + write, base + write + part.count);
        write += part.count;
        parts.push_back(static_cast<uint32_t>(write) | (starts ? static_cast<uint32_t>(ETilePart::StartsPolygon) : 0u));
        hasPolygon = true;
    }
    points.count = write;
}

// Turns the feature's decoded points, from firstPoint on, into parts of its type.
template <typename Point>
void AssembleGeometry(const MvtLayerState& state, int32_t type, size_t firstPoint, PointList<Point>& points,
                      std::vector<uint32_t>& parts)
{
    switch (type)
    {
    case EGeometryType::Points:
        parts.push_back(static_cast<uint32_t>(points.count));
        break;
    case EGeometryType::Lines:
    {
        uint32_t end = static_cast<uint32_t>(firstPoint);
        for (const MvtPart& part : state.parts)
        {
            end += part.count;
            parts.push_back(end);
        }
        break;
    }
    case EGeometryType::Polygons:
        AssemblePolygons(state, firstPoint, points, parts);
        break;
    default:
        points.count = firstPoint;
        break;
    }
}

namespace EMvtFeatureRead
{
enum : int
{
    Kept,
    Damaged,
    // A point does not fit the kind of points the layer is decoded into.
    OffGrid,
};
}

// Appends one feature to the store; its part ends go to the state's tables until the layer ends.
template <typename Kind>
int ReadFeature(MvtLayerState& state, PbfReader reader, const Kind& kind, PointList<typename Kind::Point>& points,
                TileFeatureStore& store)
{
    std::vector<uint32_t>& parts = state.tables.parts;
    TileFeatureRecord record;
    const size_t firstPoint = points.count;
    const PbfReader feature = reader;
    state.parts.clear();
    bool fits = true;
    bool withoutAreas = false;
    while (reader.Next())
    {
        // Most features are a tag list, a type and a geometry: one switch, no call for the type.
        switch (reader.field << 3 | reader.WireType())
        {
        case 2 << 3 | EPbfWireType::LengthDelimited:
            ReadTags(state, reader.ReadMessage());
            break;
        case 3 << 3 | EPbfWireType::Varint:
            record.type = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
            break;
        case 4 << 3 | EPbfWireType::LengthDelimited:
            // A type that follows the geometry is taken for rings, which covers every type.
            if (record.type == EGeometryType::Lines || record.type == EGeometryType::Points)
            {
                fits = DecodeGeometry<false>(state, reader.ReadMessage(), kind, points) && fits;
                withoutAreas = true;
            }
            else
                fits = DecodeGeometry<true>(state, reader.ReadMessage(), kind, points) && fits;
            break;
        default:
            reader.Skip();
            break;
        }
    }
    record.firstProperty = static_cast<uint32_t>(state.tables.properties.size());
    ApplyTags(state, state.tables.properties);
    record.firstPart = static_cast<uint32_t>(parts.size());
    if (reader.Overran())
        return EMvtFeatureRead::Damaged;
    if (!fits)
        return EMvtFeatureRead::OffGrid;
    if (withoutAreas && record.type == EGeometryType::Polygons)
    {
        // A second type field made lines into rings: their areas are needed after all.
        points.count = firstPoint;
        state.parts.clear();
        for (PbfReader again = feature; again.Next();)
        {
            if (IsField(again, 4, EPbfWireType::LengthDelimited))
                DecodeGeometry<true>(state, again.ReadMessage(), kind, points);
            else
                again.Skip();
        }
    }
    // The type may follow the geometry, so assembly waits for the whole message.
    if (points.count > firstPoint)
        AssembleGeometry(state, record.type, firstPoint, points, parts);
    // Part ends hold 30 bits; no tile within the decoder's byte bound comes near.
    if (points.count > ETilePart::EndMask || state.tables.properties.size() >= kNoValue)
        return EMvtFeatureRead::Damaged;
    store.records.push_back(record);
    return EMvtFeatureRead::Kept;
}

// Decodes every feature of the layer into the store, its points of the given kind through the
// state's list of them; the store receives them at their number.
template <typename Kind>
int ReadFeatures(MvtLayerState& state, const Kind& kind, const uint8_t* end, TileFeatureStore& store)
{
    PointList<typename Kind::Point> points(Kind::In(state.tables));
    int read = EMvtFeatureRead::Kept;
    for (const MvtFeatureRun& featureRun : state.featureRuns)
    {
        PbfReader run(featureRun.first, static_cast<size_t>(end - featureRun.first));
        for (size_t i = 0; i < featureRun.count && read == EMvtFeatureRead::Kept; ++i)
        {
            run.Next();
            read = ReadFeature(state, run.ReadMessage(), kind, points, store);
        }
    }
    if (read == EMvtFeatureRead::Kept)
        Kind::In(store).assign(points.base, points.base + points.count);
    return read;
}

// Decodes one layer message with the worker's state.
bool ReadLayer(MvtLayerState& state, PbfReader reader, TileLayer& layer)
{
    state.readable = reader.End();
    TileFeatureStore& tables = state.tables;
    // Keys, values and the extent may come after the features, so features are decoded in a
    // second walk over each run of consecutive feature fields, once the walk below has checked
    // that their lengths fit.
    bool previousWasFeature = false;
    size_t features = 0;
    const uint8_t* fieldStart = reader.Cursor();
    while (reader.Next())
    {
        bool isFeature = IsField(reader, 2, EPbfWireType::LengthDelimited);
        if (isFeature)
        {
            if (!previousWasFeature)
                state.featureRuns.push_back({fieldStart, 0});
            ++state.featureRuns.back().count;
            ++features;
            reader.Skip();
        }
        else if (IsField(reader, 1, EPbfWireType::LengthDelimited))
            layer.name = std::string(ReadText(reader));
        else if (IsField(reader, 3, EPbfWireType::LengthDelimited))
        {
            tables.keys.emplace_back();
            if (!tables.AddText(ReadText(reader), tables.keys.back()))
                return false;
        }
        else if (IsField(reader, 4, EPbfWireType::LengthDelimited))
        {
            if (!ReadValue(state, reader.ReadMessage(), tables))
                return false;
        }
        else if (IsField(reader, 5, EPbfWireType::Varint))
            state.extent = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
        else
            reader.Skip();
        previousWasFeature = isFeature;
        if (reader.Overran())
            return false;
        fieldStart = reader.Cursor();
    }

    // Every list of the store is allocated once, at its size: the tables now, the records at their
    // bound (one per feature), the rest when the features are decoded.
    layer.features = TileFeatures();
    TileFeatureStore& store = layer.features.MutableStore();
    store.keys.assign(tables.keys.begin(), tables.keys.end());
    store.texts.assign(tables.texts.begin(), tables.texts.end());
    store.numbers.assign(tables.numbers.begin(), tables.numbers.end());
    store.characters.assign(tables.characters);
    RankKeys(state, store);
    store.records.reserve(features);
    const uint8_t* const end = reader.End();
    int read = EMvtFeatureRead::OffGrid;
    // A layer whose points all fit 16 bits keeps them on the grid; one that has a point beyond
    // (a hostile or unusually fine grid) is decoded again in floats.
    if (state.extent >= 2 && state.extent <= kMvtMaxGridExtent)
    {
        store.gridScale = 1.0 / (static_cast<double>(state.extent) - 1.0);
        read = ReadFeatures(state, GridPoints(), end, store);
        if (read == EMvtFeatureRead::OffGrid)
        {
            store.records.clear();
            store.gridScale = 0.0;
            tables.properties.clear();
            tables.parts.clear();
        }
    }
    if (read == EMvtFeatureRead::OffGrid)
    {
        FloatPoints kind;
        kind.scale = 1.0 / (static_cast<double>(state.extent) - 1.0);
        read = ReadFeatures(state, kind, end, store);
    }
    if (read != EMvtFeatureRead::Kept)
        return false;
    store.properties.assign(tables.properties.begin(), tables.properties.end());
    store.parts.assign(tables.parts.begin(), tables.parts.end());
    return true;
}
} // namespace

bool MvtReadLayer(PbfReader reader, TileLayer& layer)
{
    MvtLayerState& state = WorkerState();
    state.Reset();
    const bool read = ReadLayer(state, reader, layer);
    // What a huge layer needed goes now, not with the next tile.
    state.Reset();
    return read;
}

size_t MvtWorkerScratchBytes() { return WorkerState().HeldBytes(); }

bool MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers)
{
    PbfReader reader(data, size);
    size_t layerCount = 0;
    while (reader.Next())
    {
        if (IsField(reader, 3, EPbfWireType::LengthDelimited))
        {
            if (++layerCount > kMvtMaxLayers)
            {
                LOG_ERROR("Vector tile has more than %zu layers\n", kMvtMaxLayers);
                return false;
            }
            PbfReader layer = reader.ReadMessage();
            layers.emplace_back();
            if (reader.Overran() || !MvtReadLayer(layer, layers.back()))
                return false;
        }
        else
            reader.Skip();
        if (reader.Overran())
            return false;
    }
    return true;
}
