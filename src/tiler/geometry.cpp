/*
 * Cuts the rings of tile-local polygons along straight lines and provides plane and normal helpers
 * for meshes. SubdivideToGrid halves a rectangle on alternating axes with the slab clipper, then
 * has ClipRingsToEdges cut each cell's pieces along the diagonal; ClipToTileEdges uses that same
 * edge clipper with the tile's sides. No state is shared between calls. Rings must arrive closed,
 * because segments are formed from neighbouring points only and a missing closing side would not
 * be cut.
 */
#include "tiler/geometry.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <utility>

namespace
{
float AxisValue(const TilePoint& p, int axis) { return axis == EClipAxis::X ? p.x : p.y; }

// The point of the segment from p to q whose coordinate on the axis is k.
TilePoint SlabCrossing(const TilePoint& p, const TilePoint& q, int axis, float k)
{
    // Callers get here only when p and q lie at different values on the axis, so the divisor is
    // not zero. Storing k itself, not a computed value, makes both halves of a split meet at
    // exactly one coordinate. The height is not interpolated: new points get 0.
    if (axis == EClipAxis::X)
        return TilePoint(k, p.y + (k - p.x) / (q.x - p.x) * (q.y - p.y), 0.0f);
    return TilePoint(p.x + (k - p.y) / (q.y - p.y) * (q.x - p.x), k, 0.0f);
}

// Takes the sign of the cross product of the edge and the vector to p. For the edge (1, 0) to (0,
// 1), the point (1, 1) gives -1 and is inside, while (0, 0) gives 1 and is outside.
bool IsInside(const DirectedEdge& edge, const TilePoint& p)
{
    const glm::vec2& a = edge.start;
    const glm::vec2& b = edge.end;
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0.0f;
}

TilePoint EdgeCrossing(const DirectedEdge& edge, const TilePoint& s, const TilePoint& e)
{
    const glm::vec2& a = edge.start;
    const glm::vec2& b = edge.end;
    // The share of the way from s to e at which the edge's line is met: cross products of -1 at s
    // and 3 at e give 1/4. The divisor is the difference of those two values, so call this only
    // when exactly one end is inside; a segment parallel to the edge would divide by zero.
    float g = ((s.x - a.x) * (b.y - a.y) - (s.y - a.y) * (b.x - a.x)) /
              ((b.x - a.x) * (e.y - s.y) - (b.y - a.y) * (e.x - s.x));
    return TilePoint(s.x + g * (e.x - s.x), s.y + g * (e.y - s.y), 0.0f);
}

// One Sutherland-Hodgman pass; an empty result means the ring is gone.
TileLine ClipRingToEdge(const TileLine& ring, const DirectedEdge& edge)
{
    TileLine out;
    for (size_t j = 0; j + 1 < ring.size(); ++j)
    {
        const TilePoint& s = ring[j];
        const TilePoint& e = ring[j + 1];
        bool sInside = IsInside(edge, s);
        bool eInside = IsInside(edge, e);
        if (sInside && eInside)
        {
            out.emplace_back(e.x, e.y, 0.0f);
        }
        else if (sInside)
        {
            out.push_back(EdgeCrossing(edge, s, e));
        }
        else if (eInside)
        {
            out.push_back(EdgeCrossing(edge, s, e));
            out.emplace_back(e.x, e.y, 0.0f);
        }
    }
    if (!out.empty() && out.front() != out.back())
        out.push_back(out.front());
    return out;
}

struct GridWorkItem
{
    TilePolygonList polygons;
    glm::vec2 minimum;
    glm::vec2 maximum;
    int level;
};
} // namespace

