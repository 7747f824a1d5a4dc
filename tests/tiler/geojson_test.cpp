/*
 * Feeds short JSON texts to the GeoJSON decoder and checks the features, layers and log lines that
 * come out. The texts take two forms: a document, which becomes a single layer, and a tile, whose
 * root members each become a layer. Most tests go through ReadFeature, which wraps one feature in
 * a document, parses it with ParseText and checks that exactly one came back. Expected positions
 * come from Project, and the comparisons are exact, so its arithmetic has to round as the
 * decoder's does. The tests also fix the line between failure and tolerance: text that does not
 * parse fails the call, while a value of the wrong type only counts as missing.
 */
#include "mesh_check.h"
#include "support/capture.h"
#include "tile/mercator.h"
#include "tiler/geojson.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// The south-east quarter of the world at zoom 1: its bounds start exactly at 0 m.
TileDesc QuarterTile()
{
    TileDesc tile;
    tile.Init(1, 1, 1);
    return tile;
}

// A wrong result is recorded but does not stop the helper, so the caller still gets whatever was
// parsed. The mesh check runs on each result, including that of a parse expected to fail.
ParsedTile ParseText(const std::string& text, bool expectSuccess = true)
{
    ParsedTile parsed;
    parsed.tile = QuarterTile();
    EXPECT_EQ(ParseGeoJsonText(text.c_str(), parsed.tile, parsed), expectSuccess) << text;
    ExpectSoundBuilds(parsed);
    return parsed;
}

// One feature read from a document holding just it.
TileFeature ReadFeature(const std::string& feature)
{
    ParsedTile parsed = ParseText("{\"features\":[" + feature + "]}");
    // Checked before indexing. A helper that returns a value cannot use ASSERT, so it records the
    // failure and hands back an empty feature.
    if (parsed.layers.size() != 1 || parsed.layers[0].features.size() != 1)
    {
        ADD_FAILURE() << feature;
        return TileFeature();
    }
    return parsed.layers[0].features[0];
}

// The coordinates are pasted in as raw JSON, which lets callers pass values of the wrong type,
// such as 5 or null.
std::string Geometry(const std::string& type, const std::string& coordinates)
{
    return "{\"geometry\":{\"type\":\"" + type + "\",\"coordinates\":" + coordinates + "}}";
}

// Gives the position in tile-local space, where the tile spans -1 to 1 and y grows southwards.
// Longitude 0, latitude 0 is the tile's north-west corner: (0 - H / 2) * 2 / H = -1 for x, and -1
// for y after the change of sign, with H half the map's width.
TilePoint Project(double lon, double lat)
{
    TileDesc tile = QuarterTile();
    auto [mx, my] = MercatorLonLatToMeters(lon, lat);
    // Narrowed to float before the centre is taken off. Subtracting first could round differently
    // and break the exact comparisons in the tests.
    float fx = static_cast<float>(mx);
    float fy = static_cast<float>(my);
    return TilePoint(static_cast<float>((fx - tile.center[0]) * tile.scale),
                     static_cast<float>(-(fy - tile.center[1]) * tile.scale), 0.0f);
}
} // namespace

