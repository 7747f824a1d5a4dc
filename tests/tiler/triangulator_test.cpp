#include "tiler/triangulator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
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

// The winding test the triangulator promises: counter-clockwise with y up.
float Winding(glm::vec2 a, glm::vec2 b, glm::vec2 c)
{
    return (a.x * b.y - b.x * a.y) - (a.x * c.y - c.x * a.y) - (c.x * b.y - b.x * c.y);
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
        if (!(Winding(t.vertices[ia], t.vertices[ib], t.vertices[ic]) > 0.0f))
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
