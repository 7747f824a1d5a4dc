#include "mesh_check.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/mvt_corpus.h"
#include "support/mvt_writer.h"
#include "tiler/mvt.h"
#include "tiler/pbf_reader.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace
{
// Grid position on the default 4096 extent in tile-local space.
float Local(int64_t grid) { return static_cast<float>(grid / 4095.0 * 2.0 - 1.0); }

std::vector<TileLayer> Decode(const std::vector<uint8_t>& bytes)
{
    ParsedTile parsed;
    EXPECT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
    ExpectSoundBuilds(parsed);
    return parsed.layers;
}

// One layer holding the body, one feature expected.
TileFeature DecodeOne(const PbfWriter& body)
{
    std::vector<TileLayer> layers = Decode(MvtTile({{"layer", body}}));
    if (layers.size() != 1 || layers[0].features.size() != 1)
    {
        ADD_FAILURE() << "expected one layer with one feature";
        return TileFeature();
    }
    return layers[0].features[0];
}

TileFeature DecodeGeometry(uint64_t type, const MvtGeometry& geometry)
{
    PbfWriter body;
    body.MessageField(2, MvtFeature(type, {}, geometry));
    return DecodeOne(body);
}

std::vector<std::pair<float, float>> XY(const TileLine& line)
{
    std::vector<std::pair<float, float>> out;
    for (const TilePoint& point : line)
        out.emplace_back(point.x, point.y);
    return out;
}

std::vector<std::pair<float, float>> Grid(std::initializer_list<std::pair<int64_t, int64_t>> points)
{
    std::vector<std::pair<float, float>> out;
    for (const auto& point : points)
        out.emplace_back(Local(point.first), Local(point.second));
    return out;
}
} // namespace

TEST(PbfReader, VarintsAndCutOffReads)
{
    // Ten-byte -1, a varint cut off by the end, a length longer than what is left.
    PbfWriter writer;
    writer.Varint(~0ull);
    std::vector<uint8_t> bytes = writer.Data();
    PbfReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.ReadInt64(), -1);
    EXPECT_FALSE(reader.HasMore());
    EXPECT_EQ(reader.ReadVarint(), 0u);

    // Around the widths of one and two bytes, and a two-byte varint cut off after its first.
    for (uint64_t value : {uint64_t{127}, uint64_t{128}, uint64_t{300}, uint64_t{16383}, uint64_t{16384}})
    {
        PbfWriter sized;
        sized.Varint(value).Varint(5);
        std::vector<uint8_t> data = sized.Data();
        PbfReader sizedReader(data.data(), data.size());
        EXPECT_EQ(sizedReader.ReadVarint(), value);
        EXPECT_EQ(sizedReader.ReadVarint(), 5u) << value;
    }
    const uint8_t cutTwo[] = {0xAC};
    PbfReader cutTwoReader(cutTwo, sizeof(cutTwo));
    EXPECT_EQ(cutTwoReader.ReadVarint(), 0x2Cu);
    EXPECT_FALSE(cutTwoReader.HasMore());

    const uint8_t cut[] = {0xFF, 0xFF};
    PbfReader cutReader(cut, sizeof(cut));
    EXPECT_EQ(cutReader.ReadVarint(), 0x3FFFu);
    EXPECT_FALSE(cutReader.HasMore());

    // Eleven continuation bytes: only ten are read.
    std::vector<uint8_t> longVarint(11, 0xFF);
    longVarint.push_back(0x01);
    PbfReader longReader(longVarint.data(), longVarint.size());
    EXPECT_EQ(longReader.ReadVarint(), ~0ull);
    EXPECT_EQ(longReader.Remaining(), 2u);

    const uint8_t text[] = {0x10, 'a', 'b', 'c'};
    PbfReader textReader(text, sizeof(text));
    EXPECT_EQ(textReader.ReadString(), "abc");
    PbfReader messageReader(text, sizeof(text));
    PbfReader inner = messageReader.ReadMessage();
    EXPECT_EQ(inner.Remaining(), 3u);
    EXPECT_FALSE(messageReader.HasMore());

    const uint8_t shortFloat[] = {0x00, 0x00};
    PbfReader floatReader(shortFloat, sizeof(shortFloat));
    EXPECT_EQ(floatReader.ReadFloat(), 0.0f);
    EXPECT_FALSE(floatReader.HasMore());

    struct ZigZagCase
    {
        uint64_t wire;
        int64_t value;
    };
    for (ZigZagCase c : {ZigZagCase{0, 0}, {1, -1}, {2, 1}, {3, -2}, {~0ull, std::numeric_limits<int64_t>::min()}})
    {
        PbfWriter zigzag;
        zigzag.Varint(c.wire);
        std::vector<uint8_t> data = zigzag.Data();
        PbfReader zigzagReader(data.data(), data.size());
        EXPECT_EQ(zigzagReader.ReadSVarint(), c.value) << c.wire;
    }
}

TEST(PbfReader, VarintPairsWithinEightBytesReadAsTwoVarintsDo)
{
    // Random byte strings whose high bits make varints of one to eight bytes and more: the pair
    // reader takes exactly what two single reads take whenever both fit the eight bytes it loads
    // and end, and nothing otherwise, never reading past its limits.
    std::mt19937 random(7);
    size_t taken = 0;
    for (int round = 0; round < 20000; ++round)
    {
        std::vector<uint8_t> bytes(16);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random() & 0x7F) | (random() % 3 == 0 ? 0x80 : 0);
        const size_t length = random() % 12;
        const size_t readable = length + random() % 5;
        const uint8_t* end = bytes.data() + length;

        const uint8_t* single = bytes.data();
        uint64_t a = 0;
        uint64_t b = 0;
        const bool whole = PbfReadVarint(single, end, a) && PbfReadVarint(single, end, b);
        const bool fits = whole && single - bytes.data() <= 8 && readable >= 8;

        const uint8_t* pair = bytes.data();
        uint64_t first = 0;
        uint64_t second = 0;
        const bool took = PbfReadVarintPairIn8(pair, end, bytes.data() + readable, first, second);
        ASSERT_EQ(took, fits) << round;
        if (took)
        {
            ++taken;
            EXPECT_EQ(first, a) << round;
            EXPECT_EQ(second, b) << round;
            EXPECT_EQ(pair, single) << round;
        }
        else
            EXPECT_EQ(pair, bytes.data()) << round;
    }
    EXPECT_GT(taken, 5000u);
}

