/*
 * Follows polygons from a draw rule to packed vertices and a finished mesh, without any GL call. A
 * built style creates the builder; the builder checks the rule, takes colour, order and extrusion
 * from it, and appends vertices, indices and one batch entry per polygon. build() turns these
 * lists into a mesh and empties them for the next tile, while mark() and dropSinceMark() undo a
 * part. The tests look at the packed numbers themselves, so they depend on the scales and the
 * rounding of the packing.
 */
#include "map/engine/draw_rule.h"
#include "map/engine/mesh.h"
#include "map/engine/polygon_style.h"
#include "map/engine/polygon_style_builder.h"
#include "map/engine/raster_style.h"
#include "map/engine/tile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace MapEngine;

namespace
{
// The square's edges all lie on the tile's border, where walls are dropped by default; kInner
// touches no border and keeps its walls.
const Polygon kSquare = {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}}};
const Polygon kInner = {{{0.2f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.6f}, {0.2f, 0.6f}, {0.2f, 0.2f}}};

// A merged rule over parameters the test owns.
struct RuleOf
{
    // rule.name points to this object's own member, so a copy of a RuleOf would refer to the
    // original's name. The loop reads the params member because the list argument has been moved
    // from.
    explicit RuleOf(std::vector<DrawParam> list) : params(std::move(list))
    {
        rule.name = &name;
        for (const DrawParam& param : params)
            rule.set(param, "layer", 1);
    }

    std::string name = "polygons";
    std::vector<DrawParam> params;
    DrawRule rule;
};

DrawParam Param(DrawParamKey key, DrawParam::Value value) { return DrawParam{key, std::move(value)}; }

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A built style (vertex layout and program texts) without any GL call.
template <typename S>
std::unique_ptr<S> BuiltStyle(bool texcoords, int32_t rasterSources)
{
    auto style = std::make_unique<S>("style");
    // Set before build(), which fixes the vertex layout. The same flag decides which vertex type
    // createBuilder() chooses.
    style->setTexcoords(texcoords);
    style->build({}, rasterSources);
    return style;
}
} // namespace

TEST(PolygonStyleBuilder, RuleChecks)
{
    const auto polygons = BuiltStyle<PolygonStyle>(false, 1);
    const auto raster = BuiltStyle<RasterStyle>(false, 1);
    const auto rasterWithoutSources = BuiltStyle<RasterStyle>(false, 0);
    // The table below rests on these two facts: only a style with colour shader blocks may go
    // without a colour in the rule. A raster style has them when the scene has raster sources.
    ASSERT_FALSE(polygons->hasColorShaderBlocks());
    ASSERT_TRUE(raster->hasColorShaderBlocks());

    const RuleOf orderOnly({Param(DrawParamKey::order, uint32_t(1))});
    const RuleOf colorOnly({Param(DrawParamKey::color, uint32_t(0xFF0000FF))});
    const RuleOf both({Param(DrawParamKey::color, uint32_t(0xFF0000FF)), Param(DrawParamKey::order, uint32_t(1))});
    // A right key with a wrong value type: the order is a float here, and the colour in the next
    // rule is a string. Both count as missing.
    const RuleOf floatOrder({Param(DrawParamKey::color, uint32_t(1)), Param(DrawParamKey::order, 1.0f)});
    const RuleOf textColor({Param(DrawParamKey::color, std::string("red")), Param(DrawParamKey::order, uint32_t(1))});

    // Holds references only, so the styles and rules above must live as long as the table.
    struct Case
    {
        const char* what;
        const Style& style;
        const DrawRule& rule;
        bool expected;
    };
    const Case cases[] = {
        {"order without colour, plain style", *polygons, orderOnly.rule, false},
        {"order without colour, raster style", *raster, orderOnly.rule, true},
        {"raster style in a scene without rasters", *rasterWithoutSources, orderOnly.rule, false},
        {"colour without order", *polygons, colorOnly.rule, false},
        {"colour without order, raster style", *raster, colorOnly.rule, false},
        {"colour and order", *polygons, both.rule, true},
        {"an order that is not unsigned", *polygons, floatOrder.rule, false},
        {"a colour that is not unsigned", *polygons, textColor.rule, false},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<StyleBuilder> builder = c.style.createBuilder();
        EXPECT_EQ(builder->checkRule(c.rule), c.expected) << c.what;
    }
}

