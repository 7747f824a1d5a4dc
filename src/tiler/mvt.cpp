#include "tiler/mvt.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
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

// A decoded grid position, kept beside its float point so ring areas are exact.
struct MvtGridPoint
{
    int64_t x = 0;
    int64_t y = 0;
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
    std::vector<glm::vec2> decodedPoints;
    std::vector<MvtGridPoint> gridPoints;
    std::vector<int32_t> ringSizes;
    int32_t extent = 4096;

    // Per key position, the value index of the last text and number tag of the current feature
    // (kNoValue for none), and the positions touched, so that repeated tags cost no string work.
    std::vector<uint32_t> lastText;
    std::vector<uint32_t> lastNumber;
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
        if (state.lastText[rank] == kNoValue && state.lastNumber[rank] == kNoValue)
            state.touchedKeys.push_back(rank);
        if (entry.kind == EMvtValueKind::Text)
            state.lastText[rank] = entry.index;
        else
            state.lastNumber[rank] = entry.index;
    }
}

// Writes the feature's properties, texts first, each run in key order, and clears the scratch.
uint32_t ApplyTags(MvtLayerState& state, TileFeatureStore& store)
{
    std::vector<uint32_t>& touched = state.touchedKeys;
    if (touched.empty())
        return 0;
    if (touched.size() > 1)
        std::sort(touched.begin(), touched.end());
    uint32_t texts = 0;
    for (uint32_t rank : touched)
    {
        if (state.lastText[rank] != kNoValue)
        {
            store.properties.push_back({state.rankKey[rank], state.lastText[rank]});
            ++texts;
        }
    }
    for (uint32_t rank : touched)
    {
        if (state.lastNumber[rank] != kNoValue)
            store.properties.push_back({state.rankKey[rank], state.lastNumber[rank]});
        state.lastText[rank] = kNoValue;
        state.lastNumber[rank] = kNoValue;
    }
    touched.clear();
    return texts;
}

// Twice the signed area on the integer grid, relative to the first point so the products stay
// small; unsigned arithmetic wraps (no undefined behaviour) and is exact for every real tile.
int64_t DoubledGridArea(const MvtGridPoint* points, size_t count)
{
    const uint64_t x0 = static_cast<uint64_t>(points[0].x);
    const uint64_t y0 = static_cast<uint64_t>(points[0].y);
    uint64_t sum = 0;
    uint64_t px = static_cast<uint64_t>(points[count - 1].x) - x0;
    uint64_t py = static_cast<uint64_t>(points[count - 1].y) - y0;
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t cx = static_cast<uint64_t>(points[i].x) - x0;
        uint64_t cy = static_cast<uint64_t>(points[i].y) - y0;
        sum += py * cx - px * cy;
        px = cx;
        py = cy;
    }
    return static_cast<int64_t>(sum);
}

void AppendPart(TileFeatureStore& store, const glm::vec2* points, size_t count, bool reversed, uint32_t flags)
{
    if (reversed)
    {
        for (size_t i = count; i > 0; --i)
            store.points.push_back(points[i - 1]);
    }
    else
        store.points.insert(store.points.end(), points, points + count);
    store.parts.push_back(static_cast<uint32_t>(store.points.size()) | flags);
}

// Calls visit(offset, count) for each decoded ring or line part, stopping at the first part that
// claims more points than were decoded.
template <typename Visit>
void ForEachPart(const MvtLayerState& state, Visit visit)
{
    size_t offset = 0;
    for (int32_t size : state.ringSizes)
    {
        if (size <= 0)
            continue;
        size_t count = static_cast<size_t>(size);
        if (count > state.decodedPoints.size() - offset)
            break;
        visit(offset, count);
        offset += count;
    }
}

void AssemblePolygons(const MvtLayerState& state, TileFeatureStore& store)
{
    int referenceSign = 0;
    bool hasPolygon = false;
    ForEachPart(state, [&](size_t offset, size_t count) {
        int64_t area = DoubledGridArea(state.gridPoints.data() + offset, count);
        if (area == 0)
            return;
        int sign = area > 0 ? 1 : -1;
        if (referenceSign == 0)
            referenceSign = sign;
        bool starts = sign == referenceSign || !hasPolygon;
        AppendPart(store, state.decodedPoints.data() + offset, count, referenceSign < 0,
                   starts ? static_cast<uint32_t>(ETilePart::StartsPolygon) : 0u);
        hasPolygon = true;
    });
}

inline uint64_t UnZigZag(uint64_t n) { return (n >> 1) ^ (0 - (n & 1)); }