TEST(PbfReader, SkipsByWireType)
{
    PbfWriter writer;
    writer.VarintField(1, 300).DoubleField(2, 1.0).BytesField(3, "xyz").FloatField(4, 1.0f).Key(5, 3).VarintField(6, 7);
    std::vector<uint8_t> bytes = writer.Data();
    PbfReader reader(bytes.data(), bytes.size());
    std::vector<uint32_t> fields;
    while (reader.Next())
    {
        fields.push_back(reader.field);
        if (reader.field == 6)
            EXPECT_EQ(reader.ReadVarint(), 7u);
        else
            reader.Skip();
    }
    EXPECT_EQ(fields, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(MvtDecoder, DefaultExtentMapsTheGridOntoTheTile)
{
    TileFeature feature = DecodeGeometry(1, MvtGeometry().MoveTo({{0, 0}, {4095, 4095}, {4096, 2047}}));
    ASSERT_EQ(feature.points.size(), 3u);
    EXPECT_EQ(feature.points[0], TilePoint(-1, -1, 0));
    EXPECT_EQ(feature.points[1], TilePoint(1, 1, 0));
    EXPECT_FLOAT_EQ(feature.points[2].x, 1.0004884f);
    EXPECT_NEAR(feature.points[2].y, 0.0f, 1e-3f);

    // An explicit extent rescales the grid; one below 2 leaves the features without geometry.
    for (uint64_t extent : {512ull, 1ull, 0ull})
    {
        PbfWriter body;
        body.MessageField(2, MvtFeature(1, {}, MvtGeometry().MoveTo({{511, 0}})));
        body.VarintField(5, extent);
        TileFeature scaled = DecodeOne(body);
        EXPECT_EQ(scaled.type, 1);
        if (extent == 512)
        {
            EXPECT_EQ(scaled.points, (std::vector<TilePoint>{{1, -1, 0}}));
        }
        else
        {
            EXPECT_TRUE(scaled.points.empty()) << extent;
        }
    }
}

TEST(MvtDecoder, LayerTablesBeforeAfterAndBetweenFeatures)
{
    auto point = [](int64_t x) { return MvtGeometry().MoveTo({{x, 0}}); };
    PbfWriter body;
    // Run one, then the tables, then run two, then the extent: every feature sees all of them.
    body.MessageField(2, MvtFeature(1, {0, 0}, point(10)));
    body.MessageField(2, MvtFeature(1, {1, 1}, point(20)));
    body.BytesField(3, "kind");
    body.MessageField(4, MvtStringValue("water"));
    body.BytesField(3, "height");
    body.MessageField(4, MvtDoubleValue(12.5));
    body.MessageField(2, MvtFeature(1, {0, 0, 1, 1}, point(30)));
    body.VarintField(5, 1025);
    body.VarintField(15, 2);
    std::vector<TileLayer> layers = Decode(MvtTile({{"water", body}}));
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "water");
    ASSERT_EQ(layers[0].features.size(), 3u);

    const TileFeatures& f = layers[0].features;
    EXPECT_EQ(f[0].stringProperties, (std::map<std::string, std::string>{{"kind", "water"}}));
    EXPECT_TRUE(f[0].numericProperties.empty());
    EXPECT_EQ(f[1].numericProperties, (std::map<std::string, double>{{"height", 12.5}}));
    EXPECT_EQ(f[2].stringProperties.size(), 1u);
    EXPECT_EQ(f[2].numericProperties.size(), 1u);
    // Message order, and the extent given last applies to all three.
    const float expected[] = {10.0f / 1024 * 2 - 1, 20.0f / 1024 * 2 - 1, 30.0f / 1024 * 2 - 1};
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(f[i].points.at(0).x, expected[i]);
}

TEST(MvtDecoder, ValueTypes)
{
    struct Case
    {
        const char* name;
        PbfWriter value;
        const char* text;
        double number;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string kLong127(127, 'a');
    const std::string kLong200(200, 'b');
    auto value = [] { return PbfWriter(); };
    std::vector<Case> cases = {
        {"text", MvtStringValue("abc"), "abc", nan},
        {"empty text", MvtStringValue(""), "", nan},
        {"text of 127 bytes", MvtStringValue(std::string(127, 'a')), kLong127.c_str(), nan},
        {"text of 200 bytes", MvtStringValue(std::string(200, 'b')), kLong200.c_str(), nan},
        {"float", value().FloatField(2, 1.5f), nullptr, 1.5},
        {"double", MvtDoubleValue(-2.25), nullptr, -2.25},
        {"int64 ten-byte -1", value().VarintField(4, ~0ull), nullptr, -1.0},
        {"uint64 max", value().VarintField(5, ~0ull), nullptr, 1.8446744073709552e19},
        {"sint64 1", value().VarintField(6, 1), nullptr, -1.0},
        {"sint64 2", value().VarintField(6, 2), nullptr, 1.0},
        {"bool 1", value().VarintField(7, 1), "true", nan},
        {"bool 0", value().VarintField(7, 0), "false", nan},
        {"bool as wide varint", value().VarintField(7, 256), "true", nan},
        {"unknown field first", value().VarintField(8, 5).BytesField(1, "t"), "t", nan},
        {"last known field wins", value().BytesField(1, "t").VarintField(4, 7), nullptr, 7.0},
        {"only unknown fields", value().VarintField(9, 1), nullptr, nan},
        {"empty message", value(), nullptr, nan},
        {"infinite double", MvtDoubleValue(std::numeric_limits<double>::infinity()), nullptr, nan},
        {"NaN float", value().FloatField(2, std::numeric_limits<float>::quiet_NaN()), nullptr, nan},
        {"finite then infinite", value().VarintField(4, 3).DoubleField(3, -std::numeric_limits<double>::infinity()),
         nullptr, nan},
        {"wrong wire type for text", value().VarintField(1, 3), nullptr, nan},
        {"cut-off double", value().Key(3, 1).Raw("\x01\x02"), nullptr, nan},
    };
    for (const Case& c : cases)
    {
        // The value under test is value 0; value 1 after it must stay at its index whatever 0 was.
        PbfWriter body;
        body.BytesField(3, "k").BytesField(3, "next");
        body.MessageField(4, c.value);
        body.MessageField(4, MvtStringValue("after"));
        body.MessageField(2, MvtFeature(1, {0, 0, 1, 1}, MvtGeometry().MoveTo({{0, 0}})));
        TileFeature feature = DecodeOne(body);
        EXPECT_EQ(feature.stringProperties.count("k"), c.text ? 1u : 0u) << c.name;
        if (c.text)
        {
            EXPECT_EQ(feature.stringProperties["k"], c.text) << c.name;
        }
        if (std::isnan(c.number))
        {
            EXPECT_EQ(feature.numericProperties.count("k"), 0u) << c.name;
        }
        else
        {
            EXPECT_EQ(feature.numericProperties["k"], c.number) << c.name;
        }
        EXPECT_EQ(feature.stringProperties["next"], "after") << c.name;
    }
}

TEST(MvtDecoder, Tags)
{
    PbfWriter body;
    body.BytesField(3, "a").BytesField(3, "b");
    body.MessageField(4, MvtStringValue("first"));
    body.MessageField(4, MvtStringValue("second"));
    body.MessageField(4, MvtDoubleValue(4.0));
    PbfWriter feature = MvtFeature(1, {}, MvtGeometry().MoveTo({{0, 0}}));
    // Key index 2 and value index 3 are out of range; "a" is given twice (the later value wins)
    // and once with a number; the odd last entry is an incomplete pair.
    feature.BytesField(2, PackedVarints({2, 0, 0, 0, 1, 3, 0, 1, 0, 2, 1, 0, 0}));
    feature.VarintField(1, 99);
    body.MessageField(2, feature);
    TileFeature decoded = DecodeOne(body);
    EXPECT_EQ(decoded.stringProperties, (std::map<std::string, std::string>{{"a", "second"}, {"b", "first"}}));
    EXPECT_EQ(decoded.numericProperties, (std::map<std::string, double>{{"a", 4.0}}));
}

// A feature's field whose wire type is not its own is damaged data, skipped like an unknown field:
// the fields of the right type around it are read as if it were not there.
TEST(MvtDecoder, FeatureFieldsOfAnotherWireTypeAreSkipped)
{
    struct Case
    {
        const char* name;
        std::function<void(PbfWriter&)> add;
    };
    const Case cases[] = {
        {"tags as a varint", [](PbfWriter& f) { f.VarintField(2, 0); }},
        {"tags as four bytes", [](PbfWriter& f) { f.FloatField(2, 1.0f); }},
        {"type as bytes", [](PbfWriter& f) { f.BytesField(3, std::string(1, '\x03')); }},
        {"type as eight bytes", [](PbfWriter& f) { f.DoubleField(3, 3.0); }},
        {"geometry as a varint", [](PbfWriter& f) { f.VarintField(4, 9); }},
        {"geometry as eight bytes", [](PbfWriter& f) { f.DoubleField(4, 9.0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PbfWriter body;
        body.BytesField(3, "kind");
        body.MessageField(4, MvtStringValue("park"));
        PbfWriter feature;
        c.add(feature);
        feature.BytesField(2, PackedVarints({0, 0}));
        c.add(feature);
        feature.VarintField(3, 2);
        c.add(feature);
        feature.BytesField(4, MvtGeometry().MoveTo({{0, 0}}).LineTo({{4095, 0}}).Bytes());
        c.add(feature);
        body.MessageField(2, feature);
        TileFeature decoded = DecodeOne(body);
        EXPECT_EQ(decoded.type, EGeometryType::Lines);
        ASSERT_EQ(decoded.lines.size(), 1u);
        EXPECT_EQ(XY(decoded.lines[0]), Grid({{0, 0}, {4095, 0}}));
        EXPECT_EQ(decoded.stringProperties, (std::map<std::string, std::string>{{"kind", "park"}}));
    }
}

TEST(MvtDecoder, PointsAndLines)
{
    // MoveTo with several points keeps repeats for points.
    TileFeature points = DecodeGeometry(1, MvtGeometry().MoveTo({{1, 1}, {1, 1}, {2, 2}}));
    EXPECT_EQ(points.points.size(), 3u);
    EXPECT_TRUE(points.lines.empty());

    struct Case
    {
        const char* name;
        MvtGeometry geometry;
        std::vector<std::vector<std::pair<float, float>>> lines;
    };
    std::vector<Case> cases = {
        {"zero-length LineTo adds nothing",
         MvtGeometry().MoveTo({{0, 0}}).LineTo({{0, 0}, {10, 0}, {10, 0}}),
         {Grid({{0, 0}, {10, 0}})}},
        {"back to the start",
         MvtGeometry().MoveTo({{0, 0}}).LineTo({{10, 0}, {0, 0}}),
         {Grid({{0, 0}, {10, 0}, {0, 0}})}},
        {"two parts",
         MvtGeometry().MoveTo({{0, 0}}).LineTo({{5, 5}}).MoveTo({{9, 9}}).LineTo({{9, 1}}),
         {Grid({{0, 0}, {5, 5}}), Grid({{9, 9}, {9, 1}})}},
        {"single point part", MvtGeometry().MoveTo({{3, 3}}), {Grid({{3, 3}})}},
        {"MoveTo of several points", MvtGeometry().MoveTo({{1, 1}, {2, 2}}), {Grid({{1, 1}}), Grid({{2, 2}})}},
        {"repeat count 0 ignored", MvtGeometry().Int(MvtGeometry::Command(2, 0)).MoveTo({{4, 4}}), {Grid({{4, 4}})}},
        {"ClosePath first does nothing", MvtGeometry().ClosePath().MoveTo({{4, 4}}), {Grid({{4, 4}})}},
        // Command 3 reads no parameters: the next integer is a command again.
        {"unknown command",
         MvtGeometry().MoveTo({{4, 4}}).Int(MvtGeometry::Command(3, 2)).LineTo({{8, 4}}),
         {Grid({{4, 4}, {8, 4}})}},
    };
    for (const Case& c : cases)
    {
        TileFeature feature = DecodeGeometry(2, c.geometry);
        std::vector<std::vector<std::pair<float, float>>> lines;
        for (const TileLine& line : feature.lines)
            lines.push_back(XY(line));
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(MvtDecoder, PolygonOrientationAndHoles)
{
    // Clockwise on the y-down grid: every ring comes out reversed.
    MvtGeometry clockwise;
    clockwise.Ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}).Ring({{2, 2}, {2, 8}, {8, 8}, {8, 2}});
    TileFeature reversed = DecodeGeometry(3, clockwise);
    ASSERT_EQ(reversed.polygons.size(), 1u);
    ASSERT_EQ(reversed.polygons[0].size(), 2u);
    EXPECT_EQ(XY(reversed.polygons[0][0]), Grid({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}));
    EXPECT_EQ(XY(reversed.polygons[0][1]), Grid({{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}));

    // Anticlockwise: unchanged; a second outer ring starts a second polygon, a zero-area ring is
    // dropped wherever it stands.
    MvtGeometry anticlockwise;
    anticlockwise.Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}})
        .Ring({{1, 1}, {2, 2}, {3, 3}})
        .Ring({{2, 2}, {8, 2}, {8, 8}, {2, 8}})
        .Ring({{20, 0}, {20, 5}, {25, 5}});
    TileFeature kept = DecodeGeometry(3, anticlockwise);
    ASSERT_EQ(kept.polygons.size(), 2u);
    ASSERT_EQ(kept.polygons[0].size(), 2u);
    EXPECT_EQ(XY(kept.polygons[0][0]), Grid({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}));
    EXPECT_EQ(XY(kept.polygons[0][1]), Grid({{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}));
    EXPECT_EQ(XY(kept.polygons[1][0]), Grid({{20, 0}, {20, 5}, {25, 5}, {20, 0}}));

    TileFeature flat = DecodeGeometry(3, MvtGeometry().Ring({{1, 1}, {2, 2}, {3, 3}}).Ring({{5, 5}, {5, 5}, {6, 5}}));
    EXPECT_EQ(flat.type, 3);
    EXPECT_TRUE(flat.polygons.empty());
}

// A type past 3 has no geometry; a store keeps types of 8 bits, any other as 255, whether decoded or
// made by hand.
TEST(MvtDecoder, TypesWithoutGeometryAndTypeAfterGeometry)
{
    const std::pair<uint64_t, int32_t> types[] = {{0, 0}, {7, 7}, {254, 254}, {255, 255}, {300, 255}, {~0u, 255}};
    for (const auto& [type, kept] : types)
    {
        TileFeature feature = DecodeGeometry(type, MvtGeometry().MoveTo({{1, 1}}));
        EXPECT_EQ(feature.type, kept) << type;
        EXPECT_TRUE(feature.points.empty() && feature.lines.empty() && feature.polygons.empty());
    }
    for (const int32_t type : {-1, 1000})
    {
        TileFeature made;
        made.type = type;
        EXPECT_EQ(TileFeatures({made})[0].type, 255) << type;
    }

    PbfWriter feature;
    feature.BytesField(4, MvtGeometry().MoveTo({{0, 0}}).LineTo({{4095, 0}}).Bytes());
    feature.VarintField(3, 2);
    PbfWriter body;
    body.MessageField(2, feature);
    EXPECT_EQ(DecodeOne(body).lines.size(), 1u);
}

TEST(MvtDecoder, HostileGeometryIsCheap)
{
    // Repeat counts of 2^29 - 1 for commands that read nothing, and deltas that overflow the
    // cursor: quick, no undefined behaviour, finite points.
    const uint32_t huge = (1u << 29) - 1;
    MvtGeometry geometry;
    geometry.MoveTo({{1, 1}})
        .LineTo({{9, 1}, {9, 9}})
        .Int(MvtGeometry::Command(7, huge))
        .Int(MvtGeometry::Command(5, huge))
        .Int(MvtGeometry::Command(1, 1))
        .Int(ZigZag(std::numeric_limits<int64_t>::max()))
        .Int(ZigZag(std::numeric_limits<int64_t>::min()))
        .Int(MvtGeometry::Command(2, 2))
        .Int(ZigZag(std::numeric_limits<int64_t>::max()))
        .Int(ZigZag(std::numeric_limits<int64_t>::max()))
        .Int(ZigZag(std::numeric_limits<int64_t>::max()))
        .Int(ZigZag(std::numeric_limits<int64_t>::max()))
        // A LineTo that promises far more points than the bytes hold.
        .Int(MvtGeometry::Command(2, huge))
        .Int(2);
    TileFeature feature = DecodeGeometry(2, geometry);
    ASSERT_EQ(feature.lines.size(), 2u);
    EXPECT_EQ(feature.lines[0].size(), 4u);
    for (const TileLine& line : feature.lines)
        for (const TilePoint& point : line)
            EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
}

TEST(MvtDecoder, TileLevel)
{
    EXPECT_TRUE(Decode({}).empty());

    PbfWriter empty;
    std::vector<uint8_t> bytes = MvtTile({{"a", empty}, {"b", empty}, {"c", empty}});
    // Unknown top-level fields and a field 3 of the wrong wire type are skipped.
    PbfWriter extra;
    extra.VarintField(3, 5).BytesField(9, "junk");
    bytes.insert(bytes.begin(), extra.bytes.begin(), extra.bytes.end());
    std::vector<TileLayer> layers = Decode(bytes);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].name, "a");
    EXPECT_EQ(layers[1].name, "b");
    EXPECT_EQ(layers[2].name, "c");

    // Garbage whose layer length runs past the end is a cut-off tile: it fails and keeps nothing.
    std::vector<uint8_t> garbage = {0x1A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x12, 0x05};
    ParsedTile parsed;
    LogCapture log;
    EXPECT_FALSE(ParseMvtTile(garbage, TileDesc(), parsed));
    EXPECT_TRUE(parsed.layers.empty());
    EXPECT_NE(log.Text().find("is cut short or damaged"), std::string::npos);

    // Empty layer fields cost two bytes each: up to the bound they decode, one more fails the tile.
    std::vector<uint8_t> many;
    for (size_t i = 0; i < kMvtMaxLayers; ++i)
        many.insert(many.end(), {0x1A, 0x00});
    EXPECT_EQ(Decode(many).size(), kMvtMaxLayers);
    many.insert(many.end(), {0x1A, 0x00});
    log.entries.clear();
    EXPECT_FALSE(ParseMvtTile(many, TileDesc(), parsed));
    EXPECT_TRUE(parsed.layers.empty());
    EXPECT_EQ(log.Text(), "Vector tile has more than 1024 layers\nVector tile 0 0 0 is cut short or damaged\n");
}

namespace
{
std::vector<std::vector<uint8_t>> RobustnessTiles()
{
    PbfWriter roads;
    roads.BytesField(3, "kind").BytesField(3, "height");
    roads.MessageField(4, MvtStringValue("major"));
    roads.MessageField(4, PbfWriter().FloatField(2, 3.5f));
    roads.MessageField(4, PbfWriter().VarintField(7, 1));
    roads.MessageField(2, MvtFeature(2, {0, 0, 1, 1}, MvtGeometry().MoveTo({{0, 0}}).LineTo({{100, 50}, {200, 80}})));
    roads.MessageField(2, MvtFeature(1, {0, 2}, MvtGeometry().MoveTo({{5, 5}, {6, 6}})));
    roads.VarintField(5, 4096);

    PbfWriter buildings;
    buildings.MessageField(2, MvtFeature(3, {0, 0, 1, 1},
                                         MvtGeometry()
                                             .Ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}})
                                             .Ring({{20, 20}, {20, 80}, {80, 80}, {80, 20}})
                                             .Ring({{300, 300}, {300, 400}, {400, 400}})));
    buildings.BytesField(3, "kind").BytesField(3, "height");
    buildings.MessageField(4, MvtStringValue("house"));
    buildings.MessageField(4, MvtDoubleValue(12.0));
    buildings.MessageField(4, PbfWriter().VarintField(6, 5));

    return {MvtTile({{"roads", roads}, {"buildings", buildings}}), MvtTile({{"buildings", buildings}})};
}

