/*
 * Checks the ribbons that the line builder makes from line features and polygon rings. The fixture
 * wraps a feature in a one-layer tile without terrain, runs it through TilerBuildTile and checks
 * the mesh for soundness before handing it to the test. Tests change the layer options first and
 * then build, since each build sets the scene anew from them. A mesh belongs to the pool and the
 * test has to release it, while a null result means that nothing was built.
 */
#include "mesh_check.h"
#include "tiler/line_builder.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <memory>

namespace
{
// Edges are bit flags of the tile sides at which geometry is cut, and 0 cuts nowhere.
TileDesc LineTile(uint16_t edges = 0)
{
    TileDesc tile;
    tile.Init(4823, 6160, 14);
    tile.edges = edges;
    return tile;
}

// Converts metres to tile-local units, in which the right tile edge lies at x = 1.
const float kScale = static_cast<float>(LineTile().scale);

class Ribbon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pool->Init();
        layer.layerKind = "roads";
        layer.builderType = "Line";
        layer.builderOptions.minHeight = 5.0f;
        layer.builderOptions.width = 1.0f;
    }

    // Returns null when the feature yields no geometry. The edge flags go in with the tile
    // argument, while parsed.tile keeps none.
    TileMesh* Build(const TileFeature& feature, uint16_t edges = 0)
    {
        SceneDesc scene;
        scene.layers = {layer};
        request.SetScene(scene);
        parsed.tile = LineTile();
        parsed.layers = {TileLayer{"roads", {feature}}};
        // A terrain tile without heights, so the ribbon is built on flat ground.
        TerrainTile none;
        TileMesh* mesh = TilerBuildTile(*pool, request, LineTile(edges), parsed, none);
        if (mesh)
        {
            EXPECT_TRUE(IsSoundMesh(*mesh));
        }
        return mesh;
    }

    TileMesh* BuildLine(std::vector<TilePoint> points, uint16_t edges = 0)
    {
        TileFeature feature;
        feature.type = EGeometryType::Lines;
        feature.lines = {std::move(points)};
        return Build(feature, edges);
    }

    // Whether some position lies at the tile-local point (x, y).
    static bool HasCorner(const TileMesh& mesh, float x, float y)
    {
        // Mesh y is the height, so the tile's y coordinate is found in z.
        return std::any_of(mesh.positions.begin(), mesh.positions.end(),
                           [&](const glm::vec3& p) { return std::abs(p.x - x) < 1e-6f && std::abs(p.z - y) < 1e-6f; });
    }

    std::unique_ptr<TileMeshPool> pool = std::make_unique<TileMeshPool>();
    TilerState request{Settings{}};
    ParsedTile parsed;
    SceneDesc::LayerDesc layer;
};
} // namespace

TEST_F(Ribbon, TwoPointsMakeOneBox)
{
    const float w = kScale;
    TileMesh* mesh = BuildLine({{-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}});
    ASSERT_NE(mesh, nullptr);
    // Five quads of four vertices and two triangles each: the roof and four walls, without a
    // floor.
    EXPECT_EQ(mesh->positions.Count(), 20);
    EXPECT_EQ(mesh->indices.Count(), 30);
    // "width" 1 puts the sides one metre from the centre line; the ends are square.
    for (float x : {-0.5f, 0.5f})
        for (float y : {-w, w})
            EXPECT_TRUE(HasCorner(*mesh, x, y)) << x << " " << y;
    pool->Release(mesh);

    layer.builderOptions.extrude = false;
    mesh = BuildLine({{-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}});
    ASSERT_NE(mesh, nullptr);
    // Without extrusion only the roof quad remains.
    EXPECT_EQ(mesh->positions.Count(), 4);
    EXPECT_EQ(mesh->indices.Count(), 6);
    for (const glm::vec3& p : mesh->positions)
        EXPECT_FLOAT_EQ(p.y, 5.0f * kScale) << "the roof stays at H + B";
    pool->Release(mesh);
}