TEST(GeoJsonDecoder, Geometries)
{
    TileFeature point = ReadFeature(Geometry("Point", "[90, -45, 1200]"));
    EXPECT_EQ(point.type, 1);
    ASSERT_EQ(point.points.size(), 1u);
    // The altitude is ignored; the tile centre is at the origin of tile-local space.
    EXPECT_EQ(point.points[0], Project(90, -45));
    EXPECT_NEAR(point.points[0].x, 0.0f, 1e-6f);

    // On the tile's north-west bound (0 m, 0 m) is inside; just west of it is not.
    TileFeature onBound = ReadFeature(Geometry("Point", "[0, 0]"));
    ASSERT_EQ(onBound.points.size(), 1u);
    EXPECT_FLOAT_EQ(onBound.points[0].x, -1.0f);
    TileFeature outside = ReadFeature(Geometry("Point", "[-0.001, -10]"));
    EXPECT_EQ(outside.type, 1);
    EXPECT_TRUE(outside.points.empty());

    // The position at longitude -10 lies west of the tile and is dropped; the other two keep their
    // order.
    TileFeature multi = ReadFeature(Geometry("MultiPoint", "[[10, -10], [-10, -10], [20, -20]]"));
    EXPECT_EQ(multi.points, (std::vector<TilePoint>{Project(10, -10), Project(20, -20)}));

    // Repeats collapse; positions outside the tile stay in lines.
    TileFeature line = ReadFeature(Geometry("LineString", "[[10, -10], [10, -10], [-50, 30], [10, -10]]"));
    ASSERT_EQ(line.lines.size(), 1u);
    EXPECT_EQ(line.lines[0], (TileLine{Project(10, -10), Project(-50, 30), Project(10, -10)}));

    // The second line has a single position and is still kept as a line.
    TileFeature multiLine = ReadFeature(Geometry("MultiLineString", "[[[10, -10], [20, -20]], [[30, -30]]]"));
    EXPECT_EQ(multiLine.type, 2);
    EXPECT_EQ(multiLine.lines.size(), 2u);

    // A clockwise closed ring keeps its order and its closing point.
    TileFeature polygon =
        ReadFeature(Geometry("Polygon", "[[[10, -10], [20, -10], [20, -20], [10, -20], [10, -10]], []]"));
    ASSERT_EQ(polygon.polygons.size(), 1u);
    ASSERT_EQ(polygon.polygons[0].size(), 2u);
    EXPECT_EQ(polygon.polygons[0][0],
              (TileLine{Project(10, -10), Project(20, -10), Project(20, -20), Project(10, -20), Project(10, -10)}));
    EXPECT_TRUE(polygon.polygons[0][1].empty());

    // The ring of three positions is not closed by the decoder. The polygon without rings and the
    // one with an empty ring both keep their places, hence three polygons.
    TileFeature multiPolygon = ReadFeature(Geometry("MultiPolygon", "[[[[10, -10], [20, -10], [20, -20]]], [], [[]]]"));
    EXPECT_EQ(multiPolygon.type, 3);
    ASSERT_EQ(multiPolygon.polygons.size(), 3u);
    EXPECT_EQ(multiPolygon.polygons[0][0].size(), 3u);
    EXPECT_TRUE(multiPolygon.polygons[1].empty());

    // Type names must match in full and in case. An unknown one gives type 0, and the feature
    // itself is still delivered.
    for (const char* other : {"GeometryCollection", "point", "Polygons"})
        EXPECT_EQ(ReadFeature(Geometry(other, "[]")).type, 0) << other;
}

TEST(GeoJsonDecoder, Properties)
{
    // A value's JSON type decides where it goes: numbers to one map and texts to the other, so "3"
    // stays a text. Booleans, null, objects and arrays are left out. The two long integers have no
    // exact double: -9007199254740993 is -(2^53 + 1) and becomes the nearest double, as the
    // literal below does.
    TileFeature feature = ReadFeature(
        R"({"properties":{"n":3,"s":"3","r":-2.5,"big":18446744073709551615,"neg":-9007199254740993,
            "t":true,"f":false,"z":null,"o":{"a":1},"a":[1],"":"empty name"}})");
    EXPECT_EQ(feature.numericProperties,
              (std::map<std::string, double>{
                  {"n", 3.0}, {"r", -2.5}, {"big", 18446744073709551615.0}, {"neg", -9007199254740993.0}}));
    EXPECT_EQ(feature.stringProperties, (std::map<std::string, std::string>{{"s", "3"}, {"", "empty name"}}));
}