void ExpectFinite(const std::vector<TileLayer>& layers)
{
    for (const TileLayer& layer : layers)
        for (const TileFeature& feature : layer.features)
        {
            for (const auto& [key, number] : feature.numericProperties)
                ASSERT_TRUE(std::isfinite(number)) << key;
            for (const TilePoint& point : feature.points)
                ASSERT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
            for (const TileLine& line : feature.lines)
                for (const TilePoint& point : line)
                    ASSERT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
            for (const TilePolygon& polygon : feature.polygons)
                for (const TileLine& ring : polygon)
                    for (const TilePoint& point : ring)
                        ASSERT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
        }
}
} // namespace

TEST(MvtDecoder, EveryPrefixAndRandomBitFlipsDecode)
{
    LogCapture log;
    std::mt19937 random(12345);
    for (const std::vector<uint8_t>& tile : RobustnessTiles())
    {
        ASSERT_EQ(Decode(tile).size() > 0, true);
        for (size_t length = 0; length <= tile.size(); ++length)
        {
            // A buffer of exactly the prefix, so the sanitizer sees any read past its end.
            std::vector<uint8_t> prefix(tile.begin(), tile.begin() + static_cast<std::ptrdiff_t>(length));
            ParsedTile parsed;
            // A prefix that cuts a layer short fails and keeps nothing; one that ends between
            // layers is a well-formed smaller tile.
            if (!ParseMvtTile(prefix, TileDesc(), parsed))
            {
                ASSERT_TRUE(parsed.layers.empty());
            }
            ExpectFinite(parsed.layers);
            ExpectSoundBuilds(parsed);
        }
        for (int round = 0; round < 2000; ++round)
        {
            std::vector<uint8_t> damaged = tile;
            int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
            {
                size_t bit = random() % (damaged.size() * 8);
                damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
            }
            ParsedTile parsed;
            if (!ParseMvtTile(damaged, TileDesc(), parsed))
            {
                ASSERT_TRUE(parsed.layers.empty());
            }
            ExpectFinite(parsed.layers);
            ExpectSoundBuilds(parsed);
        }
    }
}

