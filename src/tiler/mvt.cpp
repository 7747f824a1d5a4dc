#include "tiler/mvt.h"

#include <cmath>

namespace
{
namespace EMvtCommand
{
enum : uint32_t
{
    MoveTo = 1,
    LineTo = 2,
    ClosePath = 7,
};
}

// A field number whose wire type does not match is damaged data and skipped like an unknown field.
bool IsField(const PbfReader& reader, uint32_t field, uint32_t wireType)
{
    return reader.field == field && reader.WireType() == wireType;
}

// One entry per value message, whatever it holds: the last usable field decides, so a value of a
// kind we do not know never shifts the indices of the values after it.
void ReadValue(MvtLayerState& state, PbfReader message)
{
    int32_t kind = EMvtValueKind::Unusable;
    std::string text;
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
            text = message.ReadString();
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

    MvtValueEntry entry;
    entry.kind = kind;
    if (kind == EMvtValueKind::Text)
    {
        entry.index = state.stringValues.size();
        state.stringValues.push_back(std::move(text));
    }
    else if (kind == EMvtValueKind::Number)
    {
        entry.index = state.numberValues.size();
        state.numberValues.push_back(number);
    }
    state.values.push_back(entry);
}

void PrepareTagScratch(MvtLayerState& state)
{
    if (state.lastText.size() != state.keys.size())
    {
        state.lastText.assign(state.keys.size(), -1);
        state.lastNumber.assign(state.keys.size(), -1);
        state.touchedKeys.clear();
    }
}

// Records the last text and number value per key; the maps are written once per key afterwards.
void ReadTags(MvtLayerState& state, PbfReader tags)
{
    while (tags.HasMore())
    {
        uint64_t keyIndex = tags.ReadVarint();
        // An odd count leaves an incomplete last pair, which is dropped.
        if (!tags.HasMore())
            break;
        uint64_t valueIndex = tags.ReadVarint();
        if (keyIndex >= state.keys.size() || valueIndex >= state.values.size())
            continue;
        const MvtValueEntry& entry = state.values[valueIndex];
        if (entry.kind == EMvtValueKind::Unusable)
            continue;
        if (state.lastText[keyIndex] < 0 && state.lastNumber[keyIndex] < 0)
            state.touchedKeys.push_back(static_cast<uint32_t>(keyIndex));
        if (entry.kind == EMvtValueKind::Text)
            state.lastText[keyIndex] = static_cast<int64_t>(entry.index);
        else
            state.lastNumber[keyIndex] = static_cast<int64_t>(entry.index);
    }
}

void ApplyTags(MvtLayerState& state, TileFeature& feature)
{
    for (uint32_t keyIndex : state.touchedKeys)
    {
        const std::string& key = state.keys[keyIndex];
        if (state.lastText[keyIndex] >= 0)
            feature.stringProperties[key] = state.stringValues[static_cast<size_t>(state.lastText[keyIndex])];
        if (state.lastNumber[keyIndex] >= 0)
            feature.numericProperties[key] = state.numberValues[static_cast<size_t>(state.lastNumber[keyIndex])];
        state.lastText[keyIndex] = -1;
        state.lastNumber[keyIndex] = -1;
    }
    state.touchedKeys.clear();
}

float SignedArea(const TilePoint* points, size_t count)
{
    if (count == 0)
        return 0.0f;
    float sum = 0.0f;
    const TilePoint* previous = &points[count - 1];
    for (size_t i = 0; i < count; ++i)
    {
        sum += previous->y * points[i].x - previous->x * points[i].y;
        previous = &points[i];
    }
    return sum * 0.5f;
}

// Calls visit(points, count) for each decoded ring or line part, stopping at the first part that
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
        visit(state.decodedPoints.data() + offset, count);
        offset += count;
    }
}

void AssemblePolygons(const MvtLayerState& state, TileFeature& feature)
{
    float referenceSign = 0.0f;
    ForEachPart(state, [&](const TilePoint* points, size_t count) {
        float area = SignedArea(points, count);
        if (area == 0.0f)
            return;
        float sign = area > 0.0f ? 1.0f : -1.0f;
        if (referenceSign == 0.0f)
            referenceSign = sign;

        TileLine ring(points, points + count);
        if (referenceSign < 0.0f)
            ring = TileLine(ring.rbegin(), ring.rend());
        if (sign == referenceSign || feature.polygons.empty())
            feature.polygons.emplace_back();
        feature.polygons.back().push_back(std::move(ring));
    });
}
} // namespace

