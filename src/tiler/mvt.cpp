#include "tiler/mvt.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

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

// The tables of the layer being decoded and the scratch space reused by its features. The key and
// value texts themselves go straight into the layer's TileFeatureStore.
struct MvtLayerState
{
    std::vector<MvtValueEntry> values;
    // Per key index, the position of its bytes among the layer's distinct keys (equal keys share
    // one), and per position the key index that names it in the store.
    std::vector<uint32_t> keyRank;
    std::vector<uint32_t> rankKey;
    std::vector<MvtPart> parts;
    int32_t extent = 4096;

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
};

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
    std::vector<uint32_t> order(count);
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
    while (tags.HasMore())
    {
        uint64_t keyIndex = tags.ReadVarint();
        // An odd count leaves an incomplete last pair, which is dropped.
        if (!tags.HasMore())
            break;
        uint64_t valueIndex = tags.ReadVarint();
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
void ApplyTags(MvtLayerState& state, TileFeatureStore& store)
{
    if (state.fewKeys)
    {
        for (uint64_t bits = state.textBits; bits != 0; bits &= bits - 1)
        {
            const int rank = __builtin_ctzll(bits);
            store.properties.push_back({state.rankKey[rank], state.lastText[rank]});
        }
        for (uint64_t bits = state.numberBits; bits != 0; bits &= bits - 1)
        {
            const int rank = __builtin_ctzll(bits);
            store.properties.push_back({state.rankKey[rank] | TileProperty::kNumber, state.lastNumber[rank]});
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
            store.properties.push_back({state.rankKey[rank], state.lastText[rank]});
    }
    for (uint32_t rank : touched)
    {
        if (state.lastNumber[rank] != kNoValue)
            store.properties.push_back({state.rankKey[rank] | TileProperty::kNumber, state.lastNumber[rank]});
        state.lastText[rank] = kNoValue;
        state.lastNumber[rank] = kNoValue;
    }
    touched.clear();
}

inline uint64_t UnZigZag(uint64_t n) { return (n >> 1) ^ (0 - (n & 1)); }

// Appends the points straight to the store and a part per ring or line; stops at a parameter pair
// cut off by the end; drawing commands before the first MoveTo draw nothing (a LineTo still moves
// the cursor, as the deltas after it assume).
void DecodeGeometry(MvtLayerState& state, PbfReader reader, std::vector<glm::vec2>& points)
{
    // Below 2 the grid has no span (1 / (extent - 1) is infinite or negative): no geometry.
    if (state.extent < 2)
        return;
    const double scale = 1.0 / (static_cast<double>(state.extent) - 1.0);

    // Unsigned so that hostile deltas wrap instead of overflowing; the area sum likewise wraps,
    // and is exact for every real tile. It runs relative to the part's first point (x0, y0) so the
    // products stay small.
    uint64_t cx = 0;
    uint64_t cy = 0;
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    uint64_t px = 0;
    uint64_t py = 0;
    uint64_t area = 0;
    uint32_t n = 0;
    uint32_t command = 0;
    uint32_t remaining = 0;
    bool moved = false;
    const uint8_t* cursor = reader.Cursor();
    const uint8_t* const end = reader.End();
    auto endPart = [&](uint32_t count) {
        state.parts.push_back({count, static_cast<int64_t>(area)});
        n = 0;
    };

    while (cursor < end)
    {
        if (remaining == 0)
        {
            uint64_t value = 0;
            if (!PbfReadVarint(cursor, end, value))
                break;
            command = static_cast<uint32_t>(value & 7);
            remaining = static_cast<uint32_t>(value) >> 3;
            if (remaining == 0)
                continue;
            if (command != EMvtCommand::MoveTo && command != EMvtCommand::LineTo)
            {
                // These read no parameters, and every repetition after the first changes nothing:
                // a huge repeat count must not cost a loop turn per repetition.
                if (command == EMvtCommand::ClosePath && n > 0)
                {
                    // The closing point adds nothing to the area: it is the part's origin.
                    points.push_back(points[points.size() - n]);
                    endPart(n + 1);
                }
                remaining = 0;
                continue;
            }
        }
        --remaining;

        // A pair cut off by the end has no point to give.
        uint64_t dx = 0;
        uint64_t dy = 0;
        if (!PbfReadVarint(cursor, end, dx) || !PbfReadVarint(cursor, end, dy))
            break;
        cx += UnZigZag(dx);
        cy += UnZigZag(dy);
        if (command == EMvtCommand::MoveTo)
        {
            if (n > 0)
                endPart(n);
            moved = true;
        }
        else if (!moved)
        {
            // Nothing to draw from yet: the cursor moves, no point is made.
            continue;
        }
        const glm::vec2 point(static_cast<float>(static_cast<double>(static_cast<int64_t>(cx)) * scale * 2.0 - 1.0),
                              static_cast<float>(static_cast<double>(static_cast<int64_t>(cy)) * scale * 2.0 - 1.0));
        if (n > 0)
        {
            if (points.back().x == point.x && points.back().y == point.y)
                continue;
            const uint64_t rx = cx - x0;
            const uint64_t ry = cy - y0;
            area += py * rx - px * ry;
            px = rx;
            py = ry;
        }
        else
        {
            x0 = cx;
            y0 = cy;
            px = 0;
            py = 0;
            area = 0;
        }
        points.push_back(point);
        ++n;
    }
    if (n > 0)
        endPart(n);
}

// Rings of zero area are dropped (the points after them move down); when the first ring kept
// turns the wrong way every ring is reversed in place.
void AssemblePolygons(const MvtLayerState& state, size_t firstPoint, TileFeatureStore& store)
{
    std::vector<glm::vec2>& points = store.points;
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
            std::copy(points.begin() + at, points.begin() + read, points.begin() + write);
        if (referenceSign < 0)
            std::reverse(points.begin() + write, points.begin() + write + part.count);
        write += part.count;
        store.parts.push_back(static_cast<uint32_t>(write) |
                              (starts ? static_cast<uint32_t>(ETilePart::StartsPolygon) : 0u));
        hasPolygon = true;
    }
    points.resize(write);
}

// Turns the feature's decoded points, from firstPoint on, into parts of its type.
void AssembleGeometry(const MvtLayerState& state, int32_t type, size_t firstPoint, TileFeatureStore& store)
{
    switch (type)
    {
    case EGeometryType::Points:
        store.parts.push_back(static_cast<uint32_t>(store.points.size()));
        break;
    case EGeometryType::Lines:
    {
        uint32_t end = static_cast<uint32_t>(firstPoint);
        for (const MvtPart& part : state.parts)
        {
            end += part.count;
            store.parts.push_back(end);
        }
        break;
    }
    case EGeometryType::Polygons:
        AssemblePolygons(state, firstPoint, store);
        break;
    default:
        store.points.resize(firstPoint);
        break;
    }
}

// Appends one feature to the store.
bool ReadFeature(MvtLayerState& state, PbfReader reader, TileFeatureStore& store)
{
    TileFeatureRecord record;
    const size_t firstPoint = store.points.size();
    state.parts.clear();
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
            DecodeGeometry(state, reader.ReadMessage(), store.points);
            break;
        default:
            reader.Skip();
            break;
        }
    }
    record.firstProperty = static_cast<uint32_t>(store.properties.size());
    ApplyTags(state, store);
    record.firstPart = static_cast<uint32_t>(store.parts.size());
    if (reader.Overran())
        return false;
    // The type may follow the geometry, so assembly waits for the whole message.
    if (store.points.size() > firstPoint)
        AssembleGeometry(state, record.type, firstPoint, store);
    // Part ends hold 30 bits; no tile within the decoder's byte bound comes near.
    if (store.points.size() > ETilePart::EndMask || store.properties.size() >= kNoValue)
        return false;
    store.records.push_back(record);
    return true;
}

