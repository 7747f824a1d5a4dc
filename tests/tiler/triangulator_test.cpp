#include "support/capture.h"
#include "tiler/triangulator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>

namespace
{
TileLine Ring(std::initializer_list<glm::vec2> points, bool closed = true)
{
    TileLine ring;
    for (const glm::vec2& p : points)
        ring.emplace_back(p.x, p.y, 0.0f);
    if (closed && !ring.empty())
        ring.push_back(ring.front());
    return ring;
}

TileLine Reversed(TileLine ring) { return TileLine(ring.rbegin(), ring.rend()); }

double RingArea(const TileLine& ring)
{
    double sum = 0.0;
    for (size_t i = 0; i < ring.size(); ++i)
    {
        const TilePoint& a = ring[i];
        const TilePoint& b = ring[(i + 1) % ring.size()];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return std::abs(sum) * 0.5;
}

double PolygonArea(const std::vector<TileLine>& polygon)
{
    double area = RingArea(polygon[0]);
    for (size_t i = 1; i < polygon.size(); ++i)
        area -= RingArea(polygon[i]);
    return area;
}

// The winding the triangulator promises: counter-clockwise with y up. Relative to a in double, where
// the differences and products of the test's float coordinates are exact, so the sign is too.
double Winding(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

struct Summary
{
    size_t triangles = 0;
    bool indicesInRange = true;
    bool allCounterClockwise = true;
    double area = 0.0;
};

Summary Summarise(const Triangulator& t)
{
    Summary s;
    s.triangles = t.indices.size() / 3;
    EXPECT_EQ(t.indices.size() % 3, 0u);
    for (size_t i = 0; i + 2 < t.indices.size(); i += 3)
    {
        uint32_t ia = t.indices[i], ib = t.indices[i + 1], ic = t.indices[i + 2];
        if (ia >= t.vertices.size() || ib >= t.vertices.size() || ic >= t.vertices.size())
        {
            s.indicesInRange = false;
            continue;
        }
        glm::dvec2 a = t.vertices[ia], b = t.vertices[ib], c = t.vertices[ic];
        if (!(Winding(a, b, c) > 0.0))
            s.allCounterClockwise = false;
        s.area += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5;
    }
    return s;
}

// A star-shaped ring around the centre with random radii between the two given.
TileLine StarRing(std::mt19937& rng, glm::vec2 centre, float minRadius, float maxRadius, int count)
{
    std::uniform_real_distribution<float> radius(minRadius, maxRadius);
    std::uniform_real_distribution<float> jitter(0.0f, 0.8f);
    TileLine ring;
    for (int i = 0; i < count; ++i)
    {
        float angle = 6.2831853f * (static_cast<float>(i) + jitter(rng)) / static_cast<float>(count);
        float r = radius(rng);
        ring.emplace_back(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), 0.0f);
    }
    return ring;
}

struct TriangulateJob
{
    std::vector<TileLine> polygon;
    Triangulator t;
};

// Triangulates on a thread whose stack holds only a small, fixed number of frames.
void TriangulateOnSmallStack(TriangulateJob& job)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        TriangulateJob* j = static_cast<TriangulateJob*>(data);
        j->t.Triangulate(j->polygon);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Integer tile coordinates of a 4096 extent as the vector-tile decoder hands them on, in -1..1.
std::vector<TileLine> AsDecoded(std::vector<TileLine> polygon)
{
    const double scale = 1.0 / 4095.0;
    for (TileLine& ring : polygon)
    {
        for (TilePoint& p : ring)
        {
            p.x = static_cast<float>(static_cast<double>(p.x) * scale * 2.0 - 1.0);
            p.y = static_cast<float>(static_cast<double>(p.y) * scale * 2.0 - 1.0);
        }
    }
    return polygon;
}

std::vector<TileLine> Translated(std::vector<TileLine> polygon, glm::vec2 offset)
{
    for (TileLine& ring : polygon)
    {
        for (TilePoint& p : ring)
        {
            p.x += offset.x;
            p.y += offset.y;
        }
    }
    return polygon;
}

// Expects a full triangulation: every triangle counter-clockwise and their areas summing to the
// polygon's, to a relative 1e-9 (rounding of the sums only; a lost or doubled triangle is far more).
void ExpectCovers(const std::vector<TileLine>& polygon, double area, const std::string& name)
{
    Triangulator t;
    t.Triangulate(polygon);
    Summary s = Summarise(t);
    EXPECT_TRUE(s.indicesInRange) << name;
    EXPECT_TRUE(s.allCounterClockwise) << name;
    EXPECT_NEAR(s.area, area, 1e-9 * area) << name;
}

// The tile's polygon lattice: a rectangle of cells, each of which may hold a star-shaped hole.
// A hole may keep a corner at the middle of each side of its cell, where it meets the neighbouring
// hole's corner or the outer ring, at one of its vertices or inside one of its edges. Touching
// never closes a loop (that would cut the polygon's inside in two), so the polygon stays valid.
std::vector<TileLine> LatticePolygon(std::mt19937& rng)
{
    auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const int columns = uniform(1, 6);
    const int rows = uniform(1, 6);
    const int cell = 2 * uniform(8, 20);
    const int x0 = uniform(0, 4095 - columns * cell - 8) + 4;
    const int y0 = uniform(0, 4095 - rows * cell - 8) + 4;

    std::vector<int> parent(1 + columns * rows);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&parent](int i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // Touches a part with another one unless they are already joined through others.
    auto join = [&](int a, int b) {
        a = find(a);
        b = find(b);
        if (a == b)
            return false;
        parent[a] = b;
        return true;
    };

    // anchors[cell][side]: east, north, west, south.
    const int dx[4] = {1, 0, -1, 0};
    const int dy[4] = {0, 1, 0, -1};
    std::vector<bool> hasHole(columns * rows);
    std::vector<std::array<bool, 4>> anchors(columns * rows);
    for (int i = 0; i < columns * rows; ++i)
    {
        hasHole[i] = uniform(0, 9) < 7;
        for (bool& anchor : anchors[i])
            anchor = hasHole[i] && uniform(0, 1) == 1;
    }
    for (int j = 0; j < rows; ++j)
    {
        for (int i = 0; i < columns; ++i)
        {
            const int c = j * columns + i;
            for (int side = 0; side < 4; ++side)
            {
                if (!anchors[c][side])
                    continue;
                const int ni = i + dx[side];
                const int nj = j + dy[side];
                const bool border = ni < 0 || nj < 0 || ni >= columns || nj >= rows;
                if (border)
                    anchors[c][side] = join(1 + c, 0);
                else if (side < 2 && anchors[nj * columns + ni][side + 2])
                    anchors[c][side] = join(1 + c, 1 + nj * columns + ni);
            }
        }
    }

    // The outer ring, counter-clockwise: on each side, per cell, maybe a vertex at the cell's
    // corner, a tooth outwards, and a vertex at the middle of the cell's side.
    TileLine outer;
    const glm::ivec2 corners[4] = {
        {x0, y0}, {x0 + columns * cell, y0}, {x0 + columns * cell, y0 + rows * cell}, {x0, y0 + rows * cell}};
    const glm::ivec2 direction[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const glm::ivec2 outwards[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int side = 0; side < 4; ++side)
    {
        auto add = [&](int along, int out) {
            glm::ivec2 p = corners[side] + along * direction[side] + out * outwards[side];
            outer.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
        };
        add(0, 0);
        const int cells = side % 2 == 0 ? columns : rows;
        for (int k = 0; k < cells; ++k)
        {
            if (k > 0 && uniform(0, 3) == 0)
                add(k * cell, 0);
            if (uniform(0, 3) == 0)
            {
                add(k * cell + cell / 8, 0);
                add(k * cell + cell / 4, uniform(1, cell / 4));
                add(k * cell + 3 * cell / 8, 0);
            }
            if (uniform(0, 1) == 0)
                add(k * cell + cell / 2, 0);
        }
    }
    std::vector<TileLine> polygon{outer};

    for (int j = 0; j < rows; ++j)
    {
        for (int i = 0; i < columns; ++i)
        {
            const int c = j * columns + i;
            if (!hasHole[c])
                continue;
            const glm::ivec2 centre(x0 + i * cell + cell / 2, y0 + j * cell + cell / 2);
            TileLine hole;
            for (int side = 0; side < 4; ++side)
            {
                const double start = 1.5707963267948966 * side;
                if (anchors[c][side])
                    hole.emplace_back(static_cast<float>(centre.x + dx[side] * cell / 2),
                                      static_cast<float>(centre.y + dy[side] * cell / 2), 0.0f);
                // In between, one or two corners further in; a quarter of the cell or more from the
                // centre, so rounding keeps their order round it and the ring simple.
                const int between = uniform(1, 2);
                for (int k = 1; k <= between; ++k)
                {
                    const double angle = start + 1.5707963267948966 * k / (between + 1);
                    const double r = uniform(cell / 4, cell / 2 - 2);
                    hole.emplace_back(static_cast<float>(centre.x + std::lround(r * std::cos(angle))),
                                      static_cast<float>(centre.y + std::lround(r * std::sin(angle))), 0.0f);
                }
            }
            std::rotate(hole.begin(), hole.begin() + uniform(0, static_cast<int>(hole.size()) - 1), hole.end());
            if (uniform(0, 1) == 0)
                hole = Reversed(hole);
            polygon.push_back(hole);
        }
    }
    std::rotate(polygon[0].begin(), polygon[0].begin() + uniform(0, static_cast<int>(polygon[0].size()) - 1),
                polygon[0].end());
    return polygon;
}
} // namespace

TEST(Triangulator, SquareEitherOrientation)
{
    TileLine square = Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    for (const TileLine& ring : {square, Reversed(square)})
    {
        Triangulator t;
        t.Triangulate({ring});
        EXPECT_EQ(t.indices.size(), 6u);
        EXPECT_EQ(t.vertices.size(), 4u) << "the repeated closing point is dropped";
        Summary s = Summarise(t);
        EXPECT_TRUE(s.indicesInRange);
        EXPECT_TRUE(s.allCounterClockwise);
        EXPECT_NEAR(s.area, 1.0, 1e-6);
    }
}

TEST(Triangulator, DegenerateInputGivesNoTriangles)
{
    TileLine square = Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const std::vector<std::vector<TileLine>> cases = {
        {},
        {Ring({{0, 0}, {1, 1}, {2, 2}}, false)},
        {Ring({{0, 0}, {1, 0}}, false)},
        {Ring({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}})},
        {Ring({{0, 0}})},
        {TileLine(), square},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Triangulator t;
        t.Triangulate(cases[i]);
        EXPECT_TRUE(t.indices.empty()) << "case " << i;
        EXPECT_TRUE(t.vertices.empty()) << "case " << i;
    }
}

TEST(Triangulator, ReuseStartsAfresh)
{
    Triangulator t;
    t.Triangulate({Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    t.Triangulate({Ring({{0, 0}, {1, 0}, {0, 1}})});
    EXPECT_EQ(t.indices.size(), 3u);
    EXPECT_EQ(t.vertices.size(), 3u);
}

TEST(Triangulator, HashingAboveEightyPoints)
{
    // 79 or 80 distinct points plus the closing repeat: 80 points use no index, 81 do.
    for (int distinct : {79, 80})
    {
        std::mt19937 rng(7);
        TileLine ring = StarRing(rng, glm::vec2(0.0f), 0.5f, 1.0f, distinct);
        ring.push_back(ring.front());
        std::vector<TileLine> polygon{ring};
        Triangulator t;
        t.Triangulate(polygon);
        EXPECT_EQ(t.hashing, distinct == 80);
        Summary s = Summarise(t);
        EXPECT_EQ(s.triangles, static_cast<size_t>(distinct - 2));
        EXPECT_TRUE(s.indicesInRange);
        EXPECT_TRUE(s.allCounterClockwise);
        EXPECT_NEAR(s.area, PolygonArea(polygon), 1e-5);
    }
}

TEST(Triangulator, Holes)
{
    TileLine outer = Ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    struct Case
    {
        const char* name;
        std::vector<TileLine> holes;
        size_t triangles;
        size_t vertices;
        double area;
    };
    const Case cases[] = {
        // The 8 corners and the two copies the bridge makes.
        {"square hole", {Ring({{1, 1}, {3, 1}, {3, 3}, {1, 3}})}, 8, 10, 12.0},
        // Left of the outer ring, so no bridge: the outer ring alone.
        {"hole outside", {Ring({{-3, 1}, {-2, 1}, {-2, 2}, {-3, 2}})}, 2, 4, 16.0},
        {"two holes, equal leftmost x",
         {Ring({{1, 0.5f}, {2, 0.5f}, {2, 1.5f}, {1, 1.5f}}), Ring({{1, 2.5f}, {2, 2.5f}, {2, 3.5f}, {1, 3.5f}})},
         14,
         16,
         14.0},
    };
    for (const Case& c : cases)
    {
        std::vector<TileLine> polygon{outer};
        polygon.insert(polygon.end(), c.holes.begin(), c.holes.end());
        Triangulator t;
        t.Triangulate(polygon);
        Summary s = Summarise(t);
        EXPECT_EQ(s.triangles, c.triangles) << c.name;
        EXPECT_EQ(t.vertices.size(), c.vertices) << c.name;
        EXPECT_TRUE(s.indicesInRange) << c.name;
        EXPECT_TRUE(s.allCounterClockwise) << c.name;
        EXPECT_NEAR(s.area, c.area, 1e-5) << c.name;
    }
}

TEST(Triangulator, GeneratedPolygonsWithHoles)
{
    // Star-shaped outer rings with star-shaped holes on a circle inside them; sizes on both sides
    // of the hashing threshold.
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        std::mt19937 rng(seed);
        // At least 12 points keep the holes' circle inside the outer ring.
        int outerCount = 12 + static_cast<int>(rng() % 150);
        int holeCount = static_cast<int>(rng() % 6);
        std::vector<TileLine> polygon{StarRing(rng, glm::vec2(0.0f), 0.6f, 1.0f, outerCount)};
        size_t vertexCount = outerCount;
        for (int h = 0; h < holeCount; ++h)
        {
            float angle = 6.2831853f * static_cast<float>(h) / static_cast<float>(holeCount);
            int count = 3 + static_cast<int>(rng() % 20);
            TileLine hole = StarRing(rng, 0.3f * glm::vec2(std::cos(angle), std::sin(angle)), 0.04f, 0.08f, count);
            if (seed % 2 == 0)
                hole = Reversed(hole);
            polygon.push_back(hole);
            vertexCount += count;
        }
        if (seed % 3 == 0)
            polygon[0].push_back(polygon[0].front());

        Triangulator t;
        t.Triangulate(polygon);
        Summary s = Summarise(t);
        EXPECT_EQ(s.triangles, vertexCount + 2 * holeCount - 2) << "seed " << seed;
        EXPECT_TRUE(s.indicesInRange) << "seed " << seed;
        EXPECT_TRUE(s.allCounterClockwise) << "seed " << seed;
        EXPECT_NEAR(s.area, PolygonArea(polygon), 1e-5) << "seed " << seed;
    }
}

TEST(Triangulator, BowTieStillGivesTriangles)
{
    Triangulator t;
    t.Triangulate({Ring({{0, 0}, {1, 1}, {1, 0}, {0, 1}})});
    Summary s = Summarise(t);
    EXPECT_GT(s.triangles, 0u);
    EXPECT_TRUE(s.indicesInRange);
}

TEST(Triangulator, HundredThousandVertexRing)
{
    // A jagged outline like a detailed coastline: every ear test stays local.
    std::mt19937 rng(1);
    TileLine ring = StarRing(rng, glm::vec2(0.0f), 0.8f, 0.9f, 100000);
    TriangulateJob job;
    job.polygon.push_back(ring);

    TriangulateOnSmallStack(job);

    Summary s = Summarise(job.t);
    // Points that happen to be collinear in single precision are dropped, a triangle fewer each.
    EXPECT_LE(s.triangles, ring.size() - 2);
    EXPECT_GE(s.triangles, ring.size() - 12);
    EXPECT_TRUE(s.indicesInRange);
    EXPECT_TRUE(s.allCounterClockwise);
    EXPECT_NEAR(s.area, PolygonArea(job.polygon), 1e-5);
}

TEST(Triangulator, BadRingsSplitManyTimesWithoutDeepStack)
{
    // A spiky ring wound three times round: no ear is left again and again and the ring is split
    // along diagonals dozens of times, each piece nested in the one before.
    TriangulateJob job;
    TileLine ring;
    const int count = 500;
    for (int i = 0; i < count; ++i)
    {
        float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(count) * 3.0f;
        float r = i % 2 ? 1.0f : 0.5f;
        ring.emplace_back(r * std::cos(angle), r * std::sin(angle), 0.0f);
    }
    job.polygon.push_back(ring);

    TriangulateOnSmallStack(job);

    Summary s = Summarise(job.t);
    EXPECT_GT(s.triangles, 400u);
    EXPECT_TRUE(s.indicesInRange);
}

TEST(Triangulator, RandomSelfCrossingRings)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        std::vector<TileLine> polygon(1 + seed % 3);
        for (TileLine& ring : polygon)
        {
            int count = 3 + static_cast<int>(rng() % 200);
            for (int i = 0; i < count; ++i)
                ring.emplace_back(coordinate(rng), coordinate(rng), 0.0f);
        }
        Triangulator t;
        t.Triangulate(polygon);
        Summary s = Summarise(t);
        EXPECT_TRUE(s.indicesInRange) << "seed " << seed;
        for (const glm::vec2& v : t.vertices)
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
    }
}