// Stops at a parameter pair cut off by the end; drawing commands before the first MoveTo draw
// nothing (a LineTo still moves the cursor, as the deltas after it assume).
void DecodeGeometry(MvtLayerState& state, PbfReader reader)
{
    // Below 2 the grid has no span (1 / (extent - 1) is infinite or negative): no geometry.
    if (state.extent < 2)
        return;
    const double scale = 1.0 / (static_cast<double>(state.extent) - 1.0);

    // Unsigned so that hostile deltas wrap instead of overflowing.
    uint64_t cx = 0;
    uint64_t cy = 0;
    int32_t n = 0;
    uint32_t command = 0;
    uint32_t remaining = 0;
    bool moved = false;
    std::vector<glm::vec2>& points = state.decodedPoints;
    std::vector<MvtGridPoint>& grid = state.gridPoints;
    const uint8_t* cursor = reader.Cursor();
    const uint8_t* const end = reader.End();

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
                    size_t first = points.size() - static_cast<size_t>(n);
                    points.push_back(points[first]);
                    grid.push_back(grid[first]);
                    state.ringSizes.push_back(n + 1);
                    n = 0;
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
            if (!points.empty())
            {
                state.ringSizes.push_back(n);
                n = 0;
            }
            moved = true;
        }
        else if (!moved)
        {
            // Nothing to draw from yet: the cursor moves, no point is made.
            continue;
        }
        const int64_t gx = static_cast<int64_t>(cx);
        const int64_t gy = static_cast<int64_t>(cy);
        glm::vec2 point(static_cast<float>(static_cast<double>(gx) * scale * 2.0 - 1.0),
                        static_cast<float>(static_cast<double>(gy) * scale * 2.0 - 1.0));
        if (n > 0 && points.back().x == point.x && points.back().y == point.y)
            continue;
        points.push_back(point);
        grid.push_back({gx, gy});
        ++n;
    }
    if (n > 0)
        state.ringSizes.push_back(n);
}

void AssembleGeometry(const MvtLayerState& state, int32_t type, TileFeatureStore& store)
{
    switch (type)
    {
    case EGeometryType::Points:
        if (!state.decodedPoints.empty())
            AppendPart(store, state.decodedPoints.data(), state.decodedPoints.size(), false, 0);
        break;
    case EGeometryType::Lines:
        ForEachPart(state, [&](size_t offset, size_t count) {
            AppendPart(store, state.decodedPoints.data() + offset, count, false, 0);
        });
        break;
    case EGeometryType::Polygons:
        AssemblePolygons(state, store);
        break;
    default:
        break;
    }
}

// Appends one feature to the store.
bool ReadFeature(MvtLayerState& state, PbfReader reader, TileFeatureStore& store)
{
    TileFeatureRecord record;
    bool hasGeometry = false;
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
            if (!hasGeometry)
            {
                state.decodedPoints.clear();
                state.gridPoints.clear();
                state.ringSizes.clear();
                hasGeometry = true;
            }
            DecodeGeometry(state, reader.ReadMessage());
            break;
        default:
            reader.Skip();
            break;
        }
    }
    record.firstProperty = static_cast<uint32_t>(store.properties.size());
    record.textCount = ApplyTags(state, store);
    record.firstPart = static_cast<uint32_t>(store.parts.size());
    if (reader.Overran())
        return false;
    // The type may follow the geometry, so assembly waits for the whole message.
    if (hasGeometry && !state.decodedPoints.empty())
        AssembleGeometry(state, record.type, store);
    // Part ends hold 30 bits; no tile within the decoder's byte bound comes near.
    if (store.points.size() > ETilePart::EndMask || store.properties.size() >= kNoValue)
        return false;
    store.records.push_back(record);
    return true;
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
    size_t featureBytes = 0;
    size_t featureCount = 0;
    const uint8_t* fieldStart = reader.Cursor();
    while (reader.Next())
    {
        bool isFeature = IsField(reader, 2, EPbfWireType::LengthDelimited);
        if (isFeature)
        {
            if (!previousWasFeature)
                featureRuns.push_back({fieldStart, 0});
            ++featureRuns.back().count;
            const uint8_t* before = reader.Cursor();
            reader.Skip();
            featureBytes += static_cast<size_t>(reader.Cursor() - before);
            ++featureCount;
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
    // A point costs at least two bytes of geometry: half the feature bytes bounds them all.
    store.points.reserve(std::min<size_t>(featureBytes / 3, ETilePart::EndMask));
    store.records.reserve(featureCount);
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
