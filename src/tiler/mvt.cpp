#include "tiler/mvt.h"

#include "core/log.h"
#include "tiler/mvt_grid_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The decoder in stages, in the order of this file:
//   1. The layer's state: the tables and scratch space a worker keeps from tile to tile.
//   2. Fields and tables: value messages into the value table, tags kept as the tile has them.
//   3. Points: their float and grid kinds, the list a layer's points are decoded into, and what a
//      geometry is read from: its bytes, or on the grid its steps gathered whole (mvt_grid_run.h).
//   4. Geometry: the command stream into parts (DecodeCommands), gathered where it can be
//      (DecodeGeometry); LineTo runs of steps summed by the run decoders.
//   5. Assembly: parts into points, lines or polygons; zero-area rings dropped, rings turned.
//   6. Features, layers and the tile: a layer's walk decodes on the grid (ReadFields), a second one
//      in floats where the grid does not hold the layer (ReadLayer).

// ---- 1. The layer's state --------------------------------------------------------------------

namespace
{
// A value of the layer's table as the walk reads it: its kind, and its text where the tile has it
// or its number. Sixteen bytes: every-tag layers have tens of thousands.
struct MvtValue
{
    union
    {
        const char* text;
        double number;
    };
    uint32_t size;
    uint8_t kind;
};

// Where a feature's tags lie: offsets into the layer's bytes, or, with kMergedTags in begin, into
// the state's merged tags. Until the layer's properties are made, a decoded record holds its
// feature's range in firstProperty (the begin) and textRanks (the end), so that a feature appends
// one entry, not two.
struct MvtTagRange
{
    uint32_t begin = 0;
    uint32_t end = 0;
};
constexpr uint32_t kMergedTags = 1u << 31;

// The tables of the layer being decoded and the scratch space reused by its features. Each worker
// thread keeps one from layer to layer and tile to tile, so that decoding a tile allocates only what
// the decoded layers keep, each list once and at its size.
struct MvtLayerState
{
    // The layer's key table, its records and part ends as they are read; copied to the layer's
    // store once their sizes are known.
    TileFeatureStore tables;
    // Each feature's tags as the tile has them (a feature of several tags fields, which is rare,
    // has them made whole in mergedTags), their bytes in all, and the properties they make once the
    // tables are complete.
    std::vector<uint8_t> mergedTags;
    size_t tagBytes = 0;
    std::vector<TileProperty> properties;
    std::vector<uint64_t> order;
    std::vector<uint32_t> orderValues;
    // The layer's values, and the bytes the store's value table will take.
    std::vector<MvtValue> values;
    size_t valueBytes = 0;
    // The values' kinds alone, a byte each, for the walk over every feature's tags.
    std::vector<uint8_t> kinds;
    // The feature's parts are the first partCount, written before they are read.
    std::vector<MvtPart> parts;
    size_t partCount = 0;
    // A geometry's gathered steps (mvt_grid_run.h); kept at its length, as the point lists are.
    std::vector<int16_t> steps;
    int32_t extent = 4096;
    // The layer's bytes; loads may reach their end though a feature's fields end earlier.
    const uint8_t* layerBegin = nullptr;
    const uint8_t* readable = nullptr;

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
        ClearTags();
        tables.parts.clear();
        // The point lists and the parts keep their length: they are written before they are read,
        // so a layer that needs no more points than an earlier one sizes nothing.
        tables.keys.clear();
        tables.characters.clear();
        values.clear();
        kinds.clear();
        valueBytes = 0;
        partCount = 0;
        extent = 4096;
    }

    void ClearTags()
    {
        mergedTags.clear();
        tagBytes = 0;
    }

