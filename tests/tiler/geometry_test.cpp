/*
 * Checks ring clipping, grid subdivision, vertex normals and the small 2D helpers. Much of it
 * rests on area: the pieces cut from a shape must add up to the shape, which shows gaps and
 * overlaps without listing every point. SignedArea does that sum and relies on closed rings and on
 * holes wound against their outer ring, so Ring, Square and StarWithHole build them that way.
 * Where the order of points or pieces matters to callers, the tests spell it out.
 */
#include "tiler/geometry.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Repeats the first point at the end, so callers list each corner once. The list must not be
// empty, as front() needs a point.
TileLine Ring(std::initializer_list<glm::vec2> points)
{
    TileLine ring;
    for (const glm::vec2& p : points)
        ring.emplace_back(p.x, p.y, 0.0f);
    ring.push_back(ring.front());
    return ring;
}

TileLine Square(float x0, float y0, float x1, float y1) { return Ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// Sums the cross products of neighbouring points. It never joins the last point to the first, so
// an open ring gives a wrong area. Counter-clockwise with y up is positive: each side of
// Square(-1, -1, 1, 1) adds 2, and 8 * 0.5 = 4. An empty ring gives 0.
double SignedArea(const TileLine& ring)
{
    double sum = 0.0;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum += static_cast<double>(ring[i].x) * ring[i + 1].y - static_cast<double>(ring[i + 1].x) * ring[i].y;
    return sum * 0.5;
}

// Holes need no special case: wound the other way, they count as negative and take their area off.
double SignedArea(const TilePolygonList& polygons)
{
    double area = 0.0;
    for (const TilePolygon& polygon : polygons)
        for (const TileLine& ring : polygon)
            area += SignedArea(ring);
    return area;
}

// Counter-clockwise (y up) star-shaped outer ring with a clockwise hole, crossing x = 0.
TilePolygon StarWithHole(uint32_t seed, glm::vec2 centre, float radius)
{
    // A fixed seed gives the same star on each run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    TileLine outer;
    TileLine hole;
    for (int i = 0; i < 40; ++i)
    {
        // The random part is at most 0.8 of a step, so the angles keep rising from point to point
        // and the outline cannot cross itself.
        float angle = 6.2831853f * (static_cast<float>(i) + 0.8f * unit(rng)) / 40.0f;
        float r = radius * (0.6f + 0.4f * unit(rng));
        outer.emplace_back(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), 0.0f);
        // The negated angle makes the hole run clockwise. Its points lie at most 0.3 of the radius
        // out and those of the outer ring at least 0.6, so the two never meet.
        hole.emplace_back(centre.x + 0.3f * r * std::cos(-angle), centre.y + 0.3f * r * std::sin(-angle), 0.0f);
    }
    outer.push_back(outer.front());
    hole.push_back(hole.front());
    return {outer, hole};
}

void ExpectRing(const TileLine& actual, std::initializer_list<glm::vec2> expected)
{
    // A wrong size ends only this helper, before anything is indexed; the calling test goes on.
    // The expected list has to include the closing point and begin at the same corner as the
    // result.
    ASSERT_EQ(actual.size(), expected.size());
    size_t i = 0;
    for (const glm::vec2& p : expected)
    {
        EXPECT_FLOAT_EQ(actual[i].x, p.x) << "point " << i;
        EXPECT_FLOAT_EQ(actual[i].y, p.y) << "point " << i;
        ++i;
    }
}

TileDesc TileWithEdges(uint16_t edges)
{
    TileDesc tile;
    // Init resets the edge flags, so they are set after it.
    tile.Init(1, 1, 2);
    tile.edges = edges;
    return tile;
}
} // namespace

TEST(ClipRingsToSlab, CutsToTheBand)
{
    TilePolygonList square{{Square(-1, -1, 1, 1)}};

    TilePolygonList byX = ClipRingsToSlab(square, EClipAxis::X, 0.0f, 1.0f);
    ASSERT_EQ(byX.size(), 1u);
    ASSERT_EQ(byX[0].size(), 1u);
    // The square's first corner lies outside the band, so the ring begins at the first crossing,
    // (0, -1), and is closed there again.
    ExpectRing(byX[0][0], {{0, -1}, {1, -1}, {1, 1}, {0, 1}, {0, -1}});

    TilePolygonList byY = ClipRingsToSlab(square, EClipAxis::Y, -0.5f, 0.5f);
    ASSERT_EQ(byY.size(), 1u);
    ExpectRing(byY[0][0], {{1, -0.5f}, {1, 0.5f}, {-1, 0.5f}, {-1, -0.5f}, {1, -0.5f}});
}

