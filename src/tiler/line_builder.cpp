/*
 * Widens a polyline into a strip of quads, one per segment, and hands each to the wall and roof
 * builders. TilerBuildLine first filters the points through DirectedPoints, which lets SideVector
 * divide by a length without testing it, then joins neighbouring segments at shared corners, taken
 * from TilerMiterOffset where the line bends. Each quad is clipped on its own against the flagged
 * tile sides before it is built.
 */
#include "tiler/line_builder.h"

#include "core/log.h"
#include "tiler/builder_steps.h"
#include "tiler/geometry.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace
{
// The side vector of a segment, W long, to its left.
glm::vec2 SideVector(glm::vec2 d, float halfWidth)
{
    // The direction (3, 4) with a half width of 10 gives (-4, 3) / 5 * 10 = (-8, 6). A zero
    // direction would divide by zero.
    float length = std::sqrt(d.y * d.y + d.x * d.x);
    return glm::vec2(-d.y, d.x) * (1.0f / length) * halfWidth;
}

TileLine Quad(glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec2 d)
{
    // The first corner is repeated because the clipper walks from point to point and would
    // otherwise miss the last side.
    return {TilePoint(a, 0.0f), TilePoint(b, 0.0f), TilePoint(c, 0.0f), TilePoint(d, 0.0f), TilePoint(a, 0.0f)};
}

// Consecutive points that give a segment without length (equal, or too close for its length to be
// representable) have no direction to build a side from.
std::vector<glm::vec2> DirectedPoints(const TileLine& polyline)
{
    std::vector<glm::vec2> points;
    points.reserve(polyline.size());
    for (const TilePoint& point : polyline)
    {
        glm::vec2 p(point.x, point.y);
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        if (!points.empty())
        {
            glm::vec2 d = p - points.back();
            float length = std::sqrt(d.y * d.y + d.x * d.x);
            if (!(length > 0.0f) || !std::isfinite(length))
                continue;
        }
        points.push_back(p);
    }
    return points;
}
} // namespace

glm::vec2 TilerPerpendicular(glm::vec2 d)
{
    float length = std::sqrt(d.y * d.y + d.x * d.x);
    if (!(length > 0.0f))
        return glm::vec2(0.0f);
    return glm::vec2(-d.y, d.x) / length;
}

glm::vec2 TilerMiterOffset(glm::vec2 prev, glm::vec2 cur, glm::vec2 next, glm::vec2 a, glm::vec2 b)
{
    glm::vec2 c = a + b;
    float length = glm::length(c);
    // Opposite side vectors have no bisector; callers take the turning-back joint instead.
    if (!(length > 0.0f))
        return glm::vec2(0.0f);
    glm::vec2 u = c * (1.0f / length);
    float theta = atan2f(next.y - cur.y, next.x - cur.x) - atan2f(prev.y - cur.y, prev.x - cur.x);
    // Brings the angle into 0 to 2 pi so that its half has a non-negative sine; a negative one
    // would fall into the 100000 cap below.
    if (theta < 0.0f)
        theta = static_cast<float>(static_cast<double>(theta) + 6.283185307179586);
    // A straight line has a half angle of 90 degrees and k = 1; a right-angled bend has sine 0.707
    // and k = 1.414. The result counts in half widths, so the caller multiplies it by its own.
    float h = sinf(theta * 0.5f);
    float k = h < 0.00001f ? 100000.0f : 1.0f / h;
    return u * k;
}

void TilerBuildLine(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileLine& polyline,
                    const TilerHeights& heights, const TilerLayer& layer)
{
    if (context.withTerrain)
    {
        LOG_INFO("TilerBuildLine: Terrain is not supported on line yet\n");
        return;
    }
    const std::vector<glm::vec2> p = DirectedPoints(polyline);
    const size_t n = p.size();
    if (n < 2)
        return;
    // This length is laid off on each side of the centre line, so the strip is twice as wide.
    const float halfWidth =
        static_cast<float>(static_cast<double>(TilerBounded(layer.desc.builderOptions.width, kTilerMaxMetres)) *
                           context.parsedTile.tile.scale);

    std::vector<TileLine> quads;
    if (n == 2)
    {
        glm::vec2 a = SideVector(p[1] - p[0], halfWidth);
        quads.push_back(Quad(p[0] - a, p[0] + a, p[1] + a, p[1] - a));
    }
    else
    {
        glm::vec2 first = SideVector(p[1] - p[0], halfWidth);
        glm::vec2 right = p[0] - first;
        glm::vec2 left = p[0] + first;
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const glm::vec2 prev = p[i - 1];
            const glm::vec2 cur = p[i];
            const glm::vec2 next = p[i + 1];
            const glm::vec2 a1 = SideVector(cur - prev, halfWidth);
            const glm::vec2 a2 = SideVector(next - cur, halfWidth);
            glm::vec2 leftJoint;
            glm::vec2 rightJoint;
            // Nearly straight on, a1 and a2 agree and either one serves. Turning back, a2 is -a1,
            // so both joints fall on cur + a1 and the strip narrows to a point there.
            if (glm::length(a1 - a2) < 0.0001f || glm::length(a1 + a2) < 0.0001f)
            {
                leftJoint = cur + a1;
                rightJoint = cur - a2;
            }
            else
            {
                glm::vec2 m = TilerMiterOffset(prev, cur, next, a1, a2);
                leftJoint = cur + m * halfWidth;
                rightJoint = cur - m * halfWidth;
            }
            quads.push_back(Quad(right, left, leftJoint, rightJoint));
            // n points need n - 1 quads but the loop runs n - 2 times, so its last round also adds
            // the final segment, ended square.
            if (i == n - 2)
                quads.push_back(Quad(rightJoint, leftJoint, next + a2, next - a2));
            right = rightJoint;
            left = leftJoint;
        }
    }

    for (const TileLine& quad : quads)
    {
        // A quad wholly beyond a flagged side leaves no rings, and both builders are then called
        // with an empty list.
        std::vector<TileLine> rings = ClipToTileEdges({quad}, tile);
        TilerBuildWalls(mesh, context, rings, heights, layer);
        TilerBuildRoof(mesh, context, rings, heights);
    }
}
