/*
 * Checks how polygon rings become wall quads and a top face, and tests the small functions for
 * extrusion values, caps, joins and range mapping. The builder hands each vertex to a callback,
 * through which the Collector stores it, while the indices gather in the builder itself. Calls
 * that share a builder append to the same mesh, so later indices must continue after the earlier
 * vertices. The tests therefore compare both sides, also for empty, short and very large rings.
 */
#include "map/engine/polygon_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace MapEngine;

namespace
{
struct Vertex
{
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
};

// The callback captures this, so a copied or moved Collector would still write into the original's
// vertices. Use it where it was constructed.
struct Collector
{
    std::vector<Vertex> vertices;
    PolygonBuilder builder;

    explicit Collector(bool keepTileEdges = false, bool useTexCoords = false)
        : builder(
              [this](const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv) {
                  vertices.push_back({p, n, uv});
              },
              keepTileEdges, useTexCoords)
    {
    }

    // Every index names an emitted vertex.
    void checkIndices() const
    {
        // The builder keeps its own vertex count, which must agree with what really reached the
        // callback.
        EXPECT_EQ(builder.numVertices, vertices.size());
        for (uint16_t index : builder.indices)
            EXPECT_LT(index, vertices.size());
    }
};

// A closed ring that repeats its first point: five points but four edges, all of them on the
// tile's border.
const Polygon kSquare = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}};
} // namespace