TEST(ClipRingsToSlab, DropsShortRingsAndPolygonsOutside)
{
    // Two points enclose nothing, so the ring goes although it lies within the band, and its
    // polygon goes with it once no ring is left.
    TileLine twoPoints{{0.5f, 0.5f, 0.0f}, {0.6f, 0.5f, 0.0f}};
    TilePolygonList input{
        {twoPoints},
        {Square(2, 2, 3, 3)},
        // The outer ring lies outside the band, its hole inside: the hole leads the result.
        {Square(-1, -1, -0.5f, 1), Square(0.2f, 0.2f, 0.4f, 0.4f)},
    };
    TilePolygonList result = ClipRingsToSlab(input, EClipAxis::X, 0.0f, 1.0f);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].size(), 1u);
    // The remaining ring is the hole, 0.2 by 0.2, which gives 0.04.
    EXPECT_NEAR(SignedArea(result[0][0]), 0.04, 1e-6);
}

TEST(ClipRingsToSlab, BandsConserveArea)
{
    TilePolygonList star{StarWithHole(5, glm::vec2(0.1f, -0.2f), 0.7f)};
    const double whole = SignedArea(star);
    for (int axis : {EClipAxis::X, EClipAxis::Y})
    {
        double sum = 0.0;
        // Steps of 0.25 are exact in a float, so each of the eight bands starts precisely where
        // the last ended. The star fits between -1 and 1 on both axes, so nothing is lost outside
        // them.
        for (float low = -1.0f; low < 1.0f; low += 0.25f)
            sum += SignedArea(ClipRingsToSlab(star, axis, low, low + 0.25f));
        EXPECT_NEAR(sum, whole, 1e-5) << "axis " << axis;
    }
}

TEST(ClipRingsToEdges, CutsToTheInside)
{
    // The edge cuts as an endless line: it runs only from y = -1 to 1, yet the result is trimmed
    // at x = -1 over its full height from -2 to 2.
    std::vector<DirectedEdge> left{{glm::vec2(-1, -1), glm::vec2(-1, 1)}};
    std::vector<TileLine> result = ClipRingsToEdges({Square(-2, -2, 2, 2)}, left);
    ASSERT_EQ(result.size(), 1u);
    ExpectRing(result[0], {{-1, -2}, {2, -2}, {2, 2}, {-1, 2}, {-1, -2}});

    // Wholly outside: the ring is gone.
    EXPECT_TRUE(ClipRingsToEdges({Square(-3, -1, -2, 1)}, left).empty());
}

TEST(ClipRingsToEdges, WithoutEdgesKeepsNonEmptyRings)
{
    // With no edge to cut by, a ring comes back as it went in, still open and with its z values.
    // Rings that were really clipped come back closed and with z at 0, as the next test checks.
    TileLine open{{0.1f, 0.2f, 3.0f}, {0.5f, 0.2f, 4.0f}, {0.3f, 0.7f, 5.0f}};
    std::vector<TileLine> result = ClipRingsToEdges({open, TileLine()}, {});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], open);
}

TEST(ClipRingsToEdges, OppositeHalvesConserveArea)
{
    TilePolygon star = StarWithHole(9, glm::vec2(0.0f), 0.9f);
    const double whole = SignedArea(TilePolygonList{star});
    DirectedEdge edge{glm::vec2(-0.7f, 0.9f), glm::vec2(0.5f, -0.8f)};
    // Swapping the ends swaps the inside, so the two results share only the cut line, which has no
    // area.
    DirectedEdge reverse{edge.end, edge.start};
    double sum = SignedArea(TilePolygonList{ClipRingsToEdges(star, {edge})}) +
                 SignedArea(TilePolygonList{ClipRingsToEdges(star, {reverse})});
    EXPECT_NEAR(sum, whole, 1e-5);
    for (const TileLine& ring : ClipRingsToEdges(star, {edge}))
    {
        EXPECT_EQ(ring.front(), ring.back()) << "clipped rings are closed";
        for (const TilePoint& p : ring)
            EXPECT_EQ(p.z, 0.0f);
    }
}