TEST(Triangulator, NonFiniteAndHugeCoordinates)
{
    // Bad data must not reach an out-of-range integer conversion in the z-order codes.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(3);
    TileLine ring = StarRing(rng, glm::vec2(0.0f), 0.5f, 1.0f, 100);
    for (float bad : {inf, -inf, nan, 3e38f, -3e38f})
    {
        std::vector<TileLine> polygon{ring, StarRing(rng, glm::vec2(0.2f), 0.05f, 0.1f, 10)};
        polygon[0][10].x = bad;
        polygon[0][50].y = bad;
        polygon[1][3].x = bad;
        Triangulator t;
        t.Triangulate(polygon);
        EXPECT_TRUE(Summarise(t).indicesInRange);
    }
}

TEST(Triangulator, RealPolygonsKeepTheirArea)
{
    // A San Francisco building whose small roof lies far from the tile's centre, and a water
    // polygon whose hole shares a vertex with the outer ring; both in a tile of extent 4096.
    const std::vector<TileLine> building{
        Ring({{3902, 409}, {3906, 430}, {3900, 431}, {3904, 454}, {3868, 460}, {3864, 455}, {3816, 469}, {3805, 426}}),
        Ring({{3858, 432}, {3849, 434}, {3851, 443}, {3860, 442}})};
    const std::vector<TileLine> water{Ring({{1751, 1249},
                                            {1784, 1256},
                                            {1782, 1278},
                                            {1814, 1324},
                                            {1805, 1338},
                                            {1791, 1384},
                                            {1771, 1355},
                                            {1733, 1245}}),
                                      Ring({{1751, 1249}, {1757, 1289}, {1773, 1333}})};
    struct Case
    {
        const char* name;
        const std::vector<TileLine>& polygon;
        double area;
    };
    for (const Case& c : {Case{"building", building, 3929.5}, Case{"water", water, 4758.5}})
    {
        ASSERT_DOUBLE_EQ(PolygonArea(c.polygon), c.area) << c.name;
        // In tile units, and as the decoder gives them, where the area is the same up to the
        // rounding of the coordinates to floats.
        ExpectCovers(c.polygon, c.area, c.name);
        std::vector<TileLine> decoded = AsDecoded(c.polygon);
        const double tileUnits = (4095.0 / 2.0) * (4095.0 / 2.0);
        EXPECT_NEAR(PolygonArea(decoded) * tileUnits, c.area, 1e-3) << c.name;
        ExpectCovers(decoded, PolygonArea(decoded), std::string(c.name) + ", decoded");
    }
}