TEST(GeoJsonDecoder, WrongTypesCountAsMissing)
{
    // The ring count is that of the first polygon and is compared only when there is one. Types 1,
    // 2 and 3 are points, lines and polygons; 0 is none.
    struct Case
    {
        const char* name;
        std::string feature;
        int32_t type;
        size_t points, lines, polygons, rings;
    };
    // The geometry's type is kept even if its coordinates are useless. A LineString or Polygon
    // then still yields its one element, empty, while the Multi forms yield one element for each
    // entry of their array and so none without an array.
    const Case cases[] = {
        {"feature not an object", "[1, 2]", 0, 0, 0, 0, 0},
        {"feature is a number", "7", 0, 0, 0, 0, 0},
        {"properties not an object", R"({"properties":[{"a":1}]})", 0, 0, 0, 0, 0},
        {"geometry null", R"({"geometry":null})", 0, 0, 0, 0, 0},
        {"geometry an array", R"({"geometry":[]})", 0, 0, 0, 0, 0},
        {"type not a text", R"({"geometry":{"type":1,"coordinates":[1,2]}})", 0, 0, 0, 0, 0},
        {"Point without coordinates", R"({"geometry":{"type":"Point"}})", 1, 0, 0, 0, 0},
        {"Point coordinates an object", Geometry("Point", "{\"0\":1}"), 1, 0, 0, 0, 0},
        {"MultiPoint coordinates a text", Geometry("MultiPoint", "\"x\""), 1, 0, 0, 0, 0},
        {"LineString coordinates a number", Geometry("LineString", "5"), 2, 0, 1, 0, 0},
        {"MultiLineString without coordinates", R"({"geometry":{"type":"MultiLineString"}})", 2, 0, 0, 0, 0},
        {"Polygon coordinates null", Geometry("Polygon", "null"), 3, 0, 0, 1, 0},
        {"MultiPolygon coordinates a text", Geometry("MultiPolygon", "\"x\""), 3, 0, 0, 0, 0},
        {"Point of one number", Geometry("Point", "[10]"), 1, 0, 0, 0, 0},
        {"Point of texts", Geometry("Point", "[\"10\", \"-10\"]"), 1, 0, 0, 0, 0},
        {"MultiPoint element not an array", Geometry("MultiPoint", "[5, [10, -10], [true, 1]]"), 1, 1, 0, 0, 0},
        {"line elements of wrong types", Geometry("LineString", "[[10, -10], 3, [null, 2], [20, -20]]"), 2, 0, 1, 0, 0},
        {"MultiLineString element a number", Geometry("MultiLineString", "[4, [[10, -10]]]"), 2, 0, 2, 0, 0},
        {"ring not an array", Geometry("Polygon", "[{}, [[10, -10]]]"), 3, 0, 0, 1, 2},
        {"MultiPolygon element a number", Geometry("MultiPolygon", "[1]"), 3, 0, 0, 1, 0},
        // Projections that are not finite: the poles, beyond them, huge numbers.
        {"pole", Geometry("Point", "[10, -90]"), 1, 0, 0, 0, 0},
        {"beyond the pole", Geometry("MultiPoint", "[[10, -91], [10, 90], [10, -10]]"), 1, 1, 0, 0, 0},
        {"huge longitude in a line", Geometry("LineString", "[[1e300, -10], [10, -10], [10, 1e300]]"), 2, 0, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        TileFeature feature = ReadFeature(c.feature);
        EXPECT_EQ(feature.type, c.type) << c.name;
        EXPECT_EQ(feature.points.size(), c.points) << c.name;
        EXPECT_EQ(feature.lines.size(), c.lines) << c.name;
        EXPECT_EQ(feature.polygons.size(), c.polygons) << c.name;
        if (!feature.polygons.empty())
        {
            EXPECT_EQ(feature.polygons[0].size(), c.rings) << c.name;
        }
        EXPECT_TRUE(feature.numericProperties.empty() && feature.stringProperties.empty()) << c.name;
        // No position that fails to project may reach a line, as one NaN or infinity would spoil
        // what is built from it. Longitude 1e300 is a finite double, but its metres are far beyond
        // the range of a float.
        for (const TileLine& line : feature.lines)
            for (const TilePoint& point : line)
                EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << c.name;
    }

    // Unusable positions are skipped without splitting the line: the good ones on either side
    // become neighbours.
    TileFeature line = ReadFeature(Geometry("LineString", "[[10, -10], 3, [null, 2], [20, -20]]"));
    EXPECT_EQ(line.lines[0], (TileLine{Project(10, -10), Project(20, -20)}));
}

TEST(GeoJsonDecoder, FeaturesMemberAndDocumentForms)
{
    struct Case
    {
        const char* text;
        bool logged;
    };
    // A document without a usable features array still parses and gives one empty layer, with a
    // log line. An empty array is a proper answer and logs nothing.
    const Case cases[] = {
        {"{}", true},     {R"({"features":{}})", true}, {R"({"type":"FeatureCollection","features":[]})", false},
        {"[1, 2]", true}, {"\"text\"", true},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        ParsedTile parsed = ParseText(c.text);
        ASSERT_EQ(parsed.layers.size(), 1u) << c.text;
        EXPECT_EQ(parsed.layers[0].name, "geojson");
        EXPECT_TRUE(parsed.layers[0].features.empty());
        EXPECT_EQ(log.Text(), c.logged ? "GeoJSON missing 'features' member\n" : "") << c.text;
        // Guarded because there is no entry to index when nothing was logged.
        if (c.logged)
        {
            EXPECT_EQ(log.entries[0].path, "src/tiler/geojson.cpp");
        }
    }

    // The tile form: one layer per member of the root object, in document order.
    LogCapture log;
    TileDesc tile = QuarterTile();
    ParsedTile parsed;
    // The space before the object and the line break after it are part of the test: white space
    // around the root is accepted. The member that holds a number still becomes a layer, an empty
    // one, and accounts for the single log line.
    const char* text = R"( {"water":{"features":[{},{}]},"roads":{"features":[{}]},"odd":5}
)";
    ASSERT_TRUE(ParseGeoJsonTile(text, tile, parsed));
    ExpectSoundBuilds(parsed);
    ASSERT_EQ(parsed.layers.size(), 3u);
    EXPECT_EQ(parsed.layers[0].name, "water");
    EXPECT_EQ(parsed.layers[0].features.size(), 2u);
    EXPECT_EQ(parsed.layers[1].name, "roads");
    EXPECT_EQ(parsed.layers[1].features.size(), 1u);
    EXPECT_EQ(parsed.layers[2].name, "odd");
    EXPECT_TRUE(parsed.layers[2].features.empty());
    EXPECT_EQ(log.Text(), "GeoJSON missing 'features' member\n");

    // An empty object is a valid tile with no layers, whereas the document form makes one layer of
    // the same text.
    ParsedTile none;
    EXPECT_TRUE(ParseGeoJsonTile("{}", tile, none));
    EXPECT_TRUE(none.layers.empty());
}

