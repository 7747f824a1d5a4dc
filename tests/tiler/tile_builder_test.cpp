/*
 * Builds small hand-made features into meshes with the tile builder and checks the heights,
 * vertices, triangles, parts and log lines that come out. The Builder fixture holds the mesh pool,
 * the request and the parsed tile; its Build fills them with one scene and one "buildings" source
 * layer, runs the tile build and checks the mesh before handing it on. A returned mesh belongs to
 * the test until it is released to the pool, and null means that nothing was built. Some tests
 * call the height rule, the wall builder or the terrain build directly; features are lifted onto
 * terrain only after the terrain build has recorded the heightmap's cells.
 */
#include "mesh_check.h"
#include "support/capture.h"
#include "support/mvt_layer_builder.h"
#include "support/mvt_writer.h"
#include "tiler/geometry.h"
#include "tiler/line_builder.h"
#include "tiler/terrain_builder.h"
#include "tiler/tile_builder.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
TileDesc TestTile(uint16_t edges = 0)
{
    TileDesc tile;
    tile.Init(4823, 6160, 14);
    tile.edges = edges;
    return tile;
}

// Turns metres into the units of mesh positions: a roof 10 m high is expected at 10 * kScale.
const float kScale = static_cast<float>(TestTile().scale);

// The kind selects the source layer by name. Build names its only source layer "buildings", so a
// layer of another kind, such as "water", finds no features there.
SceneDesc::LayerDesc Layer(const char* builder, const char* kind = "buildings")
{
    SceneDesc::LayerDesc layer;
    layer.layerKind = kind;
    layer.builderType = builder;
    return layer;
}

// A negative height leaves the "height" property out altogether, so the layer's own options
// decide; 0 is still stored as a height.
TileFeature Polygon(std::vector<TileLine> rings, double height = -1.0)
{
    TileFeature feature;
    feature.type = EGeometryType::Polygons;
    feature.polygons.push_back(std::move(rings));
    if (height >= 0.0)
        feature.numericProperties["height"] = height;
    return feature;
}

// A closed square ring, counter-clockwise on a north-up map.
TileLine Square(float x0, float y0, float side)
{
    // Five points make four sides, the last point repeating the first to close the ring. Tile y
    // grows southwards, so the first side runs down the map.
    return {{x0, y0, 0}, {x0, y0 + side, 0}, {x0 + side, y0 + side, 0}, {x0 + side, y0, 0}, {x0, y0, 0}};
}

TileFeature Line(std::vector<TilePoint> points)
{
    TileFeature feature;
    feature.type = EGeometryType::Lines;
    feature.lines.push_back(std::move(points));
    return feature;
}

class Builder : public ::testing::Test
{
protected:
    // Each test has a fixture and so a pool of its own; it must be initialised before the first
    // build takes a mesh.
    void SetUp() override { pool->Init(); }

    // Builds the features on the test tile with the given layers; checks every mesh it returns.
    TileMesh* Build(const std::vector<SceneDesc::LayerDesc>& layers, std::vector<TileFeature> features,
                    uint16_t edges = 0, const TerrainTile* terrain = nullptr)
    {
        // The caller has to release the mesh it gets. The edges go only to the tile being built,
        // while the parsed tile keeps 0; without a terrain argument the build gets a tile with no
        // decoded heightmap, which means flat ground.
        SceneDesc scene;
        scene.layers = layers;
        // An extrusion of 1 keeps terrain heights at their real size, so ground at 100 m lifts a
        // feature by 100 * kScale.
        scene.terrain.extrusion = 1.0f;
        request.SetScene(scene);
        parsed.tile = TestTile();
        parsed.layers = {TileLayer{"buildings", std::move(features)}};
        TerrainTile none;
        none.tile = parsed.tile;
        TileMesh* mesh = TilerBuildTile(*pool, request, TestTile(edges), parsed, terrain ? *terrain : none);
        if (mesh)
        {
            // A failed check does not end the test here, so the mesh still reaches the caller and
            // can be released.
            EXPECT_TRUE(IsSoundMesh(*mesh));
        }
        return mesh;
    }

    std::unique_ptr<TileMeshPool> pool = std::make_unique<TileMeshPool>();
    TilerState request{Settings{}};
    ParsedTile parsed;
};