TEST(Triangulator, TouchingHoles)
{
    const TileLine square = Ring({{0, 0}, {12, 0}, {12, 12}, {0, 12}});
    struct Case
    {
        const char* name;
        std::vector<TileLine> polygon;
    };
    const Case cases[] = {
        {"shared vertex, the hole's leftmost", {square, Ring({{0, 0}, {4, 2}, {2, 4}})}},
        {"shared vertex, not the hole's leftmost", {square, Ring({{8, 10}, {12, 12}, {10, 8}})}},
        {"vertex on an edge, the hole's leftmost", {square, Ring({{0, 5}, {4, 3}, {4, 7}})}},
        {"vertex on an edge, not the hole's leftmost", {square, Ring({{8, 4}, {12, 6}, {8, 8}})}},
        {"vertex on a slanted edge", {Ring({{0, 0}, {12, 0}, {0, 12}}), Ring({{2, 3}, {3, 2}, {6, 6}})}},
        {"hole along an edge of the outer ring", {square, Ring({{0, 4}, {4, 4}, {4, 8}, {0, 8}})}},
        {"two holes at a vertex", {square, Ring({{2, 2}, {6, 2}, {6, 6}}), Ring({{6, 6}, {10, 6}, {10, 10}})}},
        {"two holes, a vertex on the other's edge",
         {square, Ring({{2, 2}, {6, 2}, {6, 10}}), Ring({{6, 6}, {10, 4}, {10, 8}})}},
        {"two holes sharing an edge",
         {square, Ring({{2, 2}, {6, 2}, {6, 8}, {2, 8}}), Ring({{6, 2}, {10, 2}, {10, 8}, {6, 8}})}},
        {"three holes at one point",
         {square, Ring({{6, 6}, {2, 4}, {2, 8}}), Ring({{6, 6}, {10, 8}, {10, 4}}), Ring({{6, 6}, {4, 10}, {8, 10}})}},
        {"a hole at the outer ring's vertex and another hole",
         {square, Ring({{0, 0}, {4, 1}, {1, 4}}), Ring({{4, 1}, {8, 2}, {6, 6}})}},
    };
    for (const Case& c : cases)
    {
        const double area = PolygonArea(c.polygon);
        // In small tile units, far out in the tile, and as the decoder gives that, clockwise
        // holes or not.
        for (const std::vector<TileLine>& polygon : {c.polygon, Translated(c.polygon, glm::vec2(3900.0f, 400.0f))})
        {
            ExpectCovers(polygon, area, c.name);
            std::vector<TileLine> reversed = polygon;
            for (size_t i = 1; i < reversed.size(); ++i)
                reversed[i] = Reversed(reversed[i]);
            ExpectCovers(reversed, area, std::string(c.name) + ", holes reversed");
        }
        std::vector<TileLine> decoded = AsDecoded(Translated(c.polygon, glm::vec2(3900.0f, 400.0f)));
        ExpectCovers(decoded, PolygonArea(decoded), std::string(c.name) + ", decoded");
    }
}