// What the features of a layer can hold at most, so the store's lists are reserved once.
struct MvtLayerBounds
{
    size_t features = 0;
    size_t properties = 0;
    size_t points = 0;
};

// Varints end at the bytes below 0x80; eight bytes are counted at a time.
size_t CountVarints(PbfReader packed)
{
    const size_t length = packed.Remaining();
    const uint8_t* bytes = packed.Cursor();
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t count = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        // One bit per ending byte, at the bottom of its byte; the product sums the bytes at the top.
        const uint64_t ends = (~word & kHighBits) >> 7;
        count += static_cast<size_t>((ends * 0x0101010101010101ull) >> 56);
    }
    for (; i < length; ++i)
        count += bytes[i] < 0x80 ? 1 : 0;
    return count;
}

// A property takes a pair of tag varints. A point takes a pair of parameters, or a ClosePath
// after one (which itself follows a command), so half the geometry varints bound the points;
// both bounds are exact for well-formed features without repeated keys.
void BoundFeature(PbfReader feature, MvtLayerBounds& bounds)
{
    ++bounds.features;
    while (feature.Next())
    {
        if (IsField(feature, 2, EPbfWireType::LengthDelimited))
            bounds.properties += CountVarints(feature.ReadMessage()) / 2;
        else if (IsField(feature, 4, EPbfWireType::LengthDelimited))
            bounds.points += CountVarints(feature.ReadMessage()) / 2;
        else
            feature.Skip();
    }
}
} // namespace