    size_t HeldBytes() const
    {
        return tables.HeapBytes() + Bytes(mergedTags) + Bytes(properties) + Bytes(order) + Bytes(orderValues) +
               Bytes(values) + Bytes(kinds) + Bytes(parts) + Bytes(steps);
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

// ---- 2. Fields and tables --------------------------------------------------------------------

// A field number whose wire type does not match is damaged data and skipped like an unknown field.
bool IsField(const PbfReader& reader, uint32_t field, uint32_t wireType)
{
    return reader.field == field && reader.WireType() == wireType;
}

// The bytes of a length-delimited field. Two pointers go to a call in registers, where a
// PbfReader would go through memory and stall the call's first reads.
struct FieldBytes
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;

    PbfReader Reader() const { return PbfReader(begin, static_cast<size_t>(end - begin)); }
};

FieldBytes ReadField(PbfReader& reader)
{
    size_t length = 0;
    const uint8_t* bytes = reader.ReadBytes(length);
    return {bytes, bytes + length};
}

std::string_view ReadText(PbfReader& reader)
{
    size_t length = 0;
    const uint8_t* bytes = reader.ReadBytes(length);
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

// Adds a value to the layer's table.
void KeepValue(MvtLayerState& state, const MvtValue& value)
{
    state.valueBytes += 1 + (value.kind == ETileValue::Text ? value.size : value.kind == ETileValue::Number ? 8 : 0);
    state.values.push_back(value);
    state.kinds.push_back(value.kind);
}

// One entry per value message, whatever it holds: the last usable field decides, so a value of a
// kind we do not know never shifts the indices of the values after it. False when a field of it
// runs past its end.
bool ReadValue(FieldBytes bytes, MvtLayerState& state)
{
    MvtValue value{};
    // Nearly every value is a message of one short text alone: read without the walk.
    const ptrdiff_t size = bytes.end - bytes.begin;
    if (size >= 2 && bytes.begin[0] == (1 << 3 | EPbfWireType::LengthDelimited) && bytes.begin[1] < 0x80 &&
        bytes.begin[1] == size - 2)
    {
        value.kind = ETileValue::Text;
        value.text = reinterpret_cast<const char*>(bytes.begin + 2);
        value.size = static_cast<uint32_t>(size - 2);
        KeepValue(state, value);
        return true;
    }
    PbfReader message = bytes.Reader();
    value.kind = ETileValue::Unusable;
    bool tooLong = false;
    auto setNumber = [&](double number) {
        // Infinities and NaNs would reach geometry through "height" and the like: keep them out.
        value.kind = std::isfinite(number) ? ETileValue::Number : ETileValue::Unusable;
        value.number = number;
    };
    auto setText = [&](std::string_view text) {
        value.kind = ETileValue::Text;
        value.text = text.data();
        value.size = static_cast<uint32_t>(text.size());
        tooLong = text.size() > std::numeric_limits<uint32_t>::max();
    };

    while (message.Next())
    {
        if (IsField(message, 1, EPbfWireType::LengthDelimited))
            setText(ReadText(message));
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
            setText(message.ReadBool() ? "true" : "false");
        else
            message.Skip();
    }
    // A text past 4 GiB would pass the value table's bound anyway.
    if (message.Overran() || (tooLong && value.kind == ETileValue::Text))
        return false;
    KeepValue(state, value);
    return true;
}

// The layer's value table in the store's form, each value's kind and then its text or number,
// allocated once at its size; false when it would pass 4 GiB.
bool StoreValues(const MvtLayerState& state, TileFeatureStore& store)
{
    if (state.valueBytes > std::numeric_limits<uint32_t>::max())
        return false;
    store.values.resize(state.values.size());
    store.valueBytes.resize(state.valueBytes);
    char* const bytes = store.valueBytes.data();
    uint32_t at = 0;
    for (size_t i = 0; i < state.values.size(); ++i)
    {
        const MvtValue& value = state.values[i];
        store.values[i] = at;
        bytes[at++] = static_cast<char>(value.kind);
        if (value.kind == ETileValue::Text)
        {
            std::memcpy(bytes + at, value.text, value.size);
            at += value.size;
        }
        else if (value.kind == ETileValue::Number)
        {
            std::memcpy(bytes + at, &value.number, sizeof(value.number));
            at += sizeof(value.number);
        }
    }
    return true;
}

// Appends a tags field's pairs as they decode, each pair whole, so that the fields of a feature
// read as one list: one field's incomplete last pair or cut-off varint must not join the next.
void AppendWholeTags(std::vector<uint8_t>& tags, const uint8_t* cursor, const uint8_t* end)
{
    while (cursor < end)
    {
        uint64_t key = 0;
        uint64_t value = 0;
        PbfReadVarint(cursor, end, key);
        if (cursor >= end)
            break;
        PbfReadVarint(cursor, end, value);
        TileAppendVarint(tags, key);
        TileAppendVarint(tags, value);
    }
}

// Notes where a feature's tags field lies; a second one makes both whole in the merged tags, and
// every later one is appended there, each read once.
void ReadTags(MvtLayerState& state, FieldBytes field, MvtTagRange& range, bool& tagged)
{
    if (!tagged)
    {
        range = {static_cast<uint32_t>(field.begin - state.layerBegin),
                 static_cast<uint32_t>(field.end - state.layerBegin)};
        tagged = true;
        return;
    }
    std::vector<uint8_t>& merged = state.mergedTags;
    if ((range.begin & kMergedTags) == 0)
    {
        const size_t begin = merged.size();
        AppendWholeTags(merged, state.layerBegin + range.begin, state.layerBegin + range.end);
        range.begin = kMergedTags | static_cast<uint32_t>(begin);
    }
    AppendWholeTags(merged, field.begin, field.end);
    // A layer's bytes and so its merged tags stay below kMergedTags (ReadLayer).
    range.end = static_cast<uint32_t>(merged.size());
}

// Layers of up to this many names make each feature's properties in rank order through a bit per
// rank; more sort them.
constexpr uint32_t kMaskedRanks = 256;

// The bit of each slot of a layer of up to 32 names: texts, numbers, then values of no use (none);
// and the name of each slot's property (a number's slot, bit 5, gives the number bit).
constexpr auto kSlotBits = [] {
    std::array<uint64_t, 3 * 32> bits{};
    for (size_t i = 0; i < 64; ++i)
        bits[i] = uint64_t{1} << i;
    return bits;
}();
constexpr auto kSlotNames = [] {
    std::array<uint32_t, 3 * 32> names{};
    for (uint32_t at = 0; at < 3 * 32; ++at)
        names[at] = (at & 31) | (at & 32) << 26;
    return names;
}();
static_assert(TileProperty::kNumber == 32u << 26, "a number slot's bit 5 moves to the number bit");

// Calls take(key, value) for each whole pair of a feature's tags, and for a last pair whose value
// the end cuts off (it counts with the bits before the end, as a cut varint does everywhere); loads
// may reach up to readable.
template <typename Take>
inline void ForEachTagPair(const uint8_t* cursor, const uint8_t* end, const uint8_t* readable, Take take)
{
    while (cursor < end)
    {
        uint64_t key = 0;
        uint64_t value = 0;
        // A one-byte key and a value of one or two bytes, nearly all there are, without the general
        // read.
        if (end - cursor >= 2 && ((cursor[0] | cursor[1]) & 0x80) == 0)
        {
            key = cursor[0];
            value = cursor[1];
            cursor += 2;
        }
        else if (end - cursor >= 3 && cursor[0] < 0x80 && cursor[2] < 0x80)
        {
            key = cursor[0];
            value = (cursor[1] & 0x7Fu) | (static_cast<uint64_t>(cursor[2]) << 7);
            cursor += 3;
        }
        else if (!PbfReadVarintPairIn8(cursor, end, readable, key, value))
        {
            PbfReadVarint(cursor, end, key);
            if (cursor >= end)
                break;
            PbfReadVarint(cursor, end, value);
        }
        take(key, value);
    }
}

// The layer's tables as the makers of properties read them.
struct MvtTagTables
{
    uint64_t keyCount = 0;
    uint64_t valueCount = 0;
    const uint32_t* ranks = nullptr;
    const uint8_t* kinds = nullptr;

    // A tag's kind (text 0, number 1) and rank; false for a tag that counts for nothing.
    bool Name(uint64_t key, uint64_t value, uint32_t& kind, uint32_t& rank) const
    {
        if (key >= keyCount || value >= valueCount || kinds[value] == ETileValue::Unusable)
            return false;
        kind = kinds[value] == ETileValue::Number ? 1 : 0;
        rank = ranks[key];
        return true;
    }
};

// Layers of up to 32 names: one word of bits, texts' ranks below numbers', so that one walk over it
// gives texts and then numbers, each by rank (a value of no use takes a third row, whose bits are
// none). A slot holds its property, the value that of its name's last tag, written whole: written
// a half at a time, it would be read back waiting for the halves to merge.
struct OneWordProperties
{
    TileProperty* operator()(const uint8_t* first, const uint8_t* end, const uint8_t* readable, TileProperty* write,
                             TileProperty*& numbers)
    {
        uint64_t present = 0;
        ForEachTagPair(first, end, readable, [&](uint64_t key, uint64_t value) {
            if (key >= tables.keyCount || value >= tables.valueCount)
                return;
            const uint32_t at = 32 * uint32_t{tables.kinds[value]} + tables.ranks[key];
            present |= kSlotBits[at];
            made[at] = {kSlotNames[at], static_cast<uint32_t>(value)};
        });
        textBits = static_cast<uint32_t>(present);
        for (uint64_t texts = present & 0xFFFFFFFFu; texts != 0; texts &= texts - 1)
            *write++ = made[__builtin_ctzll(texts)];
        numbers = write;
        for (uint64_t rest = present >> 32; rest != 0; rest &= rest - 1)
            *write++ = made[32 + __builtin_ctzll(rest)];
        return write;
    }

    const MvtTagTables tables;
    TileProperty made[3 * 32];
    // The feature's texts' ranks as bits, for its record (TileFeatureStore::rankBits).
    uint32_t textBits = 0;
};

// Layers of up to 64 names: a word of bits per kind in registers, the slots of both kinds side by
// side (a value of no use takes a third row, never read).
struct TwoWordProperties
{
    TileProperty* operator()(const uint8_t* first, const uint8_t* end, const uint8_t* readable, TileProperty* write,
                             TileProperty*& numbers)
    {
        uint64_t texts = 0;
        uint64_t numberBits = 0;
        ForEachTagPair(first, end, readable, [&](uint64_t key, uint64_t value) {
            if (key >= tables.keyCount || value >= tables.valueCount)
                return;
            const uint32_t kind = tables.kinds[value];
            const uint64_t bit = uint64_t{1} << tables.ranks[key];
            texts |= kind == ETileValue::Text ? bit : 0;
            numberBits |= kind == ETileValue::Number ? bit : 0;
            slots[64 * kind + tables.ranks[key]] = static_cast<uint32_t>(value);
        });
        for (; texts != 0; texts &= texts - 1)
        {
            const uint32_t rank = static_cast<uint32_t>(__builtin_ctzll(texts));
            *write++ = {rank, slots[rank]};
        }
        numbers = write;
        for (; numberBits != 0; numberBits &= numberBits - 1)
        {
            const uint32_t rank = static_cast<uint32_t>(__builtin_ctzll(numberBits));
            *write++ = {rank | TileProperty::kNumber, slots[64 + rank]};
        }
        return write;
    }

    const MvtTagTables tables;
    uint32_t slots[3 * 64];
};

// Layers of up to kMaskedRanks names: by kind (text, number), a bit per rank present and the value
// of its last tag.
struct MaskedProperties
{
    TileProperty* operator()(const uint8_t* first, const uint8_t* end, const uint8_t* readable, TileProperty* write,
                             TileProperty*& numbers)
    {
        std::memset(present, 0, sizeof(present));
        ForEachTagPair(first, end, readable, [&](uint64_t key, uint64_t value) {
            uint32_t kind = 0;
            uint32_t rank = 0;
            if (!tables.Name(key, value, kind, rank))
                return;
            slots[kind][rank] = static_cast<uint32_t>(value);
            present[kind][rank >> 6] |= uint64_t{1} << (rank & 63);
        });
        const size_t words = (tables.keyCount + 63) / 64;
        for (uint32_t kind = 0; kind < 2; ++kind)
        {
            if (kind == 1)
                numbers = write;
            for (size_t word = 0; word < words; ++word)
                for (uint64_t bits = present[kind][word]; bits != 0; bits &= bits - 1)
                {
                    const uint32_t rank =
                        static_cast<uint32_t>(64 * word) + static_cast<uint32_t>(__builtin_ctzll(bits));
                    *write++ = {rank | (kind ? TileProperty::kNumber : 0u), slots[kind][rank]};
                }
        }
        return write;
    }

    const MvtTagTables tables;
    uint64_t present[2][kMaskedRanks / 64];
    uint32_t slots[2][kMaskedRanks];
};

// More names: each tag's name above the place it came in, sorted, so that a name's entries stand
// in the order they came in and the last one counts; numbers sort after texts.
struct SortedProperties
{
    TileProperty* operator()(const uint8_t* first, const uint8_t* end, const uint8_t* readable, TileProperty* write,
                             TileProperty*& numbers)
    {
        order.clear();
        orderValues.clear();
        ForEachTagPair(first, end, readable, [&](uint64_t key, uint64_t value) {
            uint32_t kind = 0;
            uint32_t rank = 0;
            if (!tables.Name(key, value, kind, rank))
                return;
            const uint64_t named = rank | (kind ? TileProperty::kNumber : 0u);
            order.push_back(named << 32 | orderValues.size());
            orderValues.push_back(static_cast<uint32_t>(value));
        });
        std::sort(order.begin(), order.end());
        const size_t count = order.size();
        numbers = write;
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t named = static_cast<uint32_t>(order[i] >> 32);
            if (i + 1 < count && static_cast<uint32_t>(order[i + 1] >> 32) == named)
                continue;
            *write++ = {named, orderValues[static_cast<uint32_t>(order[i])]};
            if ((named & TileProperty::kNumber) == 0)
                numbers = write;
        }
        return write;
    }

    const MvtTagTables tables;
    std::vector<uint64_t>& order;
    std::vector<uint32_t>& orderValues;
};

// Each feature's tags into its properties by make, which writes them from write on, gives back
// where they end and sets where its numbers start; the records take both. Returns how many
// properties there are.
template <typename Make>
size_t MakeEachFeature(MvtLayerState& state, Make make)
{
    TileProperty* const out = state.properties.data();
    TileProperty* write = out;
    TileFeatureRecord* const records = state.tables.records.data();
    const size_t count = state.tables.records.size();
    const uint8_t* const merged = state.mergedTags.data();
    const uint8_t* const mergedEnd = merged + state.mergedTags.size();
    const uint8_t* const layer = state.layerBegin;
    const uint8_t* const layerEnd = state.readable;
    for (size_t feature = 0; feature < count; ++feature)
    {
        const MvtTagRange range{records[feature].firstProperty, records[feature].textRanks};
        const bool inMerged = (range.begin & kMergedTags) != 0;
        const uint8_t* const base = inMerged ? merged : layer;
        TileProperty* const start = write;
        TileProperty* numbers = write;
        write = make(base + (range.begin & ~kMergedTags), base + range.end, inMerged ? mergedEnd : layerEnd, write,
                     numbers);
        records[feature].firstProperty = static_cast<uint32_t>(start - out);
        // Within kTileMaxTexts: a feature has no more texts than its layer has keys.
        records[feature].texts = static_cast<uint32_t>(numbers - start);
        // Only a layer of one word of bits keeps its texts' ranks.
        if constexpr (std::is_same_v<Make, OneWordProperties>)
            records[feature].textRanks = make.textBits;
        else
            records[feature].textRanks = 0;
    }
    return static_cast<size_t>(write - out);
}

// Once the layer's tables are complete: each feature's tags into its properties (TileProperty),
// texts and then numbers, each by the rank of its name, the last tag of a name counting; a tag
// whose key or value lies past the tables or whose value is of no use counts for nothing, an
// incomplete last pair neither. The records then start at their properties and, where rankBits
// says so, keep their texts' ranks as bits; returns how many there are (the list keeps its length
// from layer to layer, as the point lists do).
size_t MakeProperties(MvtLayerState& state, const std::vector<uint32_t>& keyRanks, bool& rankBits)
{
    const MvtTagTables tables{keyRanks.size(), state.values.size(), keyRanks.data(), state.kinds.data()};
    // At most a property a pair, and a pair takes two bytes.
    if (state.properties.size() < state.tagBytes / 2)
        state.properties.resize(std::max(state.tagBytes / 2, 2 * state.properties.size()));
    static_assert(kTileRankBitNames == 32, "the layers of one word of bits keep their texts' ranks");
    rankBits = tables.keyCount <= kTileRankBitNames;
    if (rankBits)
        return MakeEachFeature(state, OneWordProperties{tables, {}});
    if (tables.keyCount <= 64)
        return MakeEachFeature(state, TwoWordProperties{tables, {}});
    if (tables.keyCount <= kMaskedRanks)
        return MakeEachFeature(state, MaskedProperties{tables, {}, {}});
    return MakeEachFeature(state, SortedProperties{tables, state.order, state.orderValues});
}

// ---- 3. Points -------------------------------------------------------------------------------

// Points in float form, made as a grid point's float form is (TilePointSpan::FromGrid).
struct FloatPoints
{
    using Point = glm::vec2;
    // On a very fine grid distinct cursors may round to one float: a point dropped as a repeat
    // must then leave the area sum alone.
    static constexpr bool kRepeatsAreSameCursor = false;
    double scale = 0.0;
    // Below an extent of 2 the grid has no span (1 / (extent - 1) is infinite or negative): no
    // geometry.
    bool spans = true;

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
    // Grid points do not depend on the extent, which may come after the features: whether the
    // layer keeps them is decided at its end.
    static constexpr bool spans = true;
    // Geometries gathered and summed with vector instructions where the processor has them.
    const MvtGridRunDecoder* runs = &MvtGridRuns();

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

// A geometry's values read from its bytes, a varint at a time: in floats, and on the grid where
// a varint is too long to be gathered.
struct ByteValues
{
    const uint8_t* cursor;
    const uint8_t* end;
    const uint8_t* readable;