TEST(PolygonBuilder, WallsSkipTileEdgesUnlessKept)
{
    Collector dropped(false);
    buildPolygonWalls(kSquare, dropped.builder, 0.0f, 1.0f);
    EXPECT_TRUE(dropped.vertices.empty());
    EXPECT_TRUE(dropped.builder.indices.empty());

    Collector kept(true);
    buildPolygonWalls(kSquare, kept.builder, 0.0f, 1.0f);
    // Four edges with 4 vertices and 6 indices each give 16 and 24.
    EXPECT_EQ(kept.vertices.size(), 16u);
    EXPECT_EQ(kept.builder.indices.size(), 24u);
    // The first two walls: each quad is two triangles, and the second repeats the pattern 4
    // higher, so 0, 1, 2 becomes 4, 5, 6.
    EXPECT_EQ(std::vector<uint16_t>(kept.builder.indices.begin(), kept.builder.indices.begin() + 12),
              (std::vector<uint16_t>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
    kept.checkIndices();
}

// Only an edge running along the tile border (both ends within 0.0005 of the same side) is
// the neighbouring tile's business; an edge that merely starts or ends there is a wall.
TEST(PolygonBuilder, WallsSkipOnlyEdgesAlongTheBorder)
{
    struct Case
    {
        glm::vec2 a, b;
        bool wall;
    };
    // The diagonal from (0, 0) to (1, 1) has both ends on the border but on no common side, so it
    // is a wall. An x of 0.001 lies outside the tolerance and gives a wall too.
    const Case cases[] = {
        {{0.0f, 0.2f}, {0.0f, 0.8f}, false},       {{1.0f, 0.2f}, {1.0f, 0.8f}, false},
        {{0.2f, 0.0f}, {0.8f, 0.0f}, false},       {{0.2f, 1.0f}, {0.8f, 1.0f}, false},
        {{0.0004f, 0.2f}, {0.0001f, 0.8f}, false}, {{0.9996f, 0.2f}, {0.9999f, 0.8f}, false},
        {{0.0f, 0.5f}, {0.5f, 0.5f}, true},        {{0.5f, 0.5f}, {1.0f, 0.5f}, true},
        {{0.5f, 0.0f}, {0.5f, 0.5f}, true},        {{0.5f, 0.5f}, {0.5f, 1.0f}, true},
        {{0.0f, 0.0f}, {1.0f, 1.0f}, true},        {{0.001f, 0.2f}, {0.001f, 0.8f}, true},
    };
    for (const Case& c : cases)
    {
        Collector collector(false);
        // An open ring of two points is a single edge; no closing edge is added, so a wall means
        // exactly 4 vertices.
        buildPolygonWalls({{c.a, c.b}}, collector.builder, 0.0f, 1.0f);
        EXPECT_EQ(collector.vertices.size(), c.wall ? 4u : 0u)
            << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
    }
}

TEST(PolygonBuilder, WallVerticesAndNormals)
{
    Collector c(false);
    buildPolygonWalls({{{0.2f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.2f}}}, c.builder, 0.5f, 2.0f);
    // The zero-length second edge is skipped.
    ASSERT_EQ(c.vertices.size(), 4u);
    // An edge running towards +x gets a normal towards +y.
    for (const Vertex& v : c.vertices)
        EXPECT_EQ(v.normal, glm::vec3(0.0f, 1.0f, 0.0f));
    // Each quad starts with its two upper vertices, at the maximum height 2.0, followed by the two
    // lower ones at 0.5.
    EXPECT_EQ(c.vertices[0].position, glm::vec3(0.2f, 0.2f, 2.0f));
    EXPECT_EQ(c.vertices[1].position, glm::vec3(0.6f, 0.2f, 2.0f));
    EXPECT_EQ(c.vertices[2].position, glm::vec3(0.2f, 0.2f, 0.5f));
    EXPECT_EQ(c.vertices[3].position, glm::vec3(0.6f, 0.2f, 0.5f));
    EXPECT_EQ(c.vertices[0].uv, glm::vec2(1, 1));
    EXPECT_EQ(c.vertices[3].uv, glm::vec2(0, 0));
    c.checkIndices();
}

TEST(PolygonBuilder, TopFace)
{
    Collector plain(false, false);
    buildPolygonTop(kSquare, plain.builder, 3.0f);
    // The repeated closing point gets no vertex of its own, so five points give four.
    ASSERT_EQ(plain.vertices.size(), 4u);
    EXPECT_EQ(plain.builder.indices, (std::vector<uint16_t>{2, 3, 0, 0, 1, 2}));
    EXPECT_EQ(plain.vertices[2].position, glm::vec3(1.0f, 1.0f, 3.0f));
    EXPECT_EQ(plain.vertices[0].normal, glm::vec3(0.0f, 0.0f, 1.0f));
    // Without texture coordinates the callback still receives a uv, which is zero.
    EXPECT_EQ(plain.vertices[0].uv, glm::vec2(0.0f));

    Collector textured(false, true);
    buildPolygonTop(kSquare, textured.builder, 3.0f);
    ASSERT_EQ(textured.vertices.size(), 4u);
    // v runs against y: the point (0, 0) gets (0, 1) and the point (1, 1) gets (1, 0).
    EXPECT_EQ(textured.vertices[0].uv, glm::vec2(0, 1));
    EXPECT_EQ(textured.vertices[1].uv, glm::vec2(1, 1));
    EXPECT_EQ(textured.vertices[2].uv, glm::vec2(1, 0));
    EXPECT_EQ(textured.vertices[3].uv, glm::vec2(0, 0));

    // A second polygon's indices start after the first one's vertices.
    buildPolygonTop(kSquare, textured.builder, 3.0f);
    // The first six indices belong to the first polygon. The second's are the same pattern plus 4,
    // so 2, 3, 0 becomes 6, 7, 4.
    EXPECT_EQ(std::vector<uint16_t>(textured.builder.indices.begin() + 6, textured.builder.indices.end()),
              (std::vector<uint16_t>{6, 7, 4, 4, 5, 6}));
    textured.checkIndices();
}

// Empty and short rings, and polygons too large for 16-bit indices, never read or index past
// what exists.
TEST(PolygonBuilder, DegenerateAndOversizedInput)
{
    // No rings, an empty ring, a single point, a single edge, an empty outer ring before a full
    // one, and an empty ring between two short ones.
    const Polygon degenerate[] = {
        {},
        {{}},
        {{}, {{0.3f, 0.3f}}},
        {{{0.3f, 0.3f}, {0.5f, 0.5f}}},
        {{}, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0.2f}, {0.1f, 0.2f}}},
        {{{0.1f, 0.1f}, {0.2f, 0.1f}}, {}, {{0.2f, 0.2f}, {0.1f, 0.2f}}},
    };
    for (const Polygon& polygon : degenerate)
    {
        for (bool texture : {false, true})
        {
            Collector c(true, texture);
            buildPolygonWalls(polygon, c.builder, 0.0f, 1.0f);
            buildPolygonTop(polygon, c.builder, 1.0f);
            // No particular geometry is expected of such input, only that the indices and the
            // vertex count stay consistent.
            c.checkIndices();
        }
    }

    // A circle of radius 0.4 around the tile's centre, so no edge touches the border. Its 20000
    // points form 19999 edges, which would need 79996 vertices, more than the 65536 a 16-bit index
    // can name.
    LinePoints ring;
    for (int i = 0; i < 20000; ++i)
    {
        float a = i * 6.2831853f / 20000.0f;
        ring.push_back({0.5f + 0.4f * std::cos(a), 0.5f + 0.4f * std::sin(a)});
    }
    Collector big(true);
    buildPolygonWalls({ring}, big.builder, 0.0f, 1.0f);
    EXPECT_LE(big.vertices.size(), 65536u);
    // The walls stop at a whole quad, never with part of one emitted.
    EXPECT_EQ(big.vertices.size() % 4, 0u);
    big.checkIndices();
    // The top face is added to a mesh that is already nearly full, and its indices must not wrap
    // round either.
    buildPolygonTop({ring}, big.builder, 1.0f);
    big.checkIndices();
}

