/*
 * Finds the integer cells a triangle overlaps by pairing its tallest edge with each of the other
 * two and filling the columns between them, row by row. scanTriangle rejects non-finite corners
 * and picks the edges; scanSpan does the filling. A row that holds the middle corner belongs to
 * both spans, so visit can receive the same cell twice.
 */
#include "map/engine/rasterize.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace MapEngine
{
namespace Rasterize
{

namespace
{
struct Edge
{
    double x0, y0, x1, y1, dx, dy;

    Edge(glm::dvec2 a, glm::dvec2 b)
    {
        // Keeps y0 <= y1, so dy is never negative; the clamps in scanSpan need that.
        if (a.y > b.y)
            std::swap(a, b);
        x0 = a.x;
        y0 = a.y;
        x1 = b.x;
        y1 = b.y;
        dx = x1 - x0;
        dy = y1 - y0;
    }

    double xAt(double y) const { return dy == 0.0 ? x0 : x0 + dx * (y - y0) / dy; }
};

// Cell numbers from doubles, clamped into int so that no conversion is undefined.
int toCell(double value)
{
    constexpr double limit = static_cast<double>(INT_MAX / 2);
    return static_cast<int>(std::clamp(value, -limit, limit));
}

void scanSpan(const Edge& longEdge, const Edge& shortEdge, int minRow, int maxRow,
              const std::function<void(int, int)>& visit)
{
    const int first = std::max(minRow, toCell(std::floor(shortEdge.y0)));
    const int end = std::min(maxRow, toCell(std::ceil(shortEdge.y1)));

    // k is how far the long edge moves in x over the short edge's height. It gives the long edge's
    // x level with the short edge's free end, which decides the sides: long (0,0)-(4,4) and short
    // (0,0)-(0,2) give k = 2, and 2 >= 0 puts the long edge on the right.
    const double k = (shortEdge.dy / longEdge.dy) * longEdge.dx;
    bool longIsRight;
    if (longEdge.x0 == shortEdge.x0 && longEdge.y0 == shortEdge.y0)
        longIsRight = longEdge.x0 + k >= shortEdge.x1;
    else
        longIsRight = longEdge.x1 - k >= shortEdge.x0;
    const Edge& right = longIsRight ? longEdge : shortEdge;
    const Edge& left = longIsRight ? shortEdge : longEdge;

    for (int i = first; i < end; ++i)
    {
        // Each boundary where its edge reaches farthest outward within the row.
        double yRight = right.y0 + std::clamp(i + (right.dx > 0.0 ? 1.0 : 0.0) - right.y0, 0.0, right.dy);
        double yLeft = left.y0 + std::clamp(i + (left.dx < 0.0 ? 1.0 : 0.0) - left.y0, 0.0, left.dy);
        int columnEnd = toCell(std::ceil(right.xAt(yRight)));
        int column = toCell(std::floor(left.xAt(yLeft)));
        for (; column < columnEnd; ++column)
            visit(column, i);
    }
}
} // namespace

void scanTriangle(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c, int minRow, int maxRow,
                  const std::function<void(int, int)>& visit)
{
    for (const glm::dvec2& p : {a, b, c})
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;

    Edge edges[3] = {Edge(a, b), Edge(b, c), Edge(c, a)};
    int longest = 0;
    for (int i = 1; i < 3; ++i)
        if (edges[i].dy > edges[longest].dy)
            longest = i;
    const Edge& longEdge = edges[longest];
    // Horizontal edges are skipped, so a flat triangle visits nothing and longEdge.dy is above
    // zero when scanSpan divides by it.
    for (int i = 0; i < 3; ++i)
        if (i != longest && edges[i].dy > 0.0)
            scanSpan(longEdge, edges[i], minRow, maxRow, visit);
}

} // namespace Rasterize
} // namespace MapEngine