// Positions of the mesh whose height is near the value.
int CountAtHeight(const TileMesh& mesh, float height)
{
    // The tolerance of 1e-6 is a hundredth of the 0.0001 depth step between layers, so vertices of
    // neighbouring layers at the same height in metres are not counted together.
    int count = 0;
    for (const glm::vec3& p : mesh.positions)
        count += std::abs(p.y - height) < 1e-6f ? 1 : 0;
    return count;
}
} // namespace

// A fixed extrusion beats the "height" property, which beats the minimum height; the extra height
// is added to whichever was chosen. The offset moves the base and not the height. The layer's
// depth, 0.0001 per index and one more step on terrain, goes into both.
TEST_F(Builder, HeightRule)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float extrusion, minHeight, extra, offset;
        double property; // below 0: none
        int index;
        bool terrain;
        float expectedMetres, expectedDepth;
        bool expectedExtrude;
    };
    // The cancelled case shows that the minimum is a fallback and not a floor on the sum: 5 - 5
    // gives 0 although the minimum is 3. In the offset case the minimum 3 plus the extra 1 gives a
    // height of 4 m, with the base at 2 m. The last three rows separate values that are dropped in
    // favour of the minimum from a huge finite one, which is kept and then limited to 100000 m.
    const Case cases[] = {
        {"property height", 0, 3, 0, 0, 12, 0, false, 12, 0, true},
        {"fixed height wins", 20, 3, 0, 0, 12, 0, false, 20, 0, true},
        {"min height without either", 0, 3, 0, 0, -1, 0, false, 3, 0, true},
        {"extra height cancels", 0, 3, -5, 0, 5, 0, false, 0, 0, false},
        {"index 3", 0, 3, 0, 0, -1, 3, false, 3, 0.0003f, true},
        {"index 3 on terrain", 0, 3, 0, 0, -1, 3, true, 3, 0.0004f, true},
        {"offset", 0, 3, 1, 2, -1, 0, false, 4, 0, true},
        {"infinite height is absent", 0, 3, 0, 0, static_cast<double>(inf), 0, false, 3, 0, true},
        {"height beyond single precision is absent", 0, 3, 0, 0, 1e300, 0, false, 3, 0, true},
        {"the largest float height is kept, then bounded", 0, 3, 0, 0, static_cast<double>(FLT_MAX), 0, false, 100000,
         0, true},
    };
    // The ground lies at 5 m everywhere, yet the terrain case expects 3 m: the height rule takes
    // only the extra depth step from the terrain, not its elevation.
    TerrainTile terrain;
    terrain.tile = TestTile();
    ASSERT_TRUE(terrain.heightmap.DecodePng(
        0, 14, EncodePng(2, 2, [](int, int, uint8_t* rgba) { TerrariumColour(5, rgba); }), kScale));
    // With no heightmap decoded, this tile counts as flat ground.
    TerrainTile flat;
    for (const Case& c : cases)
    {
        SceneDesc::LayerDesc desc = Layer("Polygon");
        desc.builderOptions.heightExtrusion = c.extrusion;
        desc.builderOptions.minHeight = c.minHeight;
        desc.builderOptions.heightExtraHeight = c.extra;
        desc.builderOptions.heightOffset = c.offset;
        TilerLayer layer(desc, c.index);
        TileNumericProperties properties;
        // Infinity passes this test and is stored, so the rule itself has to drop it. NaN would
        // fail the comparison and never be stored, which is why it has its own check at the end.
        if (c.property >= 0.0)
            properties = TileNumericProperties{{"height", c.property}};
        parsed.tile = TestTile();
        TilerBuildContext context(request, parsed, c.terrain ? terrain : flat);
        TilerHeights heights = TilerFeatureHeights(context, properties, layer);
        EXPECT_FLOAT_EQ(TilerLayerDepthOffset(context, layer), c.expectedDepth) << c.name;
        EXPECT_FLOAT_EQ(heights.height, kScale * c.expectedMetres + c.expectedDepth) << c.name;
        EXPECT_FLOAT_EQ(heights.base, c.expectedDepth + c.offset * kScale) << c.name;
        EXPECT_EQ(heights.extrude, c.expectedExtrude) << c.name;
    }
    // A layer's share of its features' heights keeps the options it was worked out from; the next
    // one worked out takes the layer's new options.
    {
        SceneDesc::LayerDesc desc = Layer("Polygon");
        desc.builderOptions.minHeight = 3.0f;
        desc.builderOptions.heightOffset = 2.0f;
        TilerLayer changed(desc, 1);
        parsed.tile = TestTile();
        TilerBuildContext context(request, parsed, flat);
        // This must be worked out before the options change below. The layer has index 1, so one
        // depth step of 0.0001 appears in both results; the features have no properties, so the
        // minimum decides: 3 m from the earlier share, 9 m from the new one.
        const TilerLayerHeights before = TilerLayerHeightsOf(context, changed);
        changed.desc.builderOptions.minHeight = 9.0f;
        changed.desc.builderOptions.heightOffset = 0.0f;
        const TilerHeights kept = TilerFeatureHeights(before, {});
        EXPECT_FLOAT_EQ(kept.height, kScale * 3.0f + 0.0001f);
        EXPECT_FLOAT_EQ(kept.base, 0.0001f + 2.0f * kScale);
        const TilerHeights taken = TilerFeatureHeights(TilerLayerHeightsOf(context, changed), {});
        EXPECT_FLOAT_EQ(taken.height, kScale * 9.0f + 0.0001f);
        EXPECT_FLOAT_EQ(taken.base, 0.0001f);
    }
    // A NaN height is no height either.
    TilerLayer layer(Layer("Polygon"), 0);
    TilerBuildContext context(request, parsed, flat);
    // The layer sets no minimum height, so dropping the NaN leaves a height of 0, and nothing is
    // extruded.
    TilerHeights heights = TilerFeatureHeights(context, {{"height", std::nan("")}}, layer);
    EXPECT_FLOAT_EQ(heights.height, 0.0f);
    EXPECT_FALSE(heights.extrude);
}