TEST(PolygonBuilder, EmptyCallbackRaises)
{
    // Tile edges are kept because every edge of the square lies on the border; otherwise all walls
    // would be skipped and the empty callback never called.
    PolygonBuilder builder(nullptr, true, false);
    EXPECT_THROW(buildPolygonWalls(kSquare, builder, 0.0f, 1.0f), std::bad_function_call);
}

TEST(PolygonBuilder, ExtrusionAndSmallFunctions)
{
    glm::vec2 extrude = parseExtrude(YAML::Load("true"));
    // "true" gives a pair of NaNs, which tells the height functions below to look in the feature's
    // properties.
    EXPECT_TRUE(std::isnan(extrude.x) && std::isnan(extrude.y));
    EXPECT_EQ(parseExtrude(YAML::Load("false")), glm::vec2(0, 0));
    EXPECT_EQ(parseExtrude(YAML::Load("20")), glm::vec2(0, 20));
    EXPECT_EQ(parseExtrude(YAML::Load("[5, 20]")), glm::vec2(5, 20));
    // One unreadable element discards the whole pair, including the valid 5.
    EXPECT_EQ(parseExtrude(YAML::Load("[5, x]")), glm::vec2(0, 0));
    EXPECT_EQ(parseExtrude(YAML::Load("tall")), glm::vec2(0, 0));
    EXPECT_EQ(parseExtrude(YAML::Load("{a: 1}")), glm::vec2(0, 0));
    // Must be const: yaml-cpp then returns an invalid node for a missing key, and reading that
    // node raises.
    const YAML::Node map = YAML::Load("a: 1");
    EXPECT_THROW(parseExtrude(map["b"]), YAML::InvalidNode);

    Properties properties;
    properties.items.push_back({"height", 30.0});
    // Without a "min_height" property the lower end is 0.
    EXPECT_EQ(minExtrusionHeight(extrude, properties), 0.0f);
    EXPECT_EQ(maxExtrusionHeight(extrude, properties), 30.0f);
    properties.items.push_back({"min_height", 4.0});
    EXPECT_EQ(minExtrusionHeight(extrude, properties), 4.0f);
    // Numbers given in the rule win over the properties: 2, although "height" is 30.
    EXPECT_EQ(maxExtrusionHeight(glm::vec2(1, 2), properties), 2.0f);
    // A tile's heights beyond the float range become infinities rather than an undefined cast.
    Properties huge;
    huge.items = {{"height", 1e300}, {"min_height", -1e300}};
    EXPECT_EQ(maxExtrusionHeight(extrude, huge), HUGE_VALF);
    EXPECT_EQ(minExtrusionHeight(extrude, huge), -HUGE_VALF);

    EXPECT_EQ(capFromName("square"), 2u);
    EXPECT_EQ(capFromName("round"), 6u);
    // Names are matched by case, and an unmatched one gives 0.
    EXPECT_EQ(capFromName("Round"), 0u);
    EXPECT_EQ(joinFromName("bevel"), 1u);
    EXPECT_EQ(joinFromName("round"), 5u);
    EXPECT_EQ(joinFromName("miter"), 0u);

    // 0 passes as a power of two as well.
    for (int n : {0, 1, 256})
        EXPECT_TRUE(isPowerOfTwo(n)) << n;
    for (int n : {255, 257, 3})
        EXPECT_FALSE(isPowerOfTwo(n)) << n;
    // INT32_MIN has just its top bit set, so it passes although it is negative.
    EXPECT_TRUE(isPowerOfTwo(INT32_MIN));

    EXPECT_EQ(mapValue(5.0f, 0.0f, 10.0f, 0.0f, 1.0f), 0.5f);
    // With a rising output range the result runs on past the end: 20 on 0 to 10 gives 2. With the
    // falling range below it stops at the ends, so 20 gives 0 and -5 gives 1.
    EXPECT_EQ(mapValue(20.0f, 0.0f, 10.0f, 0.0f, 1.0f), 2.0f);
    EXPECT_EQ(mapValue(20.0f, 0.0f, 10.0f, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(mapValue(-5.0f, 0.0f, 10.0f, 1.0f, 0.0f), 1.0f);
}