TilePolygonList ClipRingsToSlab(const TilePolygonList& polygons, int axis, float low, float high)
{
    TilePolygonList result;
    for (const TilePolygon& polygon : polygons)
    {
        TilePolygon outPolygon;
        for (const TileLine& ring : polygon)
        {
            if (ring.size() < 3)
                continue;
            TileLine out;
            for (size_t i = 0; i + 1 < ring.size(); ++i)
            {
                const TilePoint& p = ring[i];
                const TilePoint& q = ring[i + 1];
                float c = AxisValue(p, axis);
                float n = AxisValue(q, axis);
                // A segment can cross the whole band, so entry and exit are tested separately and
                // in travel order: with the band 0 to 1, going from -1 to 3 adds the crossing at 0
                // here and the one at 1 in the last test. Both limits count as inside, so a shape
                // lying on a split line goes to both halves.
                if (c < low)
                {
                    if (n > low)
                        out.push_back(SlabCrossing(p, q, axis, low));
                }
                else if (c <= high)
                {
                    out.push_back(p);
                }
                else if (c > high && n < high)
                {
                    out.push_back(SlabCrossing(p, q, axis, high));
                }
                if (n < low && c >= low)
                    out.push_back(SlabCrossing(p, q, axis, low));
                if (n > high && c <= high)
                    out.push_back(SlabCrossing(p, q, axis, high));
            }
            // The loop adds starting points only, so the last point needs its own test.
            float last = AxisValue(ring.back(), axis);
            if (low <= last && last <= high)
                out.push_back(ring.back());
            if (out.empty())
                continue;
            if (!SameXY(out.front(), out.back()))
                out.push_back(out.front());
            outPolygon.push_back(std::move(out));
        }
        if (!outPolygon.empty())
            result.push_back(std::move(outPolygon));
    }
    return result;
}

std::vector<TileLine> ClipRingsToEdges(const std::vector<TileLine>& rings, const std::vector<DirectedEdge>& edges)
{
    std::vector<TileLine> result;
    for (const TileLine& ring : rings)
    {
        TileLine working = ring;
        for (const DirectedEdge& edge : edges)
        {
            if (working.empty())
                break;
            working = ClipRingToEdge(working, edge);
        }
        if (!working.empty())
            result.push_back(std::move(working));
    }
    return result;
}

TilePolygonList SubdivideToGrid(const TilePolygonList& polygons, int cells, glm::vec2 minimum, glm::vec2 maximum)
{
    if (cells <= 0)
        return polygons;
    if (polygons.empty())
        return {};

    // Five cells give log2 = 2.32 and depth 3, which splits on x, y, x into 4 columns and 2 rows.
    // One cell gives depth 0 and only the diagonal cut.
    int depth = static_cast<int>(std::ceil(std::log2(static_cast<float>(cells))));

    // Bounds all four sides up front; at depth 0 or 1 the splits below would leave some of them
    // uncut.
    TilePolygonList clipped = ClipRingsToSlab(polygons, EClipAxis::X, minimum.x, maximum.x);
    clipped = ClipRingsToSlab(clipped, EClipAxis::Y, minimum.y, maximum.y);

    TilePolygonList result;
    // Last in, first out: the high half of every split is finished before its low half.
    std::vector<GridWorkItem> stack;
    stack.push_back({std::move(clipped), minimum, maximum, 0});
    while (!stack.empty())
    {
        GridWorkItem item = std::move(stack.back());
        stack.pop_back();

        if (item.level >= depth)
        {
            // The diagonal that splits a terrain cell into its two triangles.
            const glm::vec2& lo = item.minimum;
            const glm::vec2& hi = item.maximum;
            // Reversing the same diagonal swaps inside and outside, so the two lists keep opposite
            // halves of the cell.
            std::vector<DirectedEdge> bottomRight{{glm::vec2(hi.x, lo.y), glm::vec2(lo.x, hi.y)}};
            std::vector<DirectedEdge> topLeft{{glm::vec2(lo.x, hi.y), glm::vec2(hi.x, lo.y)}};
            for (const TilePolygon& polygon : item.polygons)
            {
                result.push_back(ClipRingsToEdges(polygon, bottomRight));
                result.push_back(ClipRingsToEdges(polygon, topLeft));
            }
            continue;
        }

        int axis = item.level % 2 == 0 ? EClipAxis::X : EClipAxis::Y;
        int component = axis == EClipAxis::X ? 0 : 1;
        float low = item.minimum[component];
        float high = item.maximum[component];
        float mid = 0.5f * (high + low);
        TilePolygonList lowHalf = ClipRingsToSlab(item.polygons, axis, low, mid);
        TilePolygonList highHalf = ClipRingsToSlab(item.polygons, axis, mid, high);
        // Both halves were cut at the same mid value, so neighbouring cells share their border
        // exactly. An empty half is dropped along with every cell below it.
        if (!lowHalf.empty())
        {
            GridWorkItem next{std::move(lowHalf), item.minimum, item.maximum, item.level + 1};
            next.maximum[component] = mid;
            stack.push_back(std::move(next));
        }
        if (!highHalf.empty())
        {
            GridWorkItem next{std::move(highHalf), item.minimum, item.maximum, item.level + 1};
            next.minimum[component] = mid;
            stack.push_back(std::move(next));
        }
    }
    return result;
}