TEST_F(Builder, PolygonWallsAndRoof)
{
    SceneDesc::LayerDesc walls = Layer("Polygon");
    walls.builderOptions.minHeight = 10.0f;
    TileMesh* mesh = Build({walls}, {Polygon({Square(-0.5f, -0.5f, 0.25f)})});
    ASSERT_NE(mesh, nullptr);
    // Four walls of four corners and two triangles, then the roof's four corners.
    EXPECT_EQ(mesh->positions.Count(), 20);
    // Each of the four walls has two triangles and so does the roof: 4 * 6 + 6 = 30 indices.
    EXPECT_EQ(mesh->indices.Count(), 30);
    const float top = 10.0f * kScale;
    // Walls and roof share no vertices, because their normals differ: two top corners on each of
    // four walls, then four for the roof.
    EXPECT_EQ(CountAtHeight(*mesh, top), 8 + 4);
    EXPECT_EQ(CountAtHeight(*mesh, 0.0f), 8);
    // Vertices 0 to 15 belong to the walls, which come before the roof. Their normals are exactly
    // horizontal and of unit length.
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ(glm::length(mesh->normals[i]), 1.0f);
        EXPECT_EQ(mesh->normals[i].y, 0.0f);
    }
    // The first wall runs from (-0.5, -0.5) to (-0.5, -0.25): normal (dy, 0, -dx) / length.
    EXPECT_EQ(mesh->normals[0], glm::vec3(1.0f, 0.0f, 0.0f));
    // A wall's corner 0 is its first point at the top and corner 3 its second point at the bottom.
    // Tile y becomes z in the mesh, since the mesh's y is the height.
    EXPECT_EQ(mesh->positions[0], glm::vec3(-0.5f, top, -0.5f));
    EXPECT_EQ(mesh->positions[3], glm::vec3(-0.5f, 0.0f, -0.25f));
    EXPECT_EQ(mesh->normals[16], glm::vec3(0.0f, 1.0f, 0.0f));
    pool->Release(mesh);

    // Without "extrude", and with a height that the extra height cancels, only the roof is left.
    SceneDesc::LayerDesc flat = walls;
    flat.builderOptions.extrude = false;
    SceneDesc::LayerDesc cancelled = walls;
    cancelled.builderOptions.heightExtraHeight = -10.0f;
    // Both layers leave 4 vertices and 6 indices but for different reasons, so the roof's height
    // tells them apart: without "extrude" it stays at 10 m, and the cancelled one lies at 10 - 10
    // = 0.
    for (const SceneDesc::LayerDesc& layer : {flat, cancelled})
    {
        mesh = Build({layer}, {Polygon({Square(-0.5f, -0.5f, 0.25f)})});
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->positions.Count(), 4);
        EXPECT_EQ(mesh->indices.Count(), 6);
        float roof = layer.builderOptions.extrude ? 0.0f : top;
        EXPECT_EQ(CountAtHeight(*mesh, roof), 4);
        pool->Release(mesh);
    }
}