TEST(Triangulator, RandomLatticePolygonsKeepTheirArea)
{
    // Valid polygons on the tile's grid, holes touching each other and the outer ring, small cells
    // anywhere in the tile, fed as the decoder gives them. The area of the rings as given is the
    // answer; on the grid it is exact.
    for (uint32_t seed = 1; seed <= 1000; ++seed)
    {
        std::mt19937 rng(seed);
        std::vector<TileLine> polygon = LatticePolygon(rng);
        const double gridArea = PolygonArea(polygon);
        ASSERT_EQ(gridArea, std::floor(gridArea * 2.0) / 2.0) << "seed " << seed;
        std::vector<TileLine> decoded = AsDecoded(polygon);
        ExpectCovers(decoded, PolygonArea(decoded), "seed " + std::to_string(seed));
    }
}

TEST(Triangulator, NonFinitePointsAreLeftOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<TileLine> building{
        Ring({{3902, 409}, {3906, 430}, {3900, 431}, {3904, 454}, {3868, 460}, {3864, 455}, {3816, 469}, {3805, 426}}),
        Ring({{3858, 432}, {3849, 434}, {3851, 443}, {3860, 442}})};
    const double area = PolygonArea(building);
    for (float bad : {nan, inf, -inf})
    {
        for (size_t ring : {0, 1})
        {
            for (size_t at : {0, 2})
            {
                for (bool inX : {true, false})
                {
                    // A bad point added to a ring: the ring without it is what remains.
                    std::vector<TileLine> polygon = building;
                    TilePoint point(3850.0f, 440.0f, 0.0f);
                    (inX ? point.x : point.y) = bad;
                    polygon[ring].insert(polygon[ring].begin() + at, point);
                    Triangulator t;
                    t.Triangulate(polygon);
                    Summary s = Summarise(t);
                    const std::string name = "ring " + std::to_string(ring) + " at " + std::to_string(at) + " value " +
                                             std::to_string(bad) + (inX ? " in x" : " in y");
                    EXPECT_EQ(s.triangles, 12u) << name;
                    EXPECT_TRUE(s.allCounterClockwise) << name;
                    EXPECT_NEAR(s.area, area, 1e-9 * area) << name;
                    for (const glm::vec2& v : t.vertices)
                        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << name;
                }
            }
        }
    }
}

TEST(Triangulator, HostileRingIsSkippedWithinItsBound)
{
    // 32,000 random points of a tile in one ring, crossing itself everywhere: without a bound its
    // fallback passes take seconds. The polygon is skipped instead, with a warning.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coordinate(0, 4095);
    std::vector<TileLine> polygon(1);
    for (int i = 0; i < 32000; ++i)
        polygon[0].emplace_back(static_cast<float>(coordinate(rng)), static_cast<float>(coordinate(rng)), 0.0f);
    polygon = AsDecoded(polygon);

    LogCapture log;
    Triangulator t;
    t.Triangulate(polygon);
    EXPECT_TRUE(t.indices.empty());
    EXPECT_TRUE(t.vertices.empty());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Warning));
    EXPECT_EQ(log.entries[0].text,
              "Triangulator: polygon of 32000 points skipped, it needs more than 64000000 steps\n");

    // The same triangulator goes on with the next polygon as usual.
    t.Triangulate({Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    EXPECT_EQ(t.indices.size(), 6u);
    EXPECT_EQ(log.entries.size(), 1u);
}