namespace
{
// A layer at extent 2^20 holding one polygon feature of the given geometry.
TileFeature DecodeFinePolygon(const MvtGeometry& geometry)
{
    PbfWriter body;
    body.MessageField(2, MvtFeature(3, {}, geometry));
    body.VarintField(5, 1u << 20);
    return DecodeOne(body);
}

std::vector<std::pair<float, float>> FineGrid(std::initializer_list<std::pair<int64_t, int64_t>> points)
{
    const double scale = 1.0 / ((1u << 20) - 1.0);
    std::vector<std::pair<float, float>> out;
    for (const auto& [x, y] : points)
        out.emplace_back(static_cast<float>(x * scale * 2.0 - 1.0), static_cast<float>(y * scale * 2.0 - 1.0));
    return out;
}
} // namespace

TEST(MvtDecoder, SmallRingsOnAFineGridKeepTheirAreaAndSign)
{
    // Triangles of 156 grid units² near y 979,000: in single precision the first one's area
    // sums to 0 and the second one's to a negative value, though both are anticlockwise.
    TileFeature lone = DecodeFinePolygon(MvtGeometry().Ring({{500000, 979000}, {500000, 979026}, {500012, 979026}}));
    ASSERT_EQ(lone.polygons.size(), 1u) << "the ring was dropped";
    EXPECT_EQ(XY(lone.polygons[0].at(0)),
              FineGrid({{500000, 979000}, {500000, 979026}, {500012, 979026}, {500000, 979000}}));

    // After a large outer ring, the small one is a second outer ring, not a hole of the first.
    TileFeature two = DecodeFinePolygon(MvtGeometry()
                                            .Ring({{0, 0}, {0, 900000}, {900000, 900000}, {900000, 0}})
                                            .Ring({{500013, 979000}, {500013, 979026}, {500025, 979026}}));
    ASSERT_EQ(two.polygons.size(), 2u) << "the ring became a hole";
    EXPECT_EQ(two.polygons[0].size(), 1u);
    EXPECT_EQ(XY(two.polygons[1].at(0)),
              FineGrid({{500013, 979000}, {500013, 979026}, {500025, 979026}, {500013, 979000}}));
}