TEST(PolygonStyleBuilder, ParametersIntoVertices)
{
    const auto style = BuiltStyle<RasterStyle>(false, 1);
    // Constructed directly rather than through createBuilder(), because the test reads the typed
    // vertex, index and batch lists.
    PolygonStyleBuilder<PolygonVertexNoUVs> builder(*style);
    Tile tile(TileID(0, 0, 0), 0, 1);
    // Needed before polygons are added, as it takes over the tile's scale, by which heights in
    // metres become tile units.
    builder.setup(tile);
    EXPECT_FLOAT_EQ(builder.getTileUnitsPerMeter(), float(1.0 / tile.scale));

    Properties none;
    // Alpha alone over the default white; no extrude: no walls, top face at 0.
    const RuleOf alpha({Param(DrawParamKey::alpha, 0.5f), Param(DrawParamKey::order, uint32_t(3))});
    ASSERT_TRUE(builder.addPolygon(kInner, none, alpha.rule));
    ASSERT_EQ(builder.getVertices().size(), 4u);
    // Refers into the builder's list, so it is read before the next polygon can make that list
    // grow.
    const PolygonVertexNoUVs& top = builder.getVertices()[0];
    // Bytes in the order red, green, blue, alpha. Alpha 0.5 times 255 is 127.5, cut down to 127,
    // which is 0x7F.
    const uint8_t expectedColor[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(std::vector<uint8_t>(top.color, top.color + 4), std::vector<uint8_t>(expectedColor, expectedColor + 4));
    EXPECT_EQ(top.position[2], 0);
    // The fourth position component carries the rule's order, here 3.
    EXPECT_EQ(top.position[3], 3);
    EXPECT_EQ(top.normal[2], 127);

    // extrude (NaN, NaN): heights from "min_height" and "height", scaled to tile units; the
    // second polygon's indices count from its own first vertex again.
    Properties heights;
    // An eighth of the tile's scale in metres, times 1 / scale, is 0.125 tile units, and 0.125
    // times 8192 packs as the 1024 expected below.
    heights.items.push_back({"height", double(tile.scale) / 8.0});
    const RuleOf extruded({Param(DrawParamKey::color, uint32_t(0xFF112233)), Param(DrawParamKey::order, uint32_t(0)),
                           Param(DrawParamKey::extrude, glm::vec2(kNaN, kNaN))});
    ASSERT_TRUE(builder.addPolygon(kInner, heights, extruded.rule));
    // Four walls (16 vertices, 24 indices) and the top face (4, 6).
    ASSERT_EQ(builder.getVertexOffsets().size(), 2u);
    // A batch entry holds the index count first, then the vertex count.
    EXPECT_EQ(builder.getVertexOffsets()[0], MeshBatch(6, 4));
    EXPECT_EQ(builder.getVertexOffsets()[1], MeshBatch(30, 20));
    ASSERT_EQ(builder.getIndices().size(), 36u);
    // Indices 0 to 5 belong to the first polygon. The seventh is 0 again, because each batch
    // counts from its own first vertex.
    EXPECT_EQ(builder.getIndices()[6], 0);
    // The first polygon took vertices 0 to 3, and walls come before the top face, so 4 is an upper
    // wall vertex and 6 a lower one.
    const PolygonVertexNoUVs& wallTop = builder.getVertices()[4];
    EXPECT_EQ(wallTop.position[2], 1024); // height 1/8 of the tile
    EXPECT_EQ(builder.getVertices()[6].position[2], 0);
    // The colour 0xFF112233 is stored from its lowest byte up: 0x33 first, 0xFF last as alpha.
    EXPECT_EQ(wallTop.color[0], 0x33);
    EXPECT_EQ(wallTop.color[3], 0xFF);

    // tile_edges false (the default) drops the walls on the tile's border.
    const RuleOf border(
        {Param(DrawParamKey::order, uint32_t(0)), Param(DrawParamKey::extrude, glm::vec2(0.0f, 10.0f))});
    builder.addPolygon(kSquare, none, border.rule);
    EXPECT_EQ(builder.getVertexOffsets().back(), MeshBatch(6, 4));
    const RuleOf edges({Param(DrawParamKey::order, uint32_t(0)), Param(DrawParamKey::extrude, glm::vec2(0.0f, 10.0f)),
                        Param(DrawParamKey::tile_edges, true)});
    builder.addPolygon(kSquare, none, edges.rule);
    EXPECT_EQ(builder.getVertexOffsets().back(), MeshBatch(30, 20));

    std::unique_ptr<StyledMesh> mesh = builder.build();
    ASSERT_NE(mesh, nullptr);
    // 48 vertices of 16 bytes and 72 indices of 2 bytes: 768 + 144 = 912. A vertex is 8 bytes of
    // position, 4 of normal and 4 of colour.
    EXPECT_EQ(mesh->bufferSize(), (4u + 20 + 4 + 20) * 16 + (6u + 30 + 6 + 30) * 2);
    // The lists are empty for the next tile, and a tile without polygons gives no mesh.
    EXPECT_TRUE(builder.getVertices().empty());
    EXPECT_EQ(builder.build(), nullptr);
}

TEST(PolygonStyleBuilder, FeaturesByGeometryType)
{
    const auto style = BuiltStyle<RasterStyle>(false, 1);
    std::unique_ptr<StyleBuilder> builder = style->createBuilder();
    const RuleOf rule({Param(DrawParamKey::order, uint32_t(0))});
    TileDataFeature feature;
    // The polygons stay in place for every type below, so a refusal comes from the geometry type
    // alone.
    feature.polygons = {kInner, kInner};
    struct Case
    {
        GeometryType type;
        bool expected;
    };
    // The cast value 7 stands for a type that is none of the three named ones; it must be refused
    // like points and lines.
    for (const Case c : {Case{GeometryType::polygons, true}, Case{GeometryType::points, false},
                         Case{GeometryType::lines, false}, Case{GeometryType(7), false}})
    {
        feature.geometryType = c.type;
        EXPECT_EQ(builder->addFeature(feature, rule.rule), c.expected) << int(c.type);
    }
    feature.geometryType = GeometryType::polygons;
    // The right type without any polygon adds nothing, and that is reported as false.
    feature.polygons.clear();
    EXPECT_FALSE(builder->addFeature(feature, rule.rule));
    // Refused by the rule check: nothing is added.
    const RuleOf noOrder({Param(DrawParamKey::color, uint32_t(1))});
    feature.polygons = {kInner};
    EXPECT_FALSE(builder->addFeature(feature, noOrder.rule));
}

// Packed fields stop at their limits: nothing wraps around, NaN packs as 0.
TEST(PolygonStyleBuilder, PackingClampsEveryConversion)
{
    using B = PolygonStyleBuilder<PolygonVertex>;
    struct Case
    {
        const char* what;
        float value;
        int16_t position;
        int8_t normal;
        uint16_t texcoord;
    };
    // One value goes into every field. Positions are scaled by 8192, normals by 127 and texcoords
    // by 65535, with the fraction cut off: 0.5 gives 4096, 63 and 32767. Positions reach their
    // limit just below 4, and texcoords, being unsigned, stop at 0 for negative values.
    const Case cases[] = {
        {"half a tile", 0.5f, 4096, 63, 32767},
        {"one", 1.0f, 8192, 127, 65535},
        {"minus one", -1.0f, -8192, -127, 0},
        {"past the positions' range", 5.0f, 32767, 127, 65535},
        {"far below", -1e30f, -32768, -128, 0},
        {"not a number", kNaN, 0, 0, 0},
        {"infinity", std::numeric_limits<float>::infinity(), 32767, 127, 65535},
    };
    for (const Case& c : cases)
    {
        const PolygonVertex v = B::packVertex(glm::vec3(c.value), glm::vec3(c.value), glm::vec2(c.value), 0, 0);
        EXPECT_EQ(v.position[0], c.position) << c.what;
        EXPECT_EQ(v.position[2], c.position) << c.what;
        EXPECT_EQ(v.normal[1], c.normal) << c.what;
        // The fourth normal byte stays 0 whatever the input is.
        EXPECT_EQ(v.normal[3], 0) << c.what;
        EXPECT_EQ(v.texcoord[1], c.texcoord) << c.what;
    }
    EXPECT_EQ(B::packVertex({}, {}, {}, 7, 0).position[3], 7);
    // The order shares the signed 16-bit position array, so 40000 stops at 32767 instead of
    // turning negative.
    EXPECT_EQ(B::packVertex({}, {}, {}, 40000, 0).position[3], 32767);
    const PolygonVertex colored = B::packVertex({}, {}, {}, 0, 0x80402010u);
    EXPECT_EQ(colored.color[0], 0x10);
    EXPECT_EQ(colored.color[3], 0x80);

    // Alpha goes into the top byte and the lower three stay as they are. Values outside 0 to 1 are
    // clamped first, so 2 gives 0xFF and -1 gives 0.
    const std::pair<float, uint32_t> alphas[] = {{0.5f, 0x7F},  {1.0f, 0xFF}, {0.0f, 0x00}, {2.0f, 0xFF},
                                                 {-1.0f, 0x00}, {kNaN, 0x00}, {1e30f, 0xFF}};
    for (auto [alpha, byte] : alphas)
        EXPECT_EQ(colorWithAlpha(0xFFFFFFFFu, alpha), (byte << 24) | 0xFFFFFFu) << alpha;
}

TEST(PolygonStyleBuilder, TexcoordsOnlyForStylesThatAskForThem)
{
    const auto style = BuiltStyle<PolygonStyle>(true, 0);
    std::unique_ptr<StyleBuilder> builder = style->createBuilder();
    // Establishes the builder's real type, on which the static_cast below relies.
    ASSERT_NE(dynamic_cast<PolygonStyleBuilder<PolygonVertex>*>(builder.get()), nullptr);
    auto& typed = static_cast<PolygonStyleBuilder<PolygonVertex>&>(*builder);
    const RuleOf rule({Param(DrawParamKey::color, uint32_t(1)), Param(DrawParamKey::order, uint32_t(0))});
    ASSERT_TRUE(typed.addPolygon(kSquare, Properties(), rule.rule));
    ASSERT_EQ(typed.getVertices().size(), 4u);
    // Points 0 to 3 of the square: uvs (0, 1), (1, 1), (1, 0), (0, 0).
    const uint16_t expected[4][2] = {{0, 65535}, {65535, 65535}, {65535, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(typed.getVertices()[i].texcoord[0], expected[i][0]) << i;
        EXPECT_EQ(typed.getVertices()[i].texcoord[1], expected[i][1]) << i;
    }
    // The style is a temporary that lives until the end of this statement, so the builder is
    // examined within it and not kept.
    EXPECT_NE(dynamic_cast<PolygonStyleBuilder<PolygonVertexNoUVs>*>(
                  BuiltStyle<PolygonStyle>(false, 0)->createBuilder().get()),
              nullptr);
}

// A feature whose styling fails half-way is taken out again, the earlier ones stay.
TEST(PolygonStyleBuilder, DropSinceMarkTakesOutOnlyTheUnfinishedFeature)
{
    const auto style = BuiltStyle<RasterStyle>(false, 1);
    PolygonStyleBuilder<PolygonVertexNoUVs> builder(*style);
    builder.setup(Tile(TileID(0, 0, 0), 0, 1));
    const RuleOf rule({Param(DrawParamKey::order, uint32_t(0))});
    builder.addPolygon(kInner, Properties(), rule.rule);
    // Everything added so far, one polygon, lies before the mark and must survive.
    builder.mark();
    builder.addPolygon(kInner, Properties(), rule.rule);
    builder.addPolygon(kInner, Properties(), rule.rule);
    // Cuts all three lists back together: 12 vertices to 4, 18 indices to 6 and 3 batches to 1. If
    // one were left longer, the batches would no longer match the vertices and indices.
    builder.dropSinceMark();
    EXPECT_EQ(builder.getVertices().size(), 4u);
    EXPECT_EQ(builder.getIndices().size(), 6u);
    EXPECT_EQ(builder.getVertexOffsets().size(), 1u);
}