void MvtReadLayer(PbfReader reader, TileLayer& layer)
{
    MvtLayerState state;
    // Keys, values and the extent may come after the features, so features are decoded in a
    // second walk from the start of each run of consecutive feature fields.
    std::vector<PbfReader> featureRuns;
    bool previousWasFeature = false;
    while (reader.Next())
    {
        bool isFeature = IsField(reader, 2, EPbfWireType::LengthDelimited);
        if (isFeature)
        {
            if (!previousWasFeature)
                featureRuns.push_back(reader);
            reader.Skip();
        }
        else if (IsField(reader, 1, EPbfWireType::LengthDelimited))
            layer.name = reader.ReadString();
        else if (IsField(reader, 3, EPbfWireType::LengthDelimited))
            state.keys.push_back(reader.ReadString());
        else if (IsField(reader, 4, EPbfWireType::LengthDelimited))
            ReadValue(state, reader.ReadMessage());
        else if (IsField(reader, 5, EPbfWireType::Varint))
            state.extent = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
        else
            reader.Skip();
        previousWasFeature = isFeature;
    }

    PrepareTagScratch(state);
    for (PbfReader run : featureRuns)
    {
        do
            layer.features.push_back(MvtReadFeature(state, run.ReadMessage()));
        while (run.Next() && IsField(run, 2, EPbfWireType::LengthDelimited));
    }
}

TileFeature MvtReadFeature(MvtLayerState& state, PbfReader reader)
{
    state.decodedPoints.clear();
    state.ringSizes.clear();
    PrepareTagScratch(state);

    TileFeature feature;
    while (reader.Next())
    {
        if (IsField(reader, 3, EPbfWireType::Varint))
            feature.type = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint()));
        else if (IsField(reader, 4, EPbfWireType::LengthDelimited))
            MvtDecodeGeometry(state, reader.ReadMessage());
        else if (IsField(reader, 2, EPbfWireType::LengthDelimited))
            ReadTags(state, reader.ReadMessage());
        else
            reader.Skip();
    }
    ApplyTags(state, feature);
    // The type may follow the geometry, so assembly waits for the whole message.
    MvtAssembleGeometry(state, feature);
    return feature;
}

void MvtDecodeGeometry(MvtLayerState& state, PbfReader reader)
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
    std::vector<TilePoint>& points = state.decodedPoints;

    while (reader.HasMore())
    {
        if (remaining == 0)
        {
            uint64_t value = reader.ReadVarint();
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
                    points.push_back(points[points.size() - static_cast<size_t>(n)]);
                    state.ringSizes.push_back(n + 1);
                    n = 0;
                }
                remaining = 0;
                continue;
            }
        }
        --remaining;

        if (command == EMvtCommand::MoveTo && !points.empty())
        {
            state.ringSizes.push_back(n);
            n = 0;
        }
        cx += static_cast<uint64_t>(reader.ReadSVarint());
        cy += static_cast<uint64_t>(reader.ReadSVarint());
        TilePoint point(static_cast<float>(static_cast<double>(static_cast<int64_t>(cx)) * scale * 2.0 - 1.0),
                        static_cast<float>(static_cast<double>(static_cast<int64_t>(cy)) * scale * 2.0 - 1.0),
                        0.0f);
        if (n > 0 && points.back().x == point.x && points.back().y == point.y)
            continue;
        points.push_back(point);
        ++n;
    }
    if (n > 0)
        state.ringSizes.push_back(n);
}

void MvtAssembleGeometry(MvtLayerState& state, TileFeature& feature)
{
    switch (feature.type)
    {
    case EGeometryType::Points:
        feature.points = state.decodedPoints;
        break;
    case EGeometryType::Lines:
        ForEachPart(state, [&](const TilePoint* first, size_t count) { feature.lines.emplace_back(first, first + count); });
        break;
    case EGeometryType::Polygons:
        AssemblePolygons(state, feature);
        break;
    default:
        break;
    }
}

void MvtReadTile(const uint8_t* data, size_t size, std::vector<TileLayer>& layers)
{
    PbfReader reader(data, size);
    while (reader.Next())
    {
        if (IsField(reader, 3, EPbfWireType::LengthDelimited))
        {
            layers.emplace_back();
            MvtReadLayer(reader.ReadMessage(), layers.back());
        }
        else
            reader.Skip();
    }
}