TEST(MvtDecoder, CutOffPairsAndDrawingBeforeTheFirstMoveTo)
{
    using Command = MvtGeometry;
    struct Case
    {
        const char* name;
        uint64_t type;
        MvtGeometry geometry;
        std::vector<std::vector<std::pair<float, float>>> parts;
        // Raw bytes after the command integers.
        std::string tail;
    };
    std::vector<Case> cases = {
        {"MoveTo with only x", 1, MvtGeometry().Int(Command::Command(1, 1)).Int(ZigZag(5)), {}, ""},
        {"second point of a MoveTo with only x",
         1,
         MvtGeometry().Int(Command::Command(1, 2)).Int(ZigZag(5)).Int(ZigZag(6)).Int(ZigZag(7)),
         {Grid({{5, 6}})},
         ""},
        {"LineTo with only x",
         2,
         MvtGeometry().MoveTo({{1, 1}}).Int(Command::Command(2, 1)).Int(ZigZag(4)),
         {Grid({{1, 1}})},
         ""},
        {"y cut inside its varint",
         2,
         MvtGeometry().MoveTo({{1, 1}}).Int(Command::Command(2, 1)).Int(ZigZag(4)),
         {Grid({{1, 1}})},
         "\x80"},
        {"LineTo before MoveTo",
         2,
         MvtGeometry().LineTo({{7, 7}}).MoveTo({{2, 2}}).LineTo({{3, 3}}),
         {Grid({{2, 2}, {3, 3}})},
         ""},
        {"LineTo and ClosePath before MoveTo",
         2,
         MvtGeometry().LineTo({{7, 7}, {8, 9}}).ClosePath().MoveTo({{2, 2}}),
         {Grid({{2, 2}})},
         ""},
        {"only a LineTo", 2, MvtGeometry().LineTo({{7, 7}, {8, 8}}), {}, ""},
        {"LineTo after a ClosePath",
         2,
         MvtGeometry().MoveTo({{1, 1}}).LineTo({{2, 2}}).ClosePath().LineTo({{3, 3}, {4, 4}}),
         {Grid({{1, 1}, {2, 2}, {1, 1}}), Grid({{3, 3}, {4, 4}})},
         ""},
    };
    for (const Case& c : cases)
    {
        // A LineTo before the first MoveTo still moves the cursor, as the writer's deltas assume.
        PbfWriter feature;
        feature.VarintField(3, c.type);
        feature.BytesField(4, c.geometry.Bytes() + c.tail);
        PbfWriter body;
        body.MessageField(2, feature);
        TileFeature decoded = DecodeOne(body);
        std::vector<std::vector<std::pair<float, float>>> parts;
        if (!decoded.points.empty())
            parts.push_back(XY(decoded.points));
        for (const TileLine& line : decoded.lines)
            parts.push_back(XY(line));
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

namespace
{
// Three layers with names, tables and a few hundred features: long enough that a cut lands inside
// a layer.
std::vector<uint8_t> CityTile()
{
    PbfWriter buildings;
    buildings.BytesField(3, "kind").BytesField(3, "height");
    buildings.MessageField(4, MvtStringValue("house"));
    buildings.MessageField(4, MvtDoubleValue(9.0));
    for (int64_t i = 0; i < 200; ++i)
        buildings.MessageField(
            2, MvtFeature(3, {0, 0, 1, 1}, MvtGeometry().Ring({{i, i}, {i, i + 9}, {i + 9, i + 9}, {i + 9, i}})));
    PbfWriter roads;
    roads.BytesField(3, "name");
    roads.MessageField(4, MvtStringValue("Rue de la Paix"));
    for (int64_t i = 0; i < 100; ++i)
        roads.MessageField(2, MvtFeature(2, {0, 0}, MvtGeometry().MoveTo({{i, 0}}).LineTo({{i, 4000}})));
    return MvtTile({{"buildings", buildings}, {"roads", roads}, {"places", PbfWriter()}});
}

std::vector<TileFeature> Features(const TileLayer& layer)
{
    return std::vector<TileFeature>(layer.features.begin(), layer.features.end());
}

bool SameLayers(const std::vector<TileLayer>& a, const std::vector<TileLayer>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        std::vector<TileFeature> fa = Features(a[i]);
        std::vector<TileFeature> fb = Features(b[i]);
        if (a[i].name != b[i].name || fa.size() != fb.size())
            return false;
        for (size_t j = 0; j < fa.size(); ++j)
            if (fa[j].type != fb[j].type || fa[j].points != fb[j].points || fa[j].lines != fb[j].lines ||
                fa[j].polygons != fb[j].polygons || fa[j].numericProperties != fb[j].numericProperties ||
                fa[j].stringProperties != fb[j].stringProperties)
                return false;
    }
    return true;
}

std::vector<uint8_t> Gzipped(const std::vector<uint8_t>& bytes)
{
    std::string packed = GzipCompress(std::string(bytes.begin(), bytes.end()));
    return std::vector<uint8_t>(packed.begin(), packed.end());
}
} // namespace

TEST(MvtDecoder, CutShortTileFailsAndKeepsNothing)
{
    const std::vector<uint8_t> tile = CityTile();
    std::vector<TileLayer> whole = Decode(tile);
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(whole[0].features.size(), 200u);
    for (double share : {0.4, 0.75, 0.999})
    {
        std::vector<uint8_t> cut(tile.begin(), tile.begin() + static_cast<std::ptrdiff_t>(tile.size() * share));
        ParsedTile parsed;
        LogCapture log;
        TileDesc desc;
        desc.Init(4824, 6156, 14);
        EXPECT_FALSE(ParseMvtTile(cut, desc, parsed)) << share;
        EXPECT_TRUE(parsed.layers.empty()) << share;
        EXPECT_EQ(log.Text(), "Vector tile 4824 6156 14 is cut short or damaged\n") << share;
    }
}

TEST(MvtDecoder, GzipTilesAreInflatedWithinTheBound)
{
    const std::vector<uint8_t> tile = CityTile();
    const std::vector<uint8_t> packed = Gzipped(tile);
    ASSERT_EQ(packed[0], 0x1F);
    ASSERT_LT(packed.size(), tile.size());
    std::vector<TileLayer> inflated = Decode(packed);
    EXPECT_TRUE(SameLayers(inflated, Decode(tile)));
    EXPECT_EQ(inflated.at(0).features.size(), 200u);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // A bomb: a few tens of kilobytes that inflate past the bound; a stream cut short; a gzip
    // header on bytes that are not deflate data.
    std::vector<uint8_t> bomb = Gzipped(std::vector<uint8_t>(kMvtMaxTileBytes + 1, 0));
    ASSERT_LT(bomb.size(), 64u * 1024);
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    std::vector<uint8_t> junk = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"bomb", bomb, "Vector tile 0 0 0 inflates past 33554432 bytes\n"},
        {"cut stream", cut, "Vector tile 0 0 0: damaged gzip data\n"},
        {"not deflate data", junk, "Vector tile 0 0 0: damaged gzip data\n"},
    };
    for (const Case& c : cases)
    {
        ParsedTile parsed;
        LogCapture log;
        EXPECT_FALSE(ParseMvtTile(c.bytes, TileDesc(), parsed)) << c.name;
        EXPECT_TRUE(parsed.layers.empty()) << c.name;
        EXPECT_EQ(log.Text(), c.message) << c.name;
    }
}