std::vector<TileLine> ClipToTileEdges(const std::vector<TileLine>& rings, const TileDesc& tile)
{
    if (tile.edges == 0)
        return rings;

    // The sides run anticlockwise on the map, which puts the tile's centre inside each: for Left,
    // (0, 0) gives 0 * 1 - 2 * 1 = -2.
    std::vector<DirectedEdge> edges;
    if (tile.edges & ETileEdge::Left)
        edges.push_back({glm::vec2(-1.0f, -1.0f), glm::vec2(-1.0f, 1.0f)});
    if (tile.edges & ETileEdge::Bottom)
        edges.push_back({glm::vec2(-1.0f, 1.0f), glm::vec2(1.0f, 1.0f)});
    if (tile.edges & ETileEdge::Right)
        edges.push_back({glm::vec2(1.0f, 1.0f), glm::vec2(1.0f, -1.0f)});
    if (tile.edges & ETileEdge::Top)
        edges.push_back({glm::vec2(1.0f, -1.0f), glm::vec2(-1.0f, -1.0f)});
    return ClipRingsToEdges(rings, edges);
}

void ComputeVertexNormals(const uint32_t* indices, int64_t indexCount, const glm::vec3* positions, glm::vec3* normals,
                          int64_t normalCount)
{
    for (int64_t i = 0; i < normalCount; ++i)
        normals[i] = glm::vec3(0.0f);

    for (int64_t i = 0; i + 2 < indexCount; i += 3)
    {
        uint32_t ia = indices[i];
        uint32_t ib = indices[i + 1];
        uint32_t ic = indices[i + 2];
        if (ia >= normalCount || ib >= normalCount || ic >= normalCount)
            continue;
        const glm::vec3& a = positions[ia];
        // The cross product is twice as long as the triangle's area: a right angle with legs 2 and
        // 3 adds a vector of length 6 to each corner.
        glm::vec3 face = glm::cross(positions[ib] - a, positions[ic] - a);
        normals[ia] += face;
        normals[ib] += face;
        normals[ic] += face;
    }

    for (int64_t i = 0; i < normalCount; ++i)
    {
        // Meshes go to the path tracer: never leave a NaN or infinite normal behind.
        float length = glm::length(normals[i]);
        // This default stays for a zero sum, for a NaN one, which fails length > 0, and for one
        // whose length overflows to infinity.
        glm::vec3 n(0.0f, 1.0f, 0.0f);
        if (length > 0.0f && std::isfinite(length))
        {
            glm::vec3 scaled = normals[i] * (1.0f / length);
            if (std::isfinite(scaled.x) && std::isfinite(scaled.y) && std::isfinite(scaled.z))
                n = scaled;
        }
        normals[i] = n;
    }
}

float Cross2D(glm::vec2 a, glm::vec2 b) { return a.x * b.y - a.y * b.x; }

bool IsLeftOf(glm::vec2 a, glm::vec2 b, glm::vec2 p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0.0f;
}

glm::vec2 IntersectLines(glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec2 d)
{
    // t is measured from a towards b and may fall outside 0 to 1, since the lines have no ends.
    // They must not be parallel, as the divisor would be zero.
    float t = ((a.x - c.x) * (d.y - c.y) - (a.y - c.y) * (d.x - c.x)) /
              ((d.x - c.x) * (b.y - a.y) - (d.y - c.y) * (b.x - a.x));
    return a + t * (b - a);
}