TEST(ClipToTileEdges, CutsOnlyFlaggedSides)
{
    TileLine wide = Square(-2, -2, 2, 2);

    // Without flags the ring is returned untouched, even where it reaches beyond the tile.
    std::vector<TileLine> none = ClipToTileEdges({wide}, TileWithEdges(0));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], wide);

    std::vector<TileLine> left = ClipToTileEdges({wide}, TileWithEdges(ETileEdge::Left));
    ASSERT_EQ(left.size(), 1u);
    // Only x = -1 cuts: 3 wide, from -1 to 2, and still 4 high.
    EXPECT_NEAR(SignedArea(left[0]), 3.0 * 4.0, 1e-5);
    float maxX = -10.0f;
    for (const TilePoint& p : left[0])
        maxX = std::max(maxX, p.x);
    EXPECT_EQ(maxX, 2.0f) << "the unflagged right side is not cut";

    // 15 sets the flags of all four sides, leaving the tile's own square from -1 to 1 with area 4.
    std::vector<TileLine> all = ClipToTileEdges({wide}, TileWithEdges(15));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NEAR(SignedArea(all[0]), 4.0, 1e-6);
    for (const TilePoint& p : all[0])
    {
        // No tolerance here: a cut point must not lie even slightly beyond the side.
        EXPECT_LE(std::abs(p.x), 1.0f);
        EXPECT_LE(std::abs(p.y), 1.0f);
    }
}

TEST(SubdivideToGrid, TrivialInputs)
{
    TilePolygonList square{{Square(-1, -1, 1, 1)}};
    // Zero cells means no subdivision, and the input comes back as it was.
    EXPECT_EQ(SubdivideToGrid(square, 0, glm::vec2(-1), glm::vec2(1)), square);
    EXPECT_TRUE(SubdivideToGrid({}, 4, glm::vec2(-1), glm::vec2(1)).empty());

    // One cell: the two halves of its diagonal from (-1, 1) to (1, -1).
    TilePolygonList halves = SubdivideToGrid(square, 1, glm::vec2(-1), glm::vec2(1));
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_NEAR(std::abs(SignedArea(TilePolygonList{halves[0]})), 2.0, 1e-6);
    EXPECT_NEAR(std::abs(SignedArea(TilePolygonList{halves[1]})), 2.0, 1e-6);
}

TEST(SubdivideToGrid, PieceOrder)
{
    // Quarters from the largest column and row backwards; in each, the half with the corner
    // (max x, max y) first.
    TilePolygonList pieces = SubdivideToGrid({{Square(-1, -1, 1, 1)}}, 4, glm::vec2(-1), glm::vec2(1));
    ASSERT_EQ(pieces.size(), 8u);
    // The lower corners of the four unit quarters in the order expected. Each quarter yields two
    // pieces, so piece i belongs to quarter i / 2.
    const glm::vec2 quarters[] = {{0, 0}, {0, -1}, {-1, 0}, {-1, -1}};
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        ASSERT_EQ(pieces[i].size(), 1u) << "piece " << i;
        const TileLine& ring = pieces[i][0];
        // Three corners and the closing point.
        EXPECT_EQ(ring.size(), 4u) << "a closed triangle";
        glm::vec2 centroid(0.0f);
        for (size_t k = 0; k + 1 < ring.size(); ++k)
            centroid += glm::vec2(ring[k].x, ring[k].y) / 3.0f;
        // Measured from the quarter's own corner, the diagonal is the line x + y = 1. The half
        // with the corner (1, 1) has its centroid at (2/3, 2/3), sum 4/3; the other has (1/3,
        // 1/3), sum 2/3. The sum therefore tells which half comes first.
        glm::vec2 local = centroid - quarters[i / 2];
        EXPECT_TRUE(local.x > 0.0f && local.x < 1.0f && local.y > 0.0f && local.y < 1.0f) << "piece " << i;
        bool bottomRight = local.x + local.y > 1.0f;
        EXPECT_EQ(bottomRight, i % 2 == 0) << "piece " << i;
        EXPECT_NEAR(std::abs(SignedArea(ring)), 0.5, 1e-6);
    }
}

TEST(SubdivideToGrid, PieceCounts)
{
    // Columns 2^ceil(d/2), rows 2^floor(d/2) for d = ceil(log2(cells)); two pieces per cell.
    struct Case
    {
        int cells;
        size_t pieces;
    };
    // For 6 cells d is 3, which gives 4 columns and 2 rows: 8 cells rather than 6, and 16 pieces.
    const Case cases[] = {{2, 4}, {6, 16}, {16, 32}, {65536, 131072}};
    for (const Case& c : cases)
    {
        TilePolygonList pieces = SubdivideToGrid({{Square(-1, -1, 1, 1)}}, c.cells, glm::vec2(-1), glm::vec2(1));
        EXPECT_EQ(pieces.size(), c.pieces) << c.cells << " cells";
        EXPECT_NEAR(SignedArea(pieces), 4.0, 1e-4) << c.cells << " cells";
    }

    // Only the cells a small polygon touches are visited: a square inside one cell of a 256 x 256
    // grid gives that cell's two halves.
    float cell = 2.0f / 256.0f;
    // Kept a tenth of a cell away from the grid lines so that rounding cannot bring in a
    // neighbour. It still crosses the cell's diagonal, so both halves get a piece.
    TilePolygonList small{{Square(0.1f * cell, 0.1f * cell, 0.9f * cell, 0.9f * cell)}};
    EXPECT_EQ(SubdivideToGrid(small, 65536, glm::vec2(-1), glm::vec2(1)).size(), 2u);
}