TEST(MvtDecoder, PropertiesInNameOrderWithEqualKeysMerged)
{
    // Keys out of order and "a" given twice under two key indices: one "a", the later tag's value.
    PbfWriter body;
    body.BytesField(3, "b").BytesField(3, "a").BytesField(3, "a").BytesField(3, "c");
    body.MessageField(4, MvtStringValue("zero"));
    body.MessageField(4, MvtStringValue("one"));
    body.MessageField(4, MvtStringValue("two"));
    body.MessageField(4, MvtDoubleValue(3.0));
    body.MessageField(2, MvtFeature(1, {3, 3, 0, 0, 1, 1, 2, 2, 1, 3}, MvtGeometry().MoveTo({{0, 0}})));
    std::vector<TileLayer> layers = Decode(MvtTile({{"layer", body}}));
    ASSERT_EQ(layers.size(), 1u);
    TileFeatureView feature = layers[0].features.at(0);
    std::vector<std::string> names;
    for (const auto& [name, text] : feature.stringProperties)
        names.push_back(name.str() + "=" + text.str());
    EXPECT_EQ(names, (std::vector<std::string>{"a=two", "b=zero"}));
    EXPECT_EQ(feature.stringProperties.find("a")->second, "two");
    EXPECT_EQ(feature.stringProperties.count("c"), 0u);
    EXPECT_EQ(feature.numericProperties.find("a")->second, 3.0);
    EXPECT_EQ(feature.numericProperties.find("c")->second, 3.0);
    EXPECT_EQ(feature.numericProperties.size(), 2u);
    EXPECT_TRUE(feature.numericProperties.find("") == feature.numericProperties.end());
}

TEST(MvtDecoder, PropertiesInNameOrderWhateverTheNumberOfKeys)
{
    // Around 64 keys the decoder changes how it orders a feature's properties: both ways must
    // agree with a sorted map, the later of two tags under one key winning.
    for (int keyCount : {2, 63, 64, 65, 300})
    {
        SCOPED_TRACE(keyCount);
        PbfWriter body;
        // Key indices run against the byte order of the names.
        for (int i = 0; i < keyCount; ++i)
            body.BytesField(3, "k" + std::to_string(1000 - i));
        for (int i = 0; i < keyCount; ++i)
            body.MessageField(4, MvtStringValue("v" + std::to_string(i)));
        body.MessageField(4, MvtDoubleValue(0.5));
        std::vector<uint64_t> tags;
        std::map<std::string, std::string> texts;
        for (int i = 0; i < keyCount; i += 1 + i % 3)
        {
            tags.insert(tags.end(), {static_cast<uint64_t>(i), static_cast<uint64_t>(i)});
            texts["k" + std::to_string(1000 - i)] = "v" + std::to_string(i);
        }
        tags.insert(tags.end(), {0, 1, static_cast<uint64_t>(keyCount - 1), static_cast<uint64_t>(keyCount)});
        texts["k1000"] = "v1";
        body.MessageField(2, MvtFeature(1, tags, MvtGeometry().MoveTo({{0, 0}})));
        std::vector<TileLayer> layers = Decode(MvtTile({{"layer", body}}));
        ASSERT_EQ(layers.size(), 1u);
        TileFeatureView feature = layers[0].features.at(0);
        std::vector<std::pair<std::string, std::string>> decoded;
        for (const auto& [name, text] : feature.stringProperties)
            decoded.emplace_back(name.str(), text.str());
        EXPECT_EQ(decoded, (std::vector<std::pair<std::string, std::string>>(texts.begin(), texts.end())));
        EXPECT_EQ(feature.stringProperties.find("k1000")->second, "v1");
        EXPECT_EQ(feature.numericProperties.ToMap(),
                  (std::map<std::string, double>{{"k" + std::to_string(1000 - keyCount + 1), 0.5}}));
    }
}

TEST(MvtDecoder, FeaturesWithoutKeptGeometryLeaveNothingToTheNext)
{
    // Their points are decoded before the type or the ring areas are known, then given back.
    PbfWriter body;
    body.MessageField(2, MvtFeature(7, {}, MvtGeometry().MoveTo({{1, 1}})));
    body.MessageField(2, MvtFeature(1, {}, MvtGeometry().MoveTo({{5, 5}})));
    body.MessageField(2, MvtFeature(3, {}, MvtGeometry().Ring({{1, 1}, {2, 2}, {3, 3}})));
    body.MessageField(2, MvtFeature(2, {}, MvtGeometry().MoveTo({{0, 0}}).LineTo({{9, 0}})));
    std::vector<TileLayer> layers = Decode(MvtTile({{"layer", body}}));
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].features.size(), 4u);
    EXPECT_TRUE(layers[0].features[0].points.empty());
    EXPECT_EQ(XY(layers[0].features[1].points.ToLine()), Grid({{5, 5}}));
    EXPECT_TRUE(layers[0].features[2].polygons.empty());
    ASSERT_EQ(layers[0].features[3].lines.size(), 1u);
    EXPECT_EQ(XY(layers[0].features[3].lines[0].ToLine()), Grid({{0, 0}, {9, 0}}));
}