TEST_F(Ribbon, Joints)
{
    layer.builderOptions.extrude = false;
    const float w = kScale;
    struct Case
    {
        const char* name;
        std::vector<TilePoint> points;
        glm::vec2 left, right; // expected joint corners at the middle point
    };
    // The left side is the travel direction turned from +x towards +y. At the right angle the
    // offsets (0, w) and (-w, 0) add up to the corner (-w, w). On turning back they cancel and
    // leave no bisector, so that case names (0, w) twice and checks only this corner.
    const Case cases[] = {
        {"straight", {{-0.5f, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}}, {0, w}, {0, -w}},
        {"right angle", {{-0.5f, 0, 0}, {0, 0, 0}, {0, 0.5f, 0}}, {-w, w}, {w, -w}},
        {"turning back", {{-0.5f, 0, 0}, {0, 0, 0}, {-0.5f, 0, 0}}, {0, w}, {0, w}},
    };
    for (const Case& c : cases)
    {
        TileMesh* mesh = BuildLine(c.points);
        ASSERT_NE(mesh, nullptr) << c.name;
        EXPECT_TRUE(HasCorner(*mesh, c.left.x, c.left.y)) << c.name;
        EXPECT_TRUE(HasCorner(*mesh, c.right.x, c.right.y)) << c.name;
        pool->Release(mesh);
    }

    // At a right angle the joint lies on the bisector, sqrt(2) half-widths from the corner.
    glm::vec2 m = TilerMiterOffset({-0.5f, 0}, {0, 0}, {0, 0.5f}, {0, w}, {-w, 0});
    // The offset is counted in half-widths and not in tile units: the perpendiculars passed in are
    // w long, yet the result is (-1, 1).
    EXPECT_NEAR(glm::length(m), 1.41421f, 1e-4f);
    EXPECT_NEAR(m.x, -1.0f, 1e-5f);
    EXPECT_NEAR(m.y, 1.0f, 1e-5f);
    // (x, y) turns into (-y, x) and is scaled to length 1: (-4, 3) / 5. A zero vector gives zero,
    // not the NaN of a division by its length.
    EXPECT_EQ(TilerPerpendicular({3.0f, 4.0f}), glm::vec2(-0.8f, 0.6f));
    EXPECT_EQ(TilerPerpendicular({0.0f, 0.0f}), glm::vec2(0.0f, 0.0f));
}

TEST_F(Ribbon, RepeatedPointsBuildNothingOfTheirOwn)
{
    // A ClosePath can repeat an equal last point; the pair has no direction.
    TileMesh* mesh = BuildLine({{-0.5f, 0, 0}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 20) << "one box, as for two points";
    pool->Release(mesh);

    // These two points differ, but the square of the distance underflows to 0, so comparing points
    // for equality would not catch the pair.
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(BuildLine({{0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}}), nullptr);
    EXPECT_EQ(BuildLine({{0.0f, 0.0f, 0}, {tiny, 0.0f, 0}}), nullptr);
    EXPECT_EQ(BuildLine({{0.3f, 0.3f, 0}}), nullptr);
}

TEST_F(Ribbon, FlaggedEdgesCutUnflaggedDoNot)
{
    // The whole line lies beyond x = 1. With the right edge flagged nothing remains, and with only
    // the other three flagged it is built in full.
    EXPECT_EQ(BuildLine({{1.2f, 0, 0}, {1.5f, 0, 0}}, ETileEdge::Right), nullptr);
    TileMesh* mesh = BuildLine({{1.2f, 0, 0}, {1.5f, 0, 0}}, ETileEdge::Left | ETileEdge::Top | ETileEdge::Bottom);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 20);
    pool->Release(mesh);

    // This line crosses the right edge and must end on it exactly, without its width or end wall
    // reaching past.
    mesh = BuildLine({{0.5f, 0, 0}, {1.5f, 0, 0}}, ETileEdge::Right);
    ASSERT_NE(mesh, nullptr);
    float maxX = -10.0f;
    for (const glm::vec3& p : mesh->positions)
        maxX = std::max(maxX, p.x);
    EXPECT_FLOAT_EQ(maxX, 1.0f);
    pool->Release(mesh);
}

TEST_F(Ribbon, PolygonRingsBecomeOutlines)
{
    layer.builderOptions.extrude = false;
    TileFeature feature;
    feature.type = EGeometryType::Polygons;
    // Rings repeat their first point at the end, so five points make four segments. The hole runs
    // in the opposite direction to the outer ring.
    TileLine outer = {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    TileLine hole = {{-0.2f, -0.2f, 0}, {0.2f, -0.2f, 0}, {0.2f, 0.2f, 0}, {-0.2f, 0.2f, 0}, {-0.2f, -0.2f, 0}};
    feature.polygons = {{outer, hole}};
    TileMesh* mesh = Build(feature);
    ASSERT_NE(mesh, nullptr);
    // Four segments per ring, holes included, each a roof of two triangles.
    EXPECT_EQ(mesh->positions.Count(), 2 * 4 * 4);
    // Two rings * four segments * six indices = 48.
    EXPECT_EQ(mesh->indices.Count(), 2 * 4 * 6);
    pool->Release(mesh);
}