    bool More() const { return cursor < end; }
    bool Next(uint64_t& value) { return PbfReadVarint(cursor, end, value); }
    // A parameter pair as deltas; false when the end cuts it off.
    bool Pair(uint64_t& dx, uint64_t& dy)
    {
        if (!ReadPair(cursor, end, readable, dx, dy))
            return false;
        dx = MvtUnZigZag(dx);
        dy = MvtUnZigZag(dy);
        return true;
    }
};

// The same from the geometry's steps, gathered whole (mvt_grid_run.h).
struct GatheredValues
{
    const int16_t* steps;
    size_t at;
    size_t count;

    bool More() const { return at < count; }
    bool Next(uint64_t& value)
    {
        if (at >= count)
            return false;
        value = MvtStepVarint(steps[at++]);
        return true;
    }
    bool Pair(uint64_t& dx, uint64_t& dy)
    {
        if (count - at < 2)
            return false;
        dx = static_cast<uint64_t>(int64_t{steps[at]});
        dy = static_cast<uint64_t>(int64_t{steps[at + 1]});
        at += 2;
        return true;
    }
};

// ---- 4. Geometry -----------------------------------------------------------------------------

// The part being decoded: the cursor at its first point and at its last kept one, and where its
// points start.
struct MvtOpenPart
{
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    uint64_t px = 0;
    uint64_t py = 0;
    size_t first = 0;
    bool open = false;
};

// The point at the cursor starts a part.
template <typename Kind>
inline void StartPart(MvtOpenPart& part, MvtGeometryState& geometry, const Kind& kind, typename Kind::Point* base)
{
    part.x0 = geometry.cx;
    part.y0 = geometry.cy;
    part.px = geometry.cx;
    part.py = geometry.cy;
    part.first = geometry.count;
    part.open = true;
    geometry.area = 0;
    base[geometry.count++] = kind.Make(geometry.cx, geometry.cy, geometry.range);
}

template <typename Kind>
inline void EndPart(MvtOpenPart& part, MvtGeometryState& geometry, MvtLayerState& state)
{
    // A repeated grid point leaves the cursor where it was: the last kept point is at it.
    if constexpr (Kind::kRepeatsAreSameCursor)
    {
        part.px = geometry.cx;
        part.py = geometry.cy;
    }
    // The step back to the first point closes the sum.
    geometry.area += part.py * part.x0 - part.px * part.y0;
    state.parts[state.partCount++] = {static_cast<uint32_t>(geometry.count - part.first),
                                      static_cast<int64_t>(geometry.area)};
    part.open = false;
}

// A MoveTo's point: it ends the open part and starts one at the cursor moved by (dx, dy).
template <typename Kind>
inline void MoveToPoint(MvtOpenPart& part, MvtGeometryState& geometry, const Kind& kind, typename Kind::Point* base,
                        uint64_t dx, uint64_t dy, MvtLayerState& state)
{
    if (part.open)
        EndPart<Kind>(part, geometry, state);
    geometry.cx += dx;
    geometry.cy += dy;
    StartPart(part, geometry, kind, base);
}

// A ClosePath: the open part ends at its first point again.
template <typename Kind>
inline void ClosePart(MvtOpenPart& part, MvtGeometryState& geometry, typename Kind::Point* base, MvtLayerState& state)
{
    base[geometry.count] = base[part.first];
    ++geometry.count;
    EndPart<Kind>(part, geometry, state);
}

// Continues the open part by `pairs` LineTo steps: gathered steps summed by the run decoders, or
// one pair at a time; false when the end cuts a pair off.
template <bool kRings, typename Kind, typename Values>
inline bool ExtendPart(MvtOpenPart& part, MvtGeometryState& geometry, const Kind& kind, Values& values, uint32_t pairs,
                       typename Kind::Point* base)
{
    using Point = typename Kind::Point;
    if constexpr (std::is_same_v<Values, GatheredValues>)
    {
        const size_t whole = (values.count - values.at) / 2;
        const uint32_t taken = whole < pairs ? static_cast<uint32_t>(whole) : pairs;
        (kRings ? kind.runs->rings : kind.runs->lines)(geometry, values.steps + values.at, taken, base);
        values.at += 2 * size_t{taken};
        return taken == pairs;
    }
    for (uint32_t i = 0; i < pairs; ++i)
    {
        uint64_t dx = 0;
        uint64_t dy = 0;
        if (!values.Pair(dx, dy))
            return false;
        if constexpr (Kind::kRepeatsAreSameCursor)
        {
            MvtStepOnGrid<kRings>(geometry, dx, dy, base);
            continue;
        }
        geometry.cx += dx;
        geometry.cy += dy;
        const Point point = kind.Make(geometry.cx, geometry.cy, geometry.range);
        if (Kind::Same(base[geometry.count - 1], point))
            continue;
        if (kRings)
            geometry.area += part.py * geometry.cx - part.px * geometry.cy;
        part.px = geometry.cx;
        part.py = geometry.cy;
        base[geometry.count++] = point;
    }
    return true;
}

// Appends the points straight to the list and a part per ring or line to the state's (room made
// for both); stops at a parameter pair cut off by the end; drawing commands before the first
// MoveTo draw nothing (a LineTo still moves the cursor, as the deltas after it assume). False when
// a point does not fit the kind of points. Rings need their area, for their sign; lines and points
// do not.
template <bool kRings, typename Kind, typename Values>
bool DecodeCommands(MvtLayerState& state, Values& values, const Kind& kind, PointList<typename Kind::Point>& out)
{
    typename Kind::Point* const base = out.base;
    MvtGeometryState geometry;
    geometry.count = out.count;
    MvtOpenPart part;
    bool moved = false;
    bool cut = false;
    while (values.More() && !cut)
    {
        uint64_t value = 0;
        if (!values.Next(value))
            break;
        const uint32_t command = static_cast<uint32_t>(value & 7);
        const uint32_t repeat = static_cast<uint32_t>(value) >> 3;
        uint64_t dx = 0;
        uint64_t dy = 0;
        uint32_t i = 0;
        switch (command)
        {
        case EMvtCommand::MoveTo:
            // Every repetition starts a part of its own.
            for (; i < repeat && !cut; ++i)
            {
                cut = !values.Pair(dx, dy);
                if (cut)
                    break;
                MoveToPoint(part, geometry, kind, base, dx, dy, state);
                moved = true;
            }
            break;
        case EMvtCommand::LineTo:
            // Before the first MoveTo nothing is drawn from: the cursor moves, no point is made.
            // After a ClosePath the next point starts a part.
            for (; i < repeat && !part.open && !cut; ++i)
            {
                cut = !values.Pair(dx, dy);
                if (cut)
                    break;
                geometry.cx += dx;
                geometry.cy += dy;
                if (moved)
                    StartPart(part, geometry, kind, base);
            }
            cut = cut || !ExtendPart<kRings>(part, geometry, kind, values, repeat - i, base);
            break;
        case EMvtCommand::ClosePath:
            // It reads no parameters, and every repetition after the first changes nothing: a huge
            // repeat count costs one turn.
            if (part.open && repeat > 0)
                ClosePart<Kind>(part, geometry, base, state);
            break;
        }
    }
    if (part.open)
        EndPart<Kind>(part, geometry, state);
    out.count = geometry.count;
    return Kind::Fit(geometry.range);
}

// A geometry's points into the list: on the grid from its steps gathered whole where it can be,
// by the run decoders alone where every part has the usual shape, else from its bytes.
template <bool kRings, typename Kind>
bool DecodeGeometry(MvtLayerState& state, FieldBytes bytes, const Kind& kind, PointList<typename Kind::Point>& out)
{
    if (!kind.spans)
        return true;
    const size_t length = static_cast<size_t>(bytes.end - bytes.begin);
    // A point takes a parameter pair, or closes a ring after at least one pair and a command of
    // its own: half the bytes (and one) bound the points, so no write needs to check room (the
    // run decoders' spare writes included). A part has a point at least.
    const size_t most = length / 2 + 1;
    out.Reserve(most + kMvtGridRunSlack);
    if (state.parts.size() < state.partCount + most)
        state.parts.resize(std::max(2 * state.parts.size(), state.partCount + most));
    if constexpr (Kind::kRepeatsAreSameCursor)
    {
        // At most a step a byte.
        if (state.steps.size() < length + kMvtGatherSlack)
            state.steps.resize(std::max(length + kMvtGatherSlack, 2 * state.steps.size()));
        MvtPartsMade made;
        const size_t count = (kRings ? kind.runs->ringParts : kind.runs->lineParts)(
            bytes.begin, bytes.end, state.readable, state.steps.data(), out.base + out.count,
            state.parts.data() + state.partCount, made);
        if (made.whole)
        {
            out.count += made.points;
            state.partCount += made.parts;
            return made.fits;
        }
        if (count != kMvtNotGathered)
        {
            GatheredValues values{state.steps.data(), 0, count};
            return DecodeCommands<kRings>(state, values, kind, out);
        }
    }
    ByteValues values{bytes.begin, bytes.end, state.readable};
    return DecodeCommands<kRings>(state, values, kind, out);
}

// ---- 5. Assembly -----------------------------------------------------------------------------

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
    const MvtPart* const end = state.parts.data() + state.partCount;
    for (const MvtPart* part = state.parts.data(); part != end; ++part)
    {
        const size_t at = read;
        read += part->count;
        if (part->doubledArea == 0)
            continue;
        int sign = part->doubledArea > 0 ? 1 : -1;
        if (referenceSign == 0)
            referenceSign = sign;
        bool starts = sign == referenceSign || !hasPolygon;
        if (write != at)
            std::copy(base + at, base + read, base + write);
        if (referenceSign < 0)
            ReversePart(base + write, base + write + part->count);
        write += part->count;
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
        for (size_t part = 0; part < state.partCount; ++part)
        {
            end += state.parts[part].count;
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

// ---- 6. Features, layers and the tile --------------------------------------------------------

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

// Appends one feature to the state's tables, its points to the list. Inline in the layer's walk: a
// feature of a few tags and points otherwise spends a tenth of its instructions on the call.
template <typename Kind>
[[gnu::always_inline]] inline int ReadFeature(MvtLayerState& state, FieldBytes feature, const Kind& kind,
                                              PointList<typename Kind::Point>& points)
{
    std::vector<uint32_t>& parts = state.tables.parts;
    int32_t type = EGeometryType::None;
    MvtTagRange tags;
    bool tagged = false;
    const size_t firstPoint = points.count;
    PbfReader reader = feature.Reader();
    state.partCount = 0;
    bool fits = true;
    bool withoutAreas = false;
    while (reader.Next())
    {
        // Most features are a tag list, a type and a geometry: one switch, no call for the type.
        switch (reader.key)
        {
        case 2 << 3 | EPbfWireType::LengthDelimited:
            ReadTags(state, ReadField(reader), tags, tagged);
            break;
        case 3 << 3 | EPbfWireType::Varint:
            type = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
            break;
        case 4 << 3 | EPbfWireType::LengthDelimited:
            // A type that follows the geometry is taken for rings, which covers every type.
            if (type == EGeometryType::Lines || type == EGeometryType::Points)
            {
                fits = DecodeGeometry<false>(state, ReadField(reader), kind, points) && fits;
                withoutAreas = true;
            }
            else
                fits = DecodeGeometry<true>(state, ReadField(reader), kind, points) && fits;
            break;
        default:
            reader.Skip();
            break;
        }
    }
    if (reader.Overran())
        return EMvtFeatureRead::Damaged;
    if (!fits)
        return EMvtFeatureRead::OffGrid;
    if (withoutAreas && type == EGeometryType::Polygons)
    {
        // A second type field made lines into rings: their areas are needed after all.
        points.count = firstPoint;
        state.partCount = 0;
        for (PbfReader again = feature.Reader(); again.Next();)
        {
            if (IsField(again, 4, EPbfWireType::LengthDelimited))
                DecodeGeometry<true>(state, ReadField(again), kind, points);
            else
                again.Skip();
        }
    }
    // The type may follow the geometry, so assembly waits for the whole message.
    const uint32_t firstPart = static_cast<uint32_t>(parts.size());
    if (points.count > firstPoint)
        AssembleGeometry(state, type, firstPoint, points, parts);
    // Part ends hold 30 bits; no tile within the decoder's byte bound comes near.
    if (points.count > ETilePart::EndMask)
        return EMvtFeatureRead::Damaged;
    // Field by field: a record made whole on the stack was read back before its fields were all
    // written, and waited for them.
    TileFeatureRecord& kept = state.tables.records.emplace_back();
    kept.type = TileRecordType(type);
    kept.firstProperty = tags.begin;
    kept.textRanks = tags.end;
    kept.firstPart = firstPart;
    state.tagBytes += tags.end - (tags.begin & ~kMergedTags);
    return EMvtFeatureRead::Kept;
}

// Decodes every feature of the layer again into the state's tables and its list of points of the
// given kind; the first walk found every field of the layer whole.
template <typename Kind>
int ReadFeatures(MvtLayerState& state, PbfReader reader, const Kind& kind, PointList<typename Kind::Point>& points)
{
    int read = EMvtFeatureRead::Kept;
    while (read == EMvtFeatureRead::Kept && reader.Next())
    {
        if (IsField(reader, 2, EPbfWireType::LengthDelimited))
            read = ReadFeature(state, ReadField(reader), kind, points);
        else
            reader.Skip();
    }
    return read;
}

// The layer's fields in one walk: the name, the tables and the extent into the state, and each
// feature decoded onto the grid as it comes, until a point is off the grid (grid then says so).
// False when the layer is damaged.
bool ReadFields(MvtLayerState& state, PbfReader reader, TileLayer& layer, PointList<TileGridPoint>& points, int& grid)
{
    TileFeatureStore& tables = state.tables;
    const GridPoints kind;
    while (reader.Next())
    {
        if (IsField(reader, 2, EPbfWireType::LengthDelimited))
        {
            if (grid != EMvtFeatureRead::Kept)
                reader.Skip();
            else if (const FieldBytes feature = ReadField(reader); !reader.Overran())
                grid = ReadFeature(state, feature, kind, points);
            if (grid == EMvtFeatureRead::Damaged)
                return false;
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
            if (!ReadValue(ReadField(reader), state))
                return false;
        }
        else if (IsField(reader, 5, EPbfWireType::Varint))
            state.extent = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
        else
            reader.Skip();
        if (reader.Overran())
            return false;
    }
    return true;
}

// Decodes one layer message with the worker's state. Keys, values and the extent may come after
// the features; the features' tags are kept as bytes and their grid points do not depend on the
// extent, so one walk reads everything. A layer whose extent does not suit the grid, or that has a
// point beyond 16 bits (a hostile or unusually fine grid), is decoded again in floats.
bool ReadLayer(MvtLayerState& state, PbfReader reader, TileLayer& layer)
{
    state.layerBegin = reader.Cursor();
    state.readable = reader.End();
    // Tag offsets hold 31 bits; no tile within the decoder's byte bound comes near.
    if (reader.Remaining() >= kMergedTags)
        return false;
    TileFeatureStore& tables = state.tables;
    PointList<TileGridPoint> gridPoints(tables.gridPoints);
    int read = EMvtFeatureRead::Kept;
    if (!ReadFields(state, reader, layer, gridPoints, read))
        return false;
    // Every list of the store is allocated once, at its size.
    TileFeatureStore& store = layer.features.EmptyStore();
    if (read == EMvtFeatureRead::Kept && state.extent >= 2 && state.extent <= kMvtMaxGridExtent)
    {
        store.gridScale = 1.0 / (static_cast<double>(state.extent) - 1.0);
        store.gridPoints.assign(gridPoints.base, gridPoints.base + gridPoints.count);
    }
    else
    {
        tables.records.clear();
        state.ClearTags();
        tables.parts.clear();
        FloatPoints kind;
        kind.scale = 1.0 / (static_cast<double>(state.extent) - 1.0);
        kind.spans = state.extent >= 2;
        PointList<glm::vec2> points(tables.points);
        if (ReadFeatures(state, reader, kind, points) != EMvtFeatureRead::Kept)
            return false;
        store.points.assign(points.base, points.base + points.count);
    }
    // A feature has no more texts than the layer has keys: within what a record counts (a tile
    // within the byte bound never comes near).
    if (tables.keys.size() > kTileMaxTexts)
        return false;
    store.keys.assign(tables.keys.begin(), tables.keys.end());
    store.characters.assign(tables.characters);
    store.SortKeys();
    const size_t properties = MakeProperties(state, store.keyRanks, store.rankBits);
    store.records.assign(tables.records.begin(), tables.records.end());
    store.properties.assign(state.properties.data(), state.properties.data() + properties);
    store.parts.assign(tables.parts.begin(), tables.parts.end());
    return StoreValues(state, store);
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
    // The layers are counted first, so that the list is allocated once: a worker decoding one
    // tile after another then frees nothing a tile needed on the way.
    size_t layerCount = 0;
    for (PbfReader count(data, size); layerCount <= kMvtMaxLayers && count.Next(); count.Skip())
        layerCount += IsField(count, 3, EPbfWireType::LengthDelimited) ? 1 : 0;
    layers.reserve(layers.size() + std::min(layerCount, kMvtMaxLayers));
    layerCount = 0;
    PbfReader reader(data, size);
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