namespace
{
// Every value of every feature, floats by their bits, to compare decodes exactly.
std::string Describe(const std::vector<TileLayer>& layers)
{
    std::ostringstream out;
    out << std::hexfloat;
    for (const TileLayer& layer : layers)
    {
        out << "layer " << layer.name << "\n";
        for (const TileFeatureView& view : layer.features)
        {
            const TileFeature feature(view);
            out << "type " << feature.type;
            for (const TilePoint& point : feature.points)
                out << " " << point.x << "," << point.y;
            for (const TileLine& line : feature.lines)
            {
                out << " |";
                for (const TilePoint& point : line)
                    out << " " << point.x << "," << point.y;
            }
            for (const TilePolygon& polygon : feature.polygons)
            {
                out << " #";
                for (const TileLine& ring : polygon)
                {
                    out << " (";
                    for (const TilePoint& point : ring)
                        out << " " << point.x << "," << point.y;
                    out << ")";
                }
            }
            for (const auto& [key, value] : feature.stringProperties)
                out << " " << key << "=" << value;
            for (const auto& [key, value] : feature.numericProperties)
                out << " " << key << "=" << value;
            out << "\n";
        }
    }
    return out.str();
}

// A layer of one line through the given grid points, on the default extent.
std::vector<uint8_t> LineTile(std::initializer_list<std::pair<int64_t, int64_t>> points)
{
    PbfWriter body;
    body.MessageField(2, MvtFeature(2, {}, MvtGeometry().Path(points, false)));
    return MvtTile({{"layer", body}});
}
} // namespace

TEST(MvtDecoder, PointsKeptOnTheGridOrAsFloatsReadTheSame)
{
    // Layers whose points fit 16 bits keep them on the grid, others (far outside the tile, or an
    // extent too fine for the grid form) as floats; either reads as the same tile-local points.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> tile;
        bool onGrid;
        std::vector<std::pair<float, float>> points;
    };
    PbfWriter fine;
    fine.MessageField(2, MvtFeature(2, {}, MvtGeometry().MoveTo({{0, 0}}).LineTo({{65534, 3}})));
    fine.VarintField(5, 65535);
    const std::vector<Case> cases = {
        {"inside", LineTile({{0, 0}, {4095, 2048}}), true, Grid({{0, 0}, {4095, 2048}})},
        {"at the 16-bit limits", LineTile({{-32768, 32767}, {32767, -32768}}), true,
         Grid({{-32768, 32767}, {32767, -32768}})},
        {"one past the limit", LineTile({{0, 0}, {32768, 5}}), false, Grid({{0, 0}, {32768, 5}})},
        {"below the limit", LineTile({{-32769, 0}, {0, 0}}), false, Grid({{-32769, 0}, {0, 0}})},
        {"a finer extent",
         MvtTile({{"layer", fine}}),
         false,
         {{-1.0f, -1.0f},
          {static_cast<float>(65534.0 * (1.0 / 65534.0) * 2.0 - 1.0),
           static_cast<float>(3.0 * (1.0 / 65534.0) * 2.0 - 1.0)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<TileLayer> layers = Decode(c.tile);
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].features.Store().OnGrid(), c.onGrid);
        ASSERT_EQ(layers[0].features.size(), 1u);
        ASSERT_EQ(layers[0].features[0].lines.size(), 1u);
        EXPECT_EQ(XY(layers[0].features[0].lines[0].ToLine()), c.points);
    }
}

TEST(MvtDecoder, LongPartsKeepEveryPointButRepeats)
{
    // Lines and rings of hundreds of points, as contours and coastlines have, with steps of one to
    // three bytes, repeated points, and in one a point off the 16-bit range: they read as the points
    // written, repeats dropped, rings turned, on the grid or (with the point off it) as floats.
    struct Case
    {
        const char* name;
        uint64_t type;
        int longestStep;
        bool offGrid;
        int points;
    };
    // Rings of a few points as well, which turn partly four points at a time.
    const std::vector<Case> cases = {
        {"line of one-byte steps", 2, 30, false, 400},
        {"line of two-byte steps", 2, 4000, false, 400},
        {"line of three-byte steps", 2, 30000, false, 400},
        {"line with a point off the grid", 2, 60, true, 400},
        {"clockwise ring", 3, 0, false, 400},
        {"clockwise ring of 12 points", 3, 0, false, 13},
        {"clockwise ring of 19 points", 3, 0, false, 21},
    };
    std::mt19937 random(3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int64_t, int64_t>> points;
        int64_t x = 0;
        int64_t y = 0;
        for (int i = 0; i < c.points; ++i)
        {
            if (c.type == 3)
            {
                // Clockwise on the y-down grid, one point in eight repeated.
                const double turn = (i - i % 8 / 7) * 2.0 * M_PI / c.points;
                x = std::lround(2000.0 + 1500.0 * std::cos(turn));
                y = std::lround(2000.0 + 1500.0 * std::sin(turn));
            }
            else if (i % 9 != 4)
            {
                std::uniform_int_distribution<int64_t> step(-c.longestStep, c.longestStep);
                x = std::clamp<int64_t>(x + step(random), -32768, 32767);
                y = std::clamp<int64_t>(y + step(random), -32768, 32767);
            }
            points.emplace_back(c.offGrid && i == 200 ? 40000 : x, y);
        }
        PbfWriter body;
        body.MessageField(2, MvtFeature(c.type, {}, MvtGeometry().Path(points, c.type == 3)));
        std::vector<TileLayer> layers = Decode(MvtTile({{"layer", body}}));
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].features.Store().OnGrid(), !c.offGrid);

        std::vector<std::pair<int64_t, int64_t>> expected;
        for (const auto& point : points)
            if (expected.empty() || expected.back() != point)
                expected.push_back(point);
        if (c.type == 3)
        {
            expected.push_back(expected.front());
            std::reverse(expected.begin(), expected.end());
        }
        const TileFeature feature = layers[0].features[0];
        const TileLine& line = c.type == 3 ? feature.polygons.at(0).at(0) : feature.lines.at(0);
        std::vector<std::pair<int64_t, int64_t>> decoded;
        for (const TilePoint& point : line)
            decoded.emplace_back(std::lround((point.x + 1.0) * 0.5 * 4095.0),
                                 std::lround((point.y + 1.0) * 0.5 * 4095.0));
        EXPECT_EQ(decoded, expected);
    }
}

TEST(MvtDecoder, AppendingToADecodedLayerKeepsItsPoints)
{
    std::vector<TileLayer> layers = Decode(LineTile({{0, 0}, {4095, 2048}}));
    ASSERT_EQ(layers.size(), 1u);
    TileFeatures features = layers[0].features;
    ASSERT_TRUE(features.Store().OnGrid());
    TileFeature added;
    added.type = EGeometryType::Points;
    added.points = {{0.25f, 0.5f, 0.0f}};
    ASSERT_TRUE(features.push_back(added));
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(XY(features[0].lines[0].ToLine()), Grid({{0, 0}, {4095, 2048}}));
    EXPECT_EQ(XY(features[1].points.ToLine()), (std::vector<std::pair<float, float>>{{0.25f, 0.5f}}));
    // The copy the layer shared is untouched.
    EXPECT_EQ(layers[0].features.size(), 1u);
    EXPECT_TRUE(layers[0].features.Store().OnGrid());
}