TEST(GeoJsonDecoder, UnparsableTextFailsWithTwoLines)
{
    TileDesc tile;
    tile.Init(3, 5, 4);
    // In order: nothing, only white space, two roots, a cut-off object, a number above the largest
    // double (about 1.8e308), a word JSON lacks, and a trailing comma.
    for (const char* text : {"", "  \n\t", "{} {}", "{\"a\":", "{\"a\":1e400}", "{\"a\":NaN}", "[1,]"})
    {
        for (bool document : {false, true})
        {
            LogCapture log;
            ParsedTile parsed;
            bool ok = document ? ParseGeoJsonText(text, tile, parsed) : ParseGeoJsonTile(text, tile, parsed);
            EXPECT_FALSE(ok) << text;
            EXPECT_TRUE(parsed.layers.empty());
            // Stops here if the count is wrong, since the lines below index both entries. The
            // first names the tile as column, row, zoom; the second repeats the text itself.
            ASSERT_EQ(log.entries.size(), 2u) << text;
            EXPECT_EQ(log.entries[0].text, "GeojsonError error parsing tile 3 5 4\n");
            EXPECT_EQ(log.entries[1].text, std::string(text) + "\n");
            EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
        }
    }

    // Valid JSON that is not an object is no tile.
    LogCapture log;
    ParsedTile parsed;
    // This text parses, so the log holds one line of its own and no copy of the text. The document
    // form is more lenient and accepts an array as its root.
    EXPECT_FALSE(ParseGeoJsonTile("[]", tile, parsed));
    EXPECT_EQ(log.Text(), "GeoJSON tile 3 5 4 is not an object\n");
}