bool MvtReadLayer(PbfReader reader, TileLayer& layer)
{
    MvtLayerState state;
    TileFeatureStore& store = layer.features.MutableStore();
    // Keys, values and the extent may come after the features, so features are decoded in a
    // second walk over each run of consecutive feature fields, once the walk below has checked
    // that their lengths fit.
    struct FeatureRun
    {
        const uint8_t* first = nullptr; // at the key of the run's first feature
        size_t count = 0;
    };
    std::vector<FeatureRun> featureRuns;
    bool previousWasFeature = false;
    MvtLayerBounds bounds;
    const uint8_t* fieldStart = reader.Cursor();
    while (reader.Next())
    {
        bool isFeature = IsField(reader, 2, EPbfWireType::LengthDelimited);
        if (isFeature)
        {
            if (!previousWasFeature)
                featureRuns.push_back({fieldStart, 0});
            ++featureRuns.back().count;
            BoundFeature(reader.ReadMessage(), bounds);
        }
        else if (IsField(reader, 1, EPbfWireType::LengthDelimited))
            layer.name = std::string(ReadText(reader));
        else if (IsField(reader, 3, EPbfWireType::LengthDelimited))
        {
            store.keys.emplace_back();
            if (!store.AddText(ReadText(reader), store.keys.back()))
                return false;
        }
        else if (IsField(reader, 4, EPbfWireType::LengthDelimited))
        {
            if (!ReadValue(state, reader.ReadMessage(), store))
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

    RankKeys(state, store);
    store.records.reserve(bounds.features);
    store.properties.reserve(bounds.properties);
    store.points.reserve(std::min<size_t>(bounds.points, ETilePart::EndMask));
    const uint8_t* const end = reader.End();
    for (const FeatureRun& featureRun : featureRuns)
    {
        PbfReader run(featureRun.first, static_cast<size_t>(end - featureRun.first));
        for (size_t i = 0; i < featureRun.count; ++i)
        {
            run.Next();
            if (!ReadFeature(state, run.ReadMessage(), store))
                return false;
        }
    }
    // The tables and part ends grew as read, and damaged features leave reservations unfilled:
    // trimmed once per layer, where the slack is worth a copy.
    store.ShrinkToFit();
    return true;
}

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