TEST(SubdivideToGrid, ConservesAreaOfTheClippedPolygon)
{
    // Part of the star lies outside the rectangle; the pieces cover exactly what lies inside.
    TilePolygonList star{StarWithHole(3, glm::vec2(0.6f, 0.3f), 0.8f)};
    // The reference is made by cutting with a band on each axis in turn, so this test also depends
    // on ClipRingsToSlab.
    TilePolygonList inside = ClipRingsToSlab(ClipRingsToSlab(star, EClipAxis::X, -1, 1), EClipAxis::Y, -1, 1);
    // If the star lay wholly inside, the comparison below would say nothing about cutting at the
    // rectangle.
    ASSERT_LT(SignedArea(inside), SignedArea(star) - 0.01) << "the fixture must cross the rectangle";

    TilePolygonList pieces = SubdivideToGrid(star, 1024, glm::vec2(-1), glm::vec2(1));
    EXPECT_NEAR(SignedArea(pieces), SignedArea(inside), 1e-5);

    // A diamond half outside the rectangle: the half inside has area 1.
    TilePolygonList diamond{{Ring({{0, 0}, {1, -1}, {2, 0}, {1, 1}})}};
    // The whole diamond has area 2 and is symmetrical about x = 1, the rectangle's right side.
    EXPECT_NEAR(std::abs(SignedArea(SubdivideToGrid(diamond, 64, glm::vec2(-1), glm::vec2(1)))), 1.0, 1e-5);
}

TEST(ComputeVertexNormals, SummedAndNormalised)
{
    // A counter-clockwise triangle of the x-y plane, a vertex used by nothing, and a degenerate
    // triangle: the last two get the up axis instead of a NaN.
    const glm::vec3 positions[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 5}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    // The last triangle names vertex 99 of only 7. It must be left out as a whole: vertices 0 and
    // 1 keep the normal the first triangle gave them.
    const uint32_t indices[] = {0, 1, 2, 4, 5, 6, 0, 1, 99};
    glm::vec3 normals[7];
    ComputeVertexNormals(indices, 9, positions, normals, 7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(normals[i], glm::vec3(0, 0, 1)) << "vertex " << i;
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(normals[i], glm::vec3(0, 1, 0)) << "vertex " << i;
}

TEST(ComputeVertexNormals, LargerTrianglesWeighMore)
{
    // Vertex 0 is shared by a large triangle facing +z and a small one facing +x.
    const glm::vec3 positions[] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint32_t indices[] = {0, 1, 2, 0, 3, 4};
    glm::vec3 normals[5];
    ComputeVertexNormals(indices, 6, positions, normals, 5);
    // The normals are added before they are scaled to length 1, so each weighs as twice its
    // triangle's area. The large triangle gives (0, 0, 16), the small one (1, 0, 0), and the sum
    // is (1, 0, 16).
    glm::vec3 expected = glm::normalize(glm::vec3(1, 0, 16));
    EXPECT_NEAR(normals[0].x, expected.x, 1e-6);
    EXPECT_NEAR(normals[0].z, expected.z, 1e-6);
}

TEST(Geometry2D, CrossInsideAndIntersection)
{
    EXPECT_EQ(Cross2D(glm::vec2(1, 0), glm::vec2(0, 1)), 1.0f);
    // Inside is the left-hand side on a north-up map, y pointing south; the line itself is outside.
    EXPECT_TRUE(IsLeftOf(glm::vec2(-1, -1), glm::vec2(-1, 1), glm::vec2(0, 0)));
    // The test is strict, so a point on the line is outside whichever way the edge runs.
    EXPECT_FALSE(IsLeftOf(glm::vec2(-1, -1), glm::vec2(-1, 1), glm::vec2(-1, 0)));
    EXPECT_FALSE(IsLeftOf(glm::vec2(-1, -1), glm::vec2(-1, 1), glm::vec2(-2, 0)));
    // Each line is given by two of its points; these are the diagonals of a square of side 2,
    // which meet in its middle.
    glm::vec2 crossing = IntersectLines(glm::vec2(0, 0), glm::vec2(2, 2), glm::vec2(0, 2), glm::vec2(2, 0));
    EXPECT_FLOAT_EQ(crossing.x, 1.0f);
    EXPECT_FLOAT_EQ(crossing.y, 1.0f);
}