TEST(MvtDecoder, ALayerReadIntoAFilledOneReplacesItAndLeavesItsCopies)
{
    // The filled layer has more keys, values and points than the one read into it, and keeps them
    // on the grid where the one read into it has floats.
    std::vector<TileLayer> filled = Decode(MvtFamilyTile(0, 0));
    ASSERT_FALSE(filled.empty());
    PbfWriter body;
    body.BytesField(1, "small");
    body.BytesField(3, "kind");
    body.MessageField(4, MvtStringValue("water"));
    body.MessageField(2, MvtFeature(2, {0, 0}, MvtGeometry().Path({{1, 2}, {3, 4}}, false)));
    body.VarintField(5, 65535);
    std::vector<TileLayer> expected(1);
    ASSERT_TRUE(
        MvtReadLayer(PbfReader(reinterpret_cast<const uint8_t*>(body.bytes.data()), body.bytes.size()), expected[0]));
    const std::string before = Describe({filled[0]});
    for (bool shared : {false, true})
    {
        SCOPED_TRACE(shared);
        std::vector<TileLayer> layer = {filled[0]};
        if (!shared)
            layer[0].features = Decode(MvtFamilyTile(0, 0))[0].features;
        const TileFeatures copy = shared ? layer[0].features : TileFeatures();
        ASSERT_TRUE(
            MvtReadLayer(PbfReader(reinterpret_cast<const uint8_t*>(body.bytes.data()), body.bytes.size()), layer[0]));
        EXPECT_EQ(Describe(layer), Describe(expected));
        EXPECT_EQ(layer[0].features.Store().HeapBytes(), expected[0].features.Store().HeapBytes());
        if (shared)
        {
            EXPECT_EQ(Describe({TileLayer{filled[0].name, copy}}), before);
        }
    }
}

TEST(MvtDecoder, ASecondTypeFieldThatMakesLinesRingsKeepsTheRings)
{
    // Type 2, a ring's geometry, then type 3: the last type decides, and the ring has its area.
    PbfWriter feature;
    feature.VarintField(3, 2);
    feature.BytesField(4, MvtGeometry().Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}}).Bytes());
    feature.VarintField(3, 3);
    PbfWriter body;
    body.MessageField(2, feature);
    const TileFeature decoded = DecodeOne(body);
    EXPECT_EQ(decoded.type, EGeometryType::Polygons);
    ASSERT_EQ(decoded.polygons.size(), 1u);
    ASSERT_EQ(decoded.polygons[0].size(), 1u);
    EXPECT_EQ(decoded.polygons[0][0].size(), 5u);
}

// A feature's geometry fields add their parts one after another, each from the grid's origin:
// the room made for a field's parts counts the parts of the fields before it (a fault there writes
// past the list, which the AddressSanitizer build reports). On a fresh thread, so that no earlier
// layer left room to spare.
TEST(MvtDecoder, AFeatureOfSeveralGeometryFieldsKeepsThePartsOfEach)
{
    std::thread([] {
        constexpr uint32_t kPoints = 300;
        // A MoveTo of many points: a line of one point each.
        MvtGeometry geometry;
        geometry.Int(MvtGeometry::Command(1, kPoints));
        for (uint32_t i = 0; i < kPoints; ++i)
            geometry.Int(ZigZag(1)).Int(0);
        PbfWriter feature;
        feature.VarintField(3, 2).BytesField(4, geometry.Bytes()).BytesField(4, geometry.Bytes());
        PbfWriter body;
        body.MessageField(2, feature);
        const TileFeature decoded = DecodeOne(body);
        ASSERT_EQ(decoded.lines.size(), 2 * kPoints);
        for (size_t i = 0; i < decoded.lines.size(); ++i)
        {
            ASSERT_EQ(XY(decoded.lines[i]), Grid({{static_cast<int64_t>(i % kPoints + 1), 0}})) << i;
        }
    }).join();
}

TEST(MvtDecoder, ATileDecodesTheSameWhateverTheThreadDecodedBefore)
{
    // A worker keeps its scratch space from tile to tile: nothing of an earlier tile (more keys,
    // longer rings, a layer cut short, points off the grid) may reach the next one. Each tile is
    // decoded alone on a fresh thread and again after every other tile on this one.
    std::vector<std::vector<uint8_t>> tiles;
    for (size_t family = 0; family < MvtFamilies().size(); family += 2)
        tiles.push_back(MvtFamilyTile(family, 0));
    PbfWriter manyKeys;
    std::vector<uint64_t> tags;
    for (uint64_t k = 0; k < 100; ++k)
    {
        manyKeys.BytesField(3, "key" + std::to_string(k));
        manyKeys.MessageField(4, MvtStringValue("value" + std::to_string(k)));
        tags.insert(tags.end(), {k, k});
    }
    manyKeys.MessageField(2, MvtFeature(1, tags, MvtGeometry().MoveTo({{1, 2}})));
    tiles.push_back(MvtTile({{"many", manyKeys}}));
    tiles.push_back(LineTile({{0, 0}, {40000, 5}}));
    std::vector<uint8_t> cut = tiles.front();
    cut.resize(cut.size() / 2);
    tiles.push_back(cut);

    std::vector<std::string> alone(tiles.size());
    std::vector<bool> aloneDecoded(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        std::thread([&, i] {
            ParsedTile parsed;
            aloneDecoded[i] = ParseMvtTile(tiles[i], TileDesc(), parsed);
            alone[i] = Describe(parsed.layers);
        }).join();
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        for (size_t k = 0; k < tiles.size(); ++k)
        {
            // Forwards, then backwards.
            const size_t i = pass == 0 ? k : tiles.size() - 1 - k;
            SCOPED_TRACE(i);
            ParsedTile parsed;
            EXPECT_EQ(ParseMvtTile(tiles[i], TileDesc(), parsed), aloneDecoded[i]);
            EXPECT_EQ(Describe(parsed.layers), alone[i]);
        }
    }
    EXPECT_FALSE(aloneDecoded.back());
}

TEST(MvtDecoder, AThreadKeepsBoundedScratchSpaceFromTileToTile)
{
    // A line of 2.2M points as floats needs more scratch space than a thread keeps: it goes with
    // the layer. A real tile's stays for the next tile.
    std::thread([] {
        const uint32_t kPoints = 2200000;
        // A zigzag between two grid points, written as repeated bytes to be quick to make.
        PbfWriter geometry;
        geometry.Varint(MvtGeometry::Command(1, 1)).Varint(0).Varint(0).Varint(MvtGeometry::Command(2, kPoints - 1));
        std::string steps;
        for (uint32_t i = 1; i < kPoints; ++i)
            steps += i % 2 ? "\x02\x02" : "\x01\x01";
        geometry.Raw(steps);
        PbfWriter feature;
        feature.VarintField(3, 2).BytesField(4, geometry.bytes);
        PbfWriter body;
        body.MessageField(2, feature);
        body.VarintField(5, 1u << 20);
        ParsedTile huge;
        ASSERT_TRUE(ParseMvtTile(MvtTile({{"huge", body}}), TileDesc(), huge));
        ASSERT_EQ(huge.layers.at(0).features.Store().points.size(), static_cast<size_t>(kPoints));
        EXPECT_LE(MvtWorkerScratchBytes(), kMvtKeptScratchBytes);

        ParsedTile real;
        ASSERT_TRUE(ParseMvtTile(MvtFamilyTile(0, 0), TileDesc(), real));
        EXPECT_GT(MvtWorkerScratchBytes(), 0u);
        EXPECT_LE(MvtWorkerScratchBytes(), kMvtKeptScratchBytes);
    }).join();
}