// A wall's normal is divided by the length of its side, so a side of no length must be left out or
// the normal would not be finite.
TEST_F(Builder, WallsSkipRepeatedPointsAndSinglePointRings)
{
    SceneDesc::LayerDesc layer = Layer("Polygon");
    layer.builderOptions.minHeight = 5.0f;
    TileLine repeated = Square(0.0f, 0.0f, 0.5f);
    // Doubling the third corner gives the ring a fifth side of length zero; the count below still
    // allows only four walls of four vertices plus the roof.
    repeated.insert(repeated.begin() + 2, repeated[2]);
    TileMesh* mesh = Build({layer}, {Polygon({repeated})});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 16 + 4);

    // The wall builder is called directly from here on. The context reuses the request and parsed
    // tile that Build has just filled.
    TerrainTile none;
    TilerBuildContext context(request, parsed, none);
    TilerLayer tilerLayer(layer, 0);
    const TilerHeights heights = TilerFeatureHeights(context, {}, tilerLayer);
    // Without extrusion, an unchanged vertex count further down would prove nothing about the
    // rings.
    ASSERT_TRUE(heights.extrude);
    int64_t before = mesh->positions.Count();
    // Walls are appended to the mesh they are given. A single point has no side, so nothing may be
    // added.
    TilerBuildWalls(*mesh, context, {{{0.1f, 0.1f, 0.0f}}}, heights, tilerLayer);
    // Distinct points too close for their distance to be a number give no wall either.
    const float tiny = std::numeric_limits<float>::denorm_min();
    // The smallest subnormal float squared underflows to 0, so these two different points get a
    // computed distance of 0.
    TilerBuildWalls(*mesh, context, {{{0.0f, 0.0f, 0.0f}, {tiny, 0.0f, 0.0f}}}, heights, tilerLayer);
    EXPECT_EQ(mesh->positions.Count(), before);
    EXPECT_TRUE(IsSoundMesh(*mesh));
    pool->Release(mesh);
}

// The layer in the middle finds no source layer, yet it still counts in the index. The third layer
// therefore has index 2 and a depth of 0.0002, which enters its height and its base; the roof is
// placed at their sum, so 0.0004 is added to its 20 m.
TEST_F(Builder, LayersGetTheirOwnParts)
{
    SceneDesc::LayerDesc low = Layer("Polygon");
    low.builderOptions.minHeight = 5.0f;
    low.material.albedo = glm::vec3(1.0f, 0.0f, 0.0f);
    SceneDesc::LayerDesc elsewhere = Layer("Polygon", "water");
    SceneDesc::LayerDesc high = Layer("Polygon");
    high.builderOptions.minHeight = 20.0f;
    high.material.albedo = glm::vec3(0.0f, 0.0f, 1.0f);
    TileMesh* mesh = Build({low, elsewhere, high}, {Polygon({Square(-0.5f, -0.5f, 0.25f)})});
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->parts.Count(), 2) << "the layer that added nothing has no part";
    const TileMeshPart& first = mesh->parts[0];
    const TileMeshPart& second = mesh->parts[1];
    EXPECT_EQ(first.material.albedo, low.material.albedo);
    EXPECT_EQ(second.material.albedo, high.material.albedo);
    // Both ranges are half-open: a part ends at the index or vertex where the next one begins.
    // Each part holds one extruded square of 30 indices and 20 vertices.
    EXPECT_EQ(first.firstIndex, 0u);
    EXPECT_EQ(first.endIndex, 30u);
    EXPECT_EQ(first.endVertex, 20u);
    EXPECT_EQ(second.firstIndex, 30u);
    EXPECT_EQ(second.endIndex, 60u);
    EXPECT_EQ(second.firstVertex, 20u);
    EXPECT_EQ(second.endVertex, 40u);
    // Layer 2 sits two depth steps above layer 0.
    EXPECT_EQ(CountAtHeight(*mesh, 20.0f * kScale + 2 * 0.0001f + 2 * 0.0001f), 12);
    pool->Release(mesh);
}

