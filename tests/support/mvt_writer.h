/*
 * Encodes vector tiles from the inside out. A nested message carries its length in front, so each
 * one is finished in a PbfWriter of its own before MessageField copies it into the outer one.
 * MvtGeometry turns absolute positions into command integers, MvtFeature packs these with the
 * tags, and MvtTile wraps named layer bodies into the final bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Writes protocol-buffer messages field by field, so tests can build vector tiles byte by byte.
class PbfWriter
{
public:
    std::string bytes;

    PbfWriter& Varint(uint64_t value)
    {
        // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC
        // 02. Zero skips the loop and still writes its one byte.
        while (value >= 0x80)
        {
            bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    // The wire type fills the low three bits, so field 3 with type 2 gives 26.
    PbfWriter& Key(uint32_t field, uint32_t wireType) { return Varint((static_cast<uint64_t>(field) << 3) | wireType); }
    PbfWriter& VarintField(uint32_t field, uint64_t value) { return Key(field, 0).Varint(value); }
    PbfWriter& BytesField(uint32_t field, const std::string& data)
    {
        Key(field, 2).Varint(data.size());
        bytes += data;
        return *this;
    }
    PbfWriter& MessageField(uint32_t field, const PbfWriter& message) { return BytesField(field, message.bytes); }
    PbfWriter& FloatField(uint32_t field, float value)
    {
        uint32_t bits;
        // Copying the bits and shifting them out low byte first gives little-endian output
        // whatever the host's byte order.
        std::memcpy(&bits, &value, 4);
        Key(field, 5);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    PbfWriter& DoubleField(uint32_t field, double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        Key(field, 1);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    // Adds no key or length, so the data must already consist of whole fields.
    PbfWriter& Raw(const std::string& data)
    {
        bytes += data;
        return *this;
    }

    std::vector<uint8_t> Data() const { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
};

// Moves the sign to the lowest bit so that small negative numbers stay short as varints: 0, -1, 1,
// -2 become 0, 1, 2, 3. The right shift spreads the sign over all bits, which flips the others
// when the value is negative.
inline uint64_t ZigZag(int64_t value)
{
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline std::string PackedVarints(const std::vector<uint64_t>& values)
{
    PbfWriter writer;
    for (uint64_t value : values)
        writer.Varint(value);
    return writer.bytes;
}

// Geometry command stream from absolute grid positions.
class MvtGeometry
{
public:
    std::vector<uint64_t> ints;

    // The repeat count sits above a three-bit id: MoveTo for one point is 9, LineTo for three is
    // 26, ClosePath is 15.
    static uint64_t Command(uint32_t id, uint32_t count) { return (static_cast<uint64_t>(count) << 3) | id; }

    MvtGeometry& MoveTo(std::initializer_list<std::pair<int64_t, int64_t>> points) { return Points(1, points); }
    MvtGeometry& LineTo(std::initializer_list<std::pair<int64_t, int64_t>> points) { return Points(2, points); }
    MvtGeometry& ClosePath()
    {
        ints.push_back(Command(7, 1));
        return *this;
    }
    // Appends the value as it is and leaves the current position alone, so later points are still
    // measured from the last real one.
    MvtGeometry& Int(uint64_t value)
    {
        ints.push_back(value);
        return *this;
    }
    // A closed ring: MoveTo the first point, LineTo the rest, ClosePath.
    MvtGeometry& Ring(std::initializer_list<std::pair<int64_t, int64_t>> points)
    {
        auto it = points.begin();
        MoveTo({*it});
        ints.push_back(Command(2, static_cast<uint32_t>(points.size() - 1)));
        for (++it; it != points.end(); ++it)
            Delta(*it);
        return ClosePath();
    }

    // A line through the points, or a ring when closed: MoveTo the first, one LineTo for the rest.
    MvtGeometry& Path(const std::vector<std::pair<int64_t, int64_t>>& points, bool closed)
    {
        // Needs at least one point, since the first is read unchecked and the count below is the
        // size minus one. For a closed path leave out the repeated first point; ClosePath stands
        // for it.
        ints.push_back(Command(1, 1));
        Delta(points[0]);
        ints.push_back(Command(2, static_cast<uint32_t>(points.size() - 1)));
        for (size_t i = 1; i < points.size(); ++i)
            Delta(points[i]);
        return closed ? ClosePath() : *this;
    }

    std::string Bytes() const { return PackedVarints(ints); }

private:
    MvtGeometry& Points(uint32_t id, std::initializer_list<std::pair<int64_t, int64_t>> points)
    {
        ints.push_back(Command(id, static_cast<uint32_t>(points.size())));
        for (const auto& point : points)
            Delta(point);
        return *this;
    }
    void Delta(const std::pair<int64_t, int64_t>& point)
    {
        // Steps are relative to the previous point: (10, 10) and then (13, 8) write 20, 20, 6, 3.
        ints.push_back(ZigZag(point.first - x));
        ints.push_back(ZigZag(point.second - y));
        x = point.first;
        y = point.second;
    }

    // The last point written, starting at the origin. It carries over from part to part and
    // ClosePath doesn't change it, so a second ring is measured from the first ring's last point.
    // Each feature therefore needs a fresh MvtGeometry.
    int64_t x = 0;
    int64_t y = 0;
};

inline PbfWriter MvtFeature(uint64_t type, const std::vector<uint64_t>& tags, const MvtGeometry& geometry)
{
    PbfWriter feature;
    if (!tags.empty())
        feature.BytesField(2, PackedVarints(tags));
    feature.VarintField(3, type);
    feature.BytesField(4, geometry.Bytes());
    return feature;
}

inline PbfWriter MvtStringValue(const std::string& text)
{
    PbfWriter value;
    value.BytesField(1, text);
    return value;
}

// Keeps whole numbers as doubles too, unlike MvtLayerBuilder::Number, which writes them as
// varints.
inline PbfWriter MvtDoubleValue(double number)
{
    PbfWriter value;
    value.DoubleField(3, number);
    return value;
}

// A tile of one layer per entry: name, then the given layer body.
inline std::vector<uint8_t> MvtTile(const std::vector<std::pair<std::string, PbfWriter>>& layers)
{
    PbfWriter tile;
    for (const auto& [name, body] : layers)
    {
        // Name and body end up as fields of the same message, so the body must come without a
        // name.
        PbfWriter layer;
        layer.BytesField(1, name);
        layer.Raw(body.bytes);
        tile.MessageField(3, layer);
    }
    return tile.Data();
}