TEST(GeoJsonDecoder, DeepNestingIsHandled)
{
    // Deep enough that code calling itself once per level would risk running out of stack, whether
    // reading, walking or freeing the value.
    const size_t depth = 100000;
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    TileDesc tile = QuarterTile();
    {
        LogCapture log;
        ParsedTile parsed;
        // The root is an array, which the tile form refuses at any depth.
        EXPECT_FALSE(ParseGeoJsonTile(nested.c_str(), tile, parsed));
    }
    // Nested inside the members the decoder reads, it is simply not a usable value.
    std::string inside = "{\"features\":[{\"properties\":{\"deep\":" + nested +
                         ",\"n\":1},\"geometry\":{\"type\":"
                         "\"Polygon\",\"coordinates\":" +
                         nested + "}}]}";
    TileFeature feature = ParseText(inside).layers.at(0).features.at(0);
    // Only "n" counts; the deep array beside it is dropped like any other array.
    EXPECT_EQ(feature.numericProperties.size(), 1u);
    ASSERT_EQ(feature.polygons.size(), 1u);
    ASSERT_EQ(feature.polygons[0].size(), 1u);
    // The outer array is read as the polygon's list of rings and the next as its one ring. That
    // ring's only position holds an array where a number is due, so it is dropped and the ring
    // ends up empty.
    EXPECT_TRUE(feature.polygons[0][0].empty());
    // Unclosed nesting is a parse failure.
    LogCapture log;
    ParseText(std::string(depth, '{'), false);
}

TEST(GeoJsonDecoder, CheckType)
{
    for (const char* text : {R"({"type":"FeatureCollection"})", R"({"type":"Feature"})", R"({"type":"Point"})",
                             R"({"type":"LineString"})", R"({"type":"Polygon"})"})
        EXPECT_TRUE(GeoJsonCheckType(text)) << text;
    // MultiPolygon is refused here although the decoder reads that geometry within a feature. A
    // text that does not parse also answers false. In the accepted texts above the type alone is
    // enough: they have no features or coordinates.
    for (const char* text : {R"({"type":"MultiPolygon"})", "{}", R"({"type":1})", "[]", "{", R"({"kind":"Point"})"})
        EXPECT_FALSE(GeoJsonCheckType(text)) << text;
}

// A document some editor began with a UTF-8 byte-order mark reads as without it, in both forms and
// the type check, as a scene file does; only one mark at the very start is skipped.
TEST(GeoJsonDecoder, LeadingByteOrderMarkIsSkipped)
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string document = R"({"type":"FeatureCollection","features":[{"properties":{"n":1}}]})";
    const std::string tile = R"({"water":{"features":[{},{}]}})";
    LogCapture log;
    EXPECT_EQ(ParseText(mark + document).layers.at(0).features.size(), 1u);
    EXPECT_TRUE(GeoJsonCheckType((mark + document).c_str()));
    ParsedTile parsed;
    ASSERT_TRUE(ParseGeoJsonTile((mark + tile).c_str(), QuarterTile(), parsed));
    ASSERT_EQ(parsed.layers.size(), 1u);
    EXPECT_EQ(parsed.layers[0].name, "water");
    EXPECT_EQ(parsed.layers[0].features.size(), 2u);
    // Skipping the mark is silent: nothing is logged for any of the three calls.
    EXPECT_EQ(log.Text(), "");

    // In order: a second mark, a mark after a space, a mark cut to two bytes, one with a wrong
    // last byte, and a mark with nothing behind it. Each leaves bytes that are not JSON, or no
    // text at all.
    const std::string refusedTexts[] = {mark + mark + document, " " + mark + document, mark.substr(0, 2) + document,
                                        "\xEF\xBB\xBE" + document, mark};
    for (const std::string& text : refusedTexts)
    {
        LogCapture refused;
        ParsedTile none;
        EXPECT_FALSE(ParseGeoJsonText(text.c_str(), QuarterTile(), none)) << text;
        EXPECT_FALSE(ParseGeoJsonTile(text.c_str(), QuarterTile(), none)) << text;
        EXPECT_FALSE(GeoJsonCheckType(text.c_str())) << text;
    }
}