TEST_F(Builder, NothingMatchedGivesNullAndTheMeshBack)
{
    // Remembered before any build, so that each refused build can be shown to leave the same mesh
    // first in line.
    const uint64_t head = pool->Head();
    SceneDesc::LayerDesc filtered = Layer("Polygon");
    SceneDesc::LayerDesc::MatcherDesc condition;
    condition.type = "Equals";
    condition.key = "kind";
    condition.equals = "house";
    filtered.matchersAll.push_back(condition);
    TileFeature feature = Polygon({Square(0.0f, 0.0f, 0.5f)});
    feature.stringProperties["kind"] = "shed";
    TileFeature points;
    points.type = EGeometryType::Points;
    points.points = {{0.1f, 0.1f, 0.0f}};
    struct Case
    {
        SceneDesc::LayerDesc layer;
        TileFeature feature;
    };
    // Each row fails for one reason alone, and a refused build returns null, so there is nothing
    // to release.
    const Case cases[] = {
        {filtered, feature},                  // the matcher refuses it
        {Layer("Polygon", "roads"), feature}, // no source layer of that name
        {Layer("Line"), points},              // points make no ribbon
        {Layer("Polygon"), points},
        {Layer("None"), feature},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Build({c.layer}, {c.feature}), nullptr) << c.layer.builderType;
        // Only the bits under indexMask are compared; the rest of the head may differ once a mesh
        // has been taken and put back.
        EXPECT_EQ(pool->Head() & TileMeshPool::indexMask, head & TileMeshPool::indexMask);
    }
    // The counter-check: the same layer and shape build a mesh once the kind matches, so the first
    // row was refused by its condition and not by something else.
    TileFeature matching = feature;
    matching.stringProperties["kind"] = "house";
    TileMesh* mesh = Build({filtered}, {matching});
    EXPECT_NE(mesh, nullptr);
    pool->Release(mesh);
}

// A marker is placed on every point of a line as well as on point features. Each is an icosphere
// of 20 triangles with unshared corners, so four points give 4 * 60 = 240 vertices and as many
// indices.
TEST_F(Builder, PointMarkers)
{
    SceneDesc::LayerDesc layer = Layer("Point");
    layer.builderOptions.scale = 3.0f;
    layer.builderOptions.minHeight = 7.0f;
    TileMesh* mesh = Build({layer}, {Line({{-0.5f, 0, 0}, {0, 0, 0}, {0.5f, 0.2f, 0}, {0.5f, 0.5f, 0}})});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 240);
    EXPECT_EQ(mesh->indices.Count(), 240);
    // The first marker: radius "scale" metres around (x, H + B, y), flat-shaded.
    const glm::vec3 centre(-0.5f, 7.0f * kScale, 0.0f);
    for (int i = 0; i < 60; ++i)
    {
        // The sphere's corner coordinates are rounded to three decimals: (-0.276, 0.851, -0.447)
        // has a length of about 1.0001. The radius is therefore allowed to be off by 0.2 percent.
        EXPECT_NEAR(glm::length(mesh->positions[i] - centre), 3.0f * kScale, 3.0f * kScale * 0.002f);
        // i - i % 3 is the first corner of the same triangle, 3 for i = 4, so all three corners
        // must carry one normal.
        EXPECT_EQ(mesh->normals[i], mesh->normals[i - i % 3]);
    }
    EXPECT_GT(glm::dot(mesh->normals[0], mesh->positions[0] - centre), 0.0f) << "faces outwards";
    pool->Release(mesh);

    // A marker scaled to nothing still gets defined normals.
    layer.builderOptions.scale = 0.0f;
    // At scale 0 the corners of a triangle coincide and give no direction to normalise, so the
    // normal falls back to straight up.
    TileFeature points;
    points.type = EGeometryType::Points;
    points.points = {{0.2f, 0.2f, 0.0f}};
    mesh = Build({layer}, {points});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->normals[0], glm::vec3(0.0f, 1.0f, 0.0f));
    pool->Release(mesh);
}

// Corners are copied out per triangle, so the indices simply count from 0 to 59 and triangle n
// starts at position 3 * n, 15 for triangle 5.
TEST(Icosphere, BuildFlattensTwentyFaces)
{
    Icosphere sphere;
    sphere.Build();
    ASSERT_EQ(sphere.positions.size(), 60u);
    ASSERT_EQ(sphere.normals.size(), 60u);
    for (uint32_t i = 0; i < 60; ++i)
        EXPECT_EQ(sphere.indices[i], i);
    // Triangle 5 is (7, 6, 11).
    EXPECT_EQ(sphere.positions[15], glm::vec3(-0.276f, 0.851f, -0.447f));
    EXPECT_EQ(sphere.positions[17], glm::vec3(0.0f, 0.0f, -1.0f));
    // The order matters: the first corner (0, 0, 1) is doubled to (0, 0, 2) and then moved to (1,
    // 0, 2). Moving first would give (2, 0, 2).
    sphere.Scale(2.0f, 2.0f, 2.0f);
    sphere.Translate(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(sphere.positions[0], glm::vec3(1.0f, 0.0f, 2.0f));
    EXPECT_NEAR(glm::length(sphere.normals[0]), 1.0f, 1e-6f);
    sphere.Release();
    EXPECT_TRUE(sphere.positions.empty());
}

// The same square is built twice, before and after the terrain build records its cells. The test
// cuts the square into grid pieces itself and uses their rings and corners to predict the number
// of log lines and markers.
TEST_F(Builder, TerrainLiftsRoofsAndMarkersButDropsWallsAndLines)
{
    // Heights of 100 m on a 2 x 2 map, cells recorded by the terrain build.
    TerrainTile terrain;
    terrain.tile = TestTile();
    ASSERT_TRUE(terrain.heightmap.DecodePng(
        0, 14, EncodePng(2, 2, [](int, int, uint8_t* rgba) { TerrariumColour(100, rgba); }), kScale));
    SceneDesc scene;
    scene.terrain.extrusion = 1.0f;

    SceneDesc::LayerDesc polygon = Layer("Polygon");
    polygon.builderOptions.minHeight = 10.0f;
    SceneDesc::LayerDesc line = Layer("Line");
    TileFeature square = Polygon({Square(-0.5f, -0.5f, 1.0f)});

    // Before the cells exist the features are not lifted, but walls and lines are already gone.
    LogCapture log;
    TileMesh* mesh = Build({polygon, line}, {square}, 0, &terrain);
    ASSERT_NE(mesh, nullptr);
    // The Line layer adds no vertices on terrain, so it gets no part.
    ASSERT_EQ(mesh->parts.Count(), 1);
    const float depth = 0.0001f;
    // Layer 0 on terrain sits one depth step up, and that step counts twice, in the height and in
    // the base. Every vertex is at roof height, so there are no walls.
    EXPECT_EQ(CountAtHeight(*mesh, 10.0f * kScale + 2 * depth), mesh->positions.Count());
    // The square is cut to the triangles of the 2 x 2 grid; the Line layer logs once per ring.
    TilePolygonList pieces = SubdivideToGrid(square.polygons, 4, glm::vec2(-1.0f), glm::vec2(1.0f));
    size_t rings = 0;
    size_t corners = 0;
    for (const TilePolygon& piece : pieces)
        for (const TileLine& ring : piece)
        {
            ++rings;
            corners += ring.size();
        }
    // The uncut square has a single ring, so more than four show that it really was cut.
    ASSERT_GT(rings, 4u);
    // The capture began just before the build, so this also shows that the polygon layer logged
    // nothing.
    ASSERT_EQ(log.entries.size(), rings);
    for (const LogCapture::Entry& entry : log.entries)
    {
        EXPECT_EQ(entry.text, "TilerBuildLine: Terrain is not supported on line yet\n");
        EXPECT_EQ(entry.path, "src/tiler/line_builder.cpp");
        EXPECT_EQ(entry.level, static_cast<int>(ELogLevel::Info));
    }
    // Recomputed normals follow the triangulator's winding, which faces down in (x, height, y).
    int down = 0;
    for (const glm::vec3& normal : mesh->normals)
        down += normal.y < -0.99f ? 1 : 0;
    EXPECT_GT(down, 0);
    pool->Release(mesh);

    request.SetScene(scene);
    // Only the cells that this build records in the heightmap are wanted, so its mesh goes
    // straight back to the pool.
    pool->Release(TilerBuildTerrainTile(*pool, request, terrain.tile, terrain));
    ASSERT_NE(terrain.heightmap.cells, nullptr);
    SceneDesc::LayerDesc point = Layer("Point");
    mesh = Build({polygon, point}, {square}, 0, &terrain);
    ASSERT_NE(mesh, nullptr);
    const float lifted = 10.0f * kScale + 2 * depth + 100.0f * kScale;
    // The polygon part starts at vertex 0, so its endVertex is its vertex count: every one of its
    // vertices has to be lifted by the 100 m.
    EXPECT_EQ(CountAtHeight(*mesh, lifted), mesh->parts[0].endVertex);
    EXPECT_EQ(mesh->parts[1].endVertex - mesh->parts[1].firstVertex, corners * 60) << "a marker per piece corner";
    pool->Release(mesh);
}

// Scene values at and near the float limit, and a tile height near it, give finite positions and
// normals in every builder: polygons (walls and roofs), ribbons, markers, the terrain block and
// features lifted onto it.
TEST_F(Builder, ValuesNearTheFloatLimitBuildFiniteMeshes)
{
    const float max = std::numeric_limits<float>::max();
    TileDesc tile = TestTile(ETileEdge::Left | ETileEdge::Top);
    // 3e38 still fits a float, whose limit is about 3.4e38, so this height is not dropped as
    // absent but has to be bounded.
    TileFeature square = Polygon({Square(-0.5f, -0.5f, 0.5f)}, 3e38);
    TileFeature line = Line({{-0.5f, -0.5f, 0}, {0.0f, 0.2f, 0}, {0.5f, -0.4f, 0}});
    TileFeature points;
    points.type = EGeometryType::Points;
    points.points = {{0.1f, 0.1f, 0}};
    points.numericProperties["height"] = -3e38;

    // 1e20 is far from the limit, but its square of 1e40 is beyond it, which catches lengths taken
    // from squared components. NaN stands for values that fail every comparison.
    for (float value : {max, -max, 3e38f, -1e30f, 1e20f, std::nanf("")})
    {
        // One field at a time takes the extreme value: 0 is the terrain extrusion, 1 to 6 are the
        // layer options listed below, set on all three builders alike.
        for (int field = 0; field < 7; ++field)
        {
            SceneDesc scene;
            scene.terrain.enabled = true;
            scene.terrain.extrusion = field == 0 ? value : 1.0f;
            for (const char* builder : {"Polygon", "Line", "Point"})
            {
                SceneDesc::LayerDesc layer = Layer(builder);
                SceneDesc::LayerDesc::BuilderOptionsDesc& options = layer.builderOptions;
                // The entry for field 0 is null because the terrain extrusion belongs to the scene
                // and not to a layer.
                float* fields[] = {nullptr,        &options.heightExtrusion, &options.heightExtraHeight, &options.scale,
                                   &options.width, &options.heightOffset,    &options.minHeight};
                if (fields[field])
                    *fields[field] = value;
                scene.layers.push_back(layer);
            }
            request.SetScene(scene);
            parsed.tile = TestTile();
            parsed.layers = {TileLayer{"buildings", {square, line, points}}};

            TerrainTile terrain;
            terrain.tile = tile;
            // The heights alternate between 0 and 30000 m from sample to sample, so neighbouring
            // ground points differ as steeply as possible within that range.
            ASSERT_TRUE(terrain.heightmap.DecodePng(
                0, 14,
                EncodePng(4, 4, [](int c, int r, uint8_t* rgba) { TerrariumColour(30000 * ((c + r) % 2), rgba); }),
                kScale));
            TerrainTile flat;
            flat.tile = tile;
            // This has to run before the features are built: it records the cells that lift them
            // in the second pass of the loop below.
            TileMesh* ground = TilerBuildTerrainTile(*pool, request, tile, terrain);
            for (const TerrainTile* base : {&flat, &terrain})
            {
                TileMesh* mesh = TilerBuildTile(*pool, request, tile, parsed, *base);
                ASSERT_NE(mesh, nullptr) << value << " in field " << field;
                EXPECT_TRUE(IsSoundMesh(*mesh))
                    << value << " in field " << field << (base == &terrain ? " on terrain" : "");
                pool->Release(mesh);
            }
            ASSERT_NE(ground, nullptr);
            EXPECT_TRUE(IsSoundMesh(*ground)) << value << " as terrain extrusion";
            pool->Release(ground);
        }
    }
}

// A decoded tile's layers hold "height" and the conditions' key at indices of their own, or not
// at all: each feature is built at its own height, and only those the condition takes.
TEST_F(Builder, DecodedLayersReadTheirOwnKeys)
{
    // A null kind or a negative height leaves that key out of the feature. kindFirst changes the
    // order of the tags, from kind, height, rank to height, rank, kind, so a key's place in one
    // layer says nothing about its place in the next.
    auto layer = [](const std::vector<std::pair<const char*, double>>& heights, bool kindFirst) {
        MvtLayerBuilder builder;
        int x = 200;
        for (const auto& [kind, height] : heights)
        {
            std::vector<uint64_t> tags;
            if (kindFirst && kind)
                builder.TextTag(tags, "kind", kind);
            if (height >= 0.0)
                builder.NumberTag(tags, "height", height);
            builder.NumberTag(tags, "rank", 3.0);
            if (!kindFirst && kind)
                builder.TextTag(tags, "kind", kind);
            MvtGeometry square;
            // The squares are 200 wide and start 800 apart, at 200 and 1000, so the features of
            // one layer do not touch.
            square.Ring({{x, 200}, {x, 400}, {x + 200, 400}, {x + 200, 200}});
            builder.Feature(3, tags, square);
            x += 800;
        }
        return builder.Body(4096);
    };
    // First a layer without the key, which its keys decide alone: the next layer's are its own.
    const std::vector<uint8_t> bytes = MvtTile({{"buildings", layer({{nullptr, 12.0}}, true)},
                                                {"buildings", layer({{"tower", 30.0}, {"shed", 7.0}}, true)},
                                                {"buildings", layer({{"tower", 50.0}, {"tower", -1.0}}, false)},
                                                {"buildings", PbfWriter()}});
    parsed.tile = TestTile();
    // Four source layers share the name "buildings", the last one empty, and the single scene
    // layer has to read them all.
    ASSERT_TRUE(ParseMvtTile(bytes, parsed.tile, parsed));
    SceneDesc scene;
    // The minimum of 2 m differs from every stored height, so a roof at 2 m can only come from the
    // tower without one.
    SceneDesc::LayerDesc towers = Layer("Polygon");
    towers.builderOptions.minHeight = 2.0f;
    SceneDesc::LayerDesc::MatcherDesc tower;
    tower.type = "Equals";
    tower.key = "kind";
    tower.equals = "tower";
    towers.matchersAll = {tower};
    scene.layers = {towers};
    request.SetScene(scene);
    TerrainTile none;
    none.tile = parsed.tile;
    TileMesh* mesh = TilerBuildTile(*pool, request, TestTile(), parsed, none);
    ASSERT_NE(mesh, nullptr);
    // Each roof is a square of four corners; the tower without a height takes the least.
    for (float metres : {30.0f, 50.0f, 2.0f})
        EXPECT_EQ(CountAtHeight(*mesh, metres * kScale), 4 + 8) << metres;
    // Looks for the heights of features that must be refused, as the loop above would not notice
    // extra buildings.
    EXPECT_EQ(CountAtHeight(*mesh, 7.0f * kScale), 0) << "the shed is no tower";
    EXPECT_EQ(CountAtHeight(*mesh, 12.0f * kScale), 0) << "a building of no kind is no tower";
    pool->Release(mesh);
}
