#include "tiler/triangulator.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The triangulator in stages, in the order of this file:
//   1. Exact predicates: the orientation signs, exact where double rounding could decide them.
//   2. The driver and the node list: Triangulate, the work budget, nodes and triangles.
//   3. Rings: each ring linked into a cyclic list (LinkRing), repeated and collinear points gone.
//   4. Holes: each hole bridged into the outer ring (BridgeHoles, FindBridgeVertex and its tests).
//   5. Ears: clipping (ClipEars, IsEar and the tests of a point against an ear), spikes cut.
//   6. The z-order list that speeds the ear test up on large rings.
//   7. Rescue passes for rings that do not clip: crossings cured, the ring split at a diagonal.
//   8. Compaction of the vertices the triangles use.

// ---- 1. Exact predicates ------------------------------------------------------------------

namespace
{
constexpr size_t kHashingThreshold = 80;

template <typename T>
int Sign(T v)
{
    return (v > T(0)) - (v < T(0));
}

constexpr double kEpsilon = 1.0 / 9007199254740992.0; // 2^-53, half an ulp of 1
// Bound on the rounding error of the two-product determinant in double, relative to the sum of
// the products' magnitudes.
constexpr double kOrientBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;

// Sign of the exact sum of the given doubles. The partial sums are kept as a list of
// non-overlapping parts in increasing magnitude (each addition split into its rounded result and
// its exact error), so the largest part carries the sign of the whole.
int ExactSumSign(const double* terms, int count)
{
    double parts[32];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        double q = terms[i];
        int kept = 0;
        for (int j = 0; j < n; ++j)
        {
            const double sum = q + parts[j];
            const double bv = sum - q;
            const double av = sum - bv;
            const double error = (q - av) + (parts[j] - bv);
            if (error != 0.0)
                parts[kept++] = error;
            q = sum;
        }
        if (q != 0.0)
            parts[kept++] = q;
        n = kept;
    }
    return n == 0 ? 0 : Sign(parts[n - 1]);
}

[[gnu::noinline]] int OrientExact(glm::vec2 p, glm::vec2 q, glm::vec2 r)
{
    const double px = p.x, py = p.y, qx = q.x, qy = q.y, rx = r.x, ry = r.y;
    const double terms[6] = {qx * ry, -qx * py, -px * ry, -qy * rx, qy * px, py * rx};
    return ExactSumSign(terms, 6);
}

// Sign of the cross product (q - p) x (r - p): positive when p, q, r turn counter-clockwise with y
// up. Evaluated relative to p in double, which settles all but near-collinear cases; those are
// settled exactly from the six float products, each exact in double.
inline int Orient(glm::vec2 p, glm::vec2 q, glm::vec2 r)
{
    const double left = (static_cast<double>(q.x) - p.x) * (static_cast<double>(r.y) - p.y);
    const double right = (static_cast<double>(q.y) - p.y) * (static_cast<double>(r.x) - p.x);
    const double det = left - right;
    const double bound = kOrientBound * (std::abs(left) + std::abs(right));
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    if (left == 0.0 && right == 0.0)
        return 0;
    return OrientExact(p, q, r);
}

// Sign of the cross product (q - p) x (m - p), m the midpoint of a and b; exact like Orient.
int OrientToMidpoint(glm::vec2 p, glm::vec2 q, glm::vec2 a, glm::vec2 b)
{
    const double ex = static_cast<double>(q.x) - p.x;
    const double ey = static_cast<double>(q.y) - p.y;
    const double ax = static_cast<double>(a.x) - p.x;
    const double ay = static_cast<double>(a.y) - p.y;
    const double bx = static_cast<double>(b.x) - p.x;
    const double by = static_cast<double>(b.y) - p.y;
    // Twice the midpoint, relative to p; the sums may cancel, so the bound uses their parts.
    const double det = ex * (ay + by) - ey * (ax + bx);
    const double magnitude =
        std::abs(ex) * (std::abs(ay) + std::abs(by)) + std::abs(ey) * (std::abs(ax) + std::abs(bx));
    const double bound = 8.0 * kEpsilon * magnitude;
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    const double px = p.x, py = p.y, qx = q.x, qy = q.y;
    const double terms[10] = {qx * a.y,  qx * b.y,  -2.0 * qx * py, -px * a.y, -px * b.y,
                              -qy * a.x, -qy * b.x, 2.0 * qy * px,  py * a.x,  py * b.x};
    return ExactSumSign(terms, 10);
}

// Whether v lies above the midpoint height of a and b, exactly.
bool AboveMidpoint(float v, float a, float b)
{
    const double terms[3] = {2.0 * v, -static_cast<double>(a), -static_cast<double>(b)};
    return ExactSumSign(terms, 3) > 0;
}

bool IsFinitePoint(const TilePoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool PointLess(glm::vec2 a, glm::vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// Grid coordinate of the z-order code. Out-of-box points and non-finite values are clamped rather
// than converted out of range; clamping keeps the codes monotonic, so the ear test's range query
// stays correct.
uint32_t ZGridCoordinate(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 32767.0)
        return 32767;
    return static_cast<uint32_t>(v);
}

uint32_t SpreadBits(uint32_t v)
{
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}
} // namespace

// ---- 2. The driver and the node list -----------------------------------------------------

void Triangulator::Triangulate(const std::vector<TileLine>& polygon)
{
    indices.clear();
    vertices.clear();
    nodes.clear();
    used.clear();
    work.clear();
    pieces.clear();
    hashing = false;
    nodes.push_back(TriangulatorNode());
    vertices.emplace_back(0.0f, 0.0f);
    used.push_back(0);

    size_t pointCount = 0;
    for (const TileLine& ring : polygon)
        pointCount += ring.size();
    steps = 0;
    stepLimit = std::max(kMinSteps, kStepsPerPoint * pointCount);
    exhausted = false;

    uint32_t outer = polygon.empty() ? 0 : RemoveDegenerate(LinkRing(polygon[0], true), 0);
    if (outer == 0)
    {
        CompactVertices();
        return;
    }

    hashing = pointCount > kHashingThreshold;
    if (hashing)
    {
        minX = maxX = vertices[outer].x;
        minY = maxY = vertices[outer].y;
        uint32_t p = outer;
        do
        {
            const glm::vec2& v = vertices[p];
            minX = std::min(minX, v.x);
            minY = std::min(minY, v.y);
            maxX = std::max(maxX, v.x);
            maxY = std::max(maxY, v.y);
            p = nodes[p].next;
        } while (p != outer);
        size = static_cast<double>(std::max(maxY - minY, maxX - minX));
    }

    if (polygon.size() > 1)
        outer = BridgeHoles(polygon, outer);

    ClipEars(outer, 0);
    for (uint32_t piece : pieces)
        ClipEars(piece, 0);
    if (exhausted)
    {
        // Half a triangulation would show as a roof with holes torn into it: give none.
        LOG_WARNING("Triangulator: polygon of %zu points skipped, it needs more than %zu steps\n", pointCount,
                    stepLimit);
        indices.clear();
        vertices.clear();
        return;
    }
    CompactVertices();
}

bool Triangulator::Spend(size_t count)
{
    steps += count;
    if (steps > stepLimit)
        exhausted = true;
    return !exhausted;
}

uint32_t Triangulator::AddNode(glm::vec2 point)
{
    uint32_t index = static_cast<uint32_t>(nodes.size());
    nodes.push_back(TriangulatorNode());
    vertices.push_back(point);
    used.push_back(0);
    return index;
}

void Triangulator::RemoveNode(uint32_t p)
{
    TriangulatorNode& node = nodes[p];
    nodes[node.next].prev = node.prev;
    nodes[node.prev].next = node.next;
    if (node.prevZ != 0)
        nodes[node.prevZ].nextZ = node.nextZ;
    if (node.nextZ != 0)
        nodes[node.nextZ].prevZ = node.prevZ;
}

void Triangulator::EmitTriangle(uint32_t a, uint32_t b, uint32_t c)
{
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
    used[a] = 1;
    used[b] = 1;
    used[c] = 1;
}

bool Triangulator::Equal(uint32_t p, uint32_t q) const
{
    return vertices[p].x == vertices[q].x && vertices[p].y == vertices[q].y;
}

int Triangulator::D(uint32_t p, uint32_t q, uint32_t r) const { return -Orient(vertices[p], vertices[q], vertices[r]); }

bool Triangulator::Crosses(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const
{
    return D(p1, q1, p2) != D(p1, q1, q2) && D(p2, q2, p1) != D(p2, q2, q1);
}

// ---- 3. Rings ----------------------------------------------------------------------------

uint32_t Triangulator::LinkRing(const TileLine& ring, bool outer)
{
    // One bad point would spoil every test it takes part in; the rest of the ring is still good.
    size_t count = ring.size();
    size_t lastFinite = count;
    for (size_t i = count; i-- > 0;)
    {
        if (IsFinitePoint(ring[i]))
        {
            lastFinite = i;
            break;
        }
    }
    if (lastFinite == count)
        return 0;

    // In double: single-precision terms overflow or cancel for far or huge points.
    double sum = 0.0;
    for (size_t i = 0, j = lastFinite; i < count; ++i)
    {
        const TilePoint& pi = ring[i];
        if (!IsFinitePoint(pi))
            continue;
        const TilePoint& pj = ring[j];
        sum += (static_cast<double>(pj.x) - pi.x) * (static_cast<double>(pj.y) + pi.y);
        j = i;
    }

    uint32_t last = 0;
    auto insert = [&](const TilePoint& point) {
        if (!IsFinitePoint(point))
            return;
        uint32_t node = AddNode(glm::vec2(point.x, point.y));
        if (last == 0)
        {
            nodes[node].prev = node;
            nodes[node].next = node;
        }
        else
        {
            uint32_t after = nodes[last].next;
            nodes[node].next = after;
            nodes[node].prev = last;
            nodes[after].prev = node;
            nodes[last].next = node;
        }
        last = node;
    };

    bool forward = outer ? sum > 0.0 : !(sum > 0.0);
    if (forward)
    {
        for (size_t i = 0; i < count; ++i)
            insert(ring[i]);
    }
    else
    {
        for (size_t i = count; i-- > 0;)
            insert(ring[i]);
    }
    return last;
}

uint32_t Triangulator::RemoveDegenerate(uint32_t start, uint32_t end)
{
    if (start == 0)
        return 0;
    if (end == 0)
        end = start;

    uint32_t p = start;
    for (;;)
    {
        ++steps;
        uint32_t prev = nodes[p].prev;
        uint32_t next = nodes[p].next;
        if (Equal(p, next) || D(prev, p, next) == 0)
        {
            RemoveNode(p);
            p = end = prev;
            if (nodes[p].next == p)
                return 0;
            continue;
        }
        if (next == end)
            return end;
        p = next;
    }
}

// ---- 4. Holes ----------------------------------------------------------------------------

uint32_t Triangulator::BridgeHoles(const std::vector<TileLine>& polygon, uint32_t outer)
{
    HoleJoins joins;
    const std::vector<Hole> queue = LinkHoles(polygon, outer, joins);
    for (const Hole& hole : queue)
    {
        if (outer == 0 || !Spend(1))
            break;
        outer = JoinHole(hole, outer, joins);
    }
    if (outer == 0 || exhausted)
        return outer;
    SeparateOverlappingCorners(outer, joins);
    return outer;
}

std::vector<Triangulator::Hole> Triangulator::LinkHoles(const std::vector<TileLine>& polygon, uint32_t outer,
                                                        HoleJoins& joins)
{
    std::vector<Hole> queue;
    std::vector<PointEntry>& points = joins.points;
    auto index = [&](uint32_t list, uint32_t ring) {
        uint32_t p = list;
        do
        {
            points.push_back({vertices[p], p, ring});
            p = nodes[p].next;
        } while (p != list);
    };
    index(outer, 0);
    for (size_t i = 1; i < polygon.size(); ++i)
    {
        uint32_t list = RemoveDegenerate(LinkRing(polygon[i], false), 0);
        if (list == 0)
            continue;
        uint32_t leftmost = list;
        uint32_t p = list;
        do
        {
            if (vertices[p].x < vertices[leftmost].x)
                leftmost = p;
            p = nodes[p].next;
        } while (p != list);
        queue.push_back({leftmost, static_cast<uint32_t>(i)});
        index(list, static_cast<uint32_t>(i));
    }
    steps += points.size();
    std::sort(points.begin(), points.end(), [](const PointEntry& a, const PointEntry& b) {
        return PointLess(a.point, b.point) || (a.point == b.point && a.ring < b.ring);
    });
    joins.touches.assign(polygon.size(), 0);
    std::vector<uint8_t>& touches = joins.touches;
    for (size_t i = 1; i < points.size(); ++i)
    {
        if (points[i].point == points[i - 1].point && points[i].ring != points[i - 1].ring)
            touches[points[i].ring] = touches[points[i - 1].ring] = 1;
    }
    joins.merged.assign(polygon.size(), 0);
    joins.merged[0] = 1;

    // Stable: the order of equal x stays that of the rings.
    std::stable_sort(queue.begin(), queue.end(),
                     [this](const Hole& a, const Hole& b) { return vertices[a.leftmost].x < vertices[b.leftmost].x; });
    return queue;
}

uint32_t Triangulator::JoinHole(const Hole& hole, uint32_t outer, HoleJoins& joins)
{
    uint32_t joined = 0;
    uint32_t corner = 0;
    uint32_t at = 0;
    if (joins.touches[hole.ring])
    {
        // A hole that shares a vertex with the ring joins it there, without a bridge: a bridge
        // elsewhere would leave the ring crossing itself at the shared point.
        uint32_t p = hole.leftmost;
        do
        {
            ++steps;
            auto range =
                std::equal_range(joins.points.begin(), joins.points.end(), PointEntry{vertices[p], 0, 0},
                                 [](const PointEntry& a, const PointEntry& b) { return PointLess(a.point, b.point); });
            bool shared = false;
            for (auto e = range.first; e != range.second && corner == 0; ++e)
            {
                shared = shared || e->ring != hole.ring;
                if (e->ring != hole.ring && joins.merged[e->ring] && Linked(e->node) && FitsCorner(e->node, p))
                    corner = e->node;
            }
            // Bridges copy the points at their ends, and a copy may hold the corner that fits.
            for (size_t k = 0; shared && corner == 0 && k < joins.copies.size(); ++k)
            {
                ++steps;
                uint32_t c = joins.copies[k];
                if (vertices[c] == vertices[p] && Linked(c) && FitsCorner(c, p))
                    corner = c;
            }
            at = p;
            p = nodes[p].next;
        } while (corner == 0 && p != hole.leftmost);
    }
    if (corner != 0)
    {
        SwapSuccessors(corner, at);
        joins.merged[hole.ring] = 1;
        joined = RemoveDegenerate(at, nodes[at].next);
        if (joined != 0 && Linked(corner))
            joined = RemoveDegenerate(corner, nodes[corner].next);
    }
    else
    {
        uint32_t bridge = FindBridgeVertex(hole.leftmost, outer);
        if (bridge != 0)
        {
            uint32_t b2 = SplitAtDiagonal(bridge, hole.leftmost);
            uint32_t a2 = nodes[b2].next;
            joins.copies.push_back(b2);
            joins.copies.push_back(a2);
            joins.merged[hole.ring] = 1;
            joined = RemoveDegenerate(b2, a2);
            // A hole whose leftmost point lies on an edge is bridged along that edge, which
            // leaves a spike of no width at the bridge's far end.
            for (uint32_t end : {bridge, hole.leftmost, b2, a2})
            {
                if (joined != 0 && Linked(end))
                    joined = CutSpikes(end);
            }
        }
    }
    // The steps above may have removed the node the ring was known by.
    if (!Linked(outer))
        outer = joined;
    if (outer != 0)
        outer = RemoveDegenerate(outer, nodes[outer].next);
    return outer;
}

void Triangulator::SeparateOverlappingCorners(uint32_t outer, const HoleJoins& joins)
{
    // A hole that touches two parts already joined is joined at one of the points; the ring then
    // passes the other one twice with corners that overlap. Swapping the two nodes' successors
    // there splits it into pieces that do not, which are clipped one by one.
    std::vector<uint32_t> shared;
    std::vector<uint32_t> swapped;
    for (size_t i = 0; i < joins.points.size();)
    {
        size_t j = i;
        bool severalRings = false;
        while (j < joins.points.size() && joins.points[j].point == joins.points[i].point)
        {
            severalRings = severalRings || joins.points[j].ring != joins.points[i].ring;
            ++j;
        }
        if (severalRings)
        {
            shared.clear();
            for (size_t k = i; k < j; ++k)
            {
                if (joins.merged[joins.points[k].ring] && Linked(joins.points[k].node))
                    shared.push_back(joins.points[k].node);
            }
            for (uint32_t c : joins.copies)
            {
                ++steps;
                if (vertices[c] == joins.points[i].point && Linked(c))
                    shared.push_back(c);
            }
            for (size_t a = 0; a < shared.size(); ++a)
            {
                for (size_t b = a + 1; b < shared.size(); ++b)
                {
                    const uint32_t v = shared[a];
                    const uint32_t w = shared[b];
                    if (!CornersOverlap(v, w))
                        continue;
                    SwapSuccessors(v, w);
                    swapped.push_back(v);
                    swapped.push_back(w);
                }
            }
        }
        i = j;
    }
    if (swapped.empty())
        return;
    std::vector<uint8_t> seen(nodes.size(), 0);
    auto mark = [&](uint32_t start) {
        uint32_t p = start;
        do
        {
            ++steps;
            seen[p] = 1;
            p = nodes[p].next;
        } while (p != start);
    };
    mark(outer);
    for (uint32_t p : swapped)
    {
        if (!seen[p])
        {
            mark(p);
            pieces.push_back(p);
        }
    }
}

bool Triangulator::CornersOverlap(uint32_t v, uint32_t w) const
{
    auto inside = [this](uint32_t corner, uint32_t x) {
        const glm::vec2& p = vertices[corner];
        const glm::vec2& prev = vertices[nodes[corner].prev];
        const glm::vec2& next = vertices[nodes[corner].next];
        const bool leftOfIn = Orient(prev, p, vertices[x]) > 0;
        const bool leftOfOut = Orient(p, next, vertices[x]) > 0;
        return Orient(prev, p, next) >= 0 ? leftOfIn && leftOfOut : leftOfIn || leftOfOut;
    };
    return inside(v, nodes[w].prev) || inside(v, nodes[w].next) || inside(w, nodes[v].prev) || inside(w, nodes[v].next);
}

void Triangulator::SwapSuccessors(uint32_t v, uint32_t w)
{
    const uint32_t vNext = nodes[v].next;
    const uint32_t wNext = nodes[w].next;
    nodes[v].next = wNext;
    nodes[wNext].prev = v;
    nodes[w].next = vNext;
    nodes[vNext].prev = w;
}

bool Triangulator::Linked(uint32_t p) const { return nodes[nodes[p].prev].next == p; }

uint32_t Triangulator::FindBridgeVertex(uint32_t hole, uint32_t outer)
{
    const glm::vec2 h = vertices[hole];
    double qx = -std::numeric_limits<double>::infinity();
    uint32_t m = 0;
    uint32_t edge = 0;

    uint32_t p = outer;
    do
    {
        ++steps;
        uint32_t next = nodes[p].next;
        const glm::vec2& pp = vertices[p];
        const glm::vec2& pn = vertices[next];
        // Edges running down whose line passes through h or to its left.
        if (h.y <= pp.y && h.y >= pn.y && pn.y < pp.y && Orient(pp, pn, h) >= 0)
        {
            double x;
            if (h.y == pp.y)
                x = pp.x;
            else if (h.y == pn.y)
                x = pn.x;
            else if (Orient(pp, pn, h) == 0)
                x = h.x;
            else
                x = std::min<double>(h.x, (static_cast<double>(h.y) - pp.y) * (static_cast<double>(pn.x) - pp.x) /
                                                  (static_cast<double>(pn.y) - pp.y) +
                                              pp.x);
            if (x > qx)
            {
                qx = x;
                edge = p;
                m = pn.x > pp.x ? p : next;
            }
        }
        p = next;
    } while (p != outer);

    if (m == 0)
        return 0;

    const double hx = h.x;
    const double hy = h.y;
    const double mx = vertices[m].x;
    uint32_t best = m;
    double tanMin = std::numeric_limits<double>::infinity();
    for (p = nodes[m].next; p != m; p = nodes[p].next)
    {
        ++steps;
        const glm::vec2& v = vertices[p];
        if (!(hx - v.x >= 0.0 && v.x >= mx) || !InBridgeTriangle(h, qx, edge, m, v))
            continue;
        double tan = std::abs(hy - v.y) / (hx - v.x);
        if (tan < tanMin && IsDiagonalInside(p, hole))
        {
            best = p;
            tanMin = tan;
        }
    }
    return best;
}

bool Triangulator::FitsCorner(uint32_t corner, uint32_t hole) const
{
    const glm::vec2& v = vertices[corner];
    const glm::vec2& prev = vertices[nodes[corner].prev];
    const glm::vec2& next = vertices[nodes[corner].next];
    const bool convex = Orient(prev, v, next) >= 0;
    for (uint32_t side : {nodes[hole].prev, nodes[hole].next})
    {
        const glm::vec2& x = vertices[side];
        const bool leftOfIn = Orient(prev, v, x) >= 0;
        const bool leftOfOut = Orient(v, next, x) >= 0;
        if (convex ? !(leftOfIn && leftOfOut) : !(leftOfIn || leftOfOut))
            return false;
    }
    return true;
}

// Whether v lies in the closed triangle of h, the ray's hit q = (qx, h.y) on the edge that starts
// at node edge, and m, an end of that edge. q is no float point, so the sides through it are
// tested against the horizontal and the edge itself.
bool Triangulator::InBridgeTriangle(glm::vec2 h, double qx, uint32_t edge, uint32_t m, glm::vec2 v) const
{
    const glm::vec2& mv = vertices[m];
    if (qx == h.x || mv.y == h.y)
    {
        // No area: the segment from h to m, whose x range the caller has checked.
        return Orient(h, mv, v) == 0;
    }
    // Orientations of (h, q, v), (q, m, v) and (m, h, v), with sigma the orientation of (h, q, m).
    const int sigma = -Sign(mv.y - h.y);
    const int o1 = -Sign(v.y - h.y);
    const int alongEdge = m == edge ? -1 : 1;
    const int o2 = alongEdge * Orient(vertices[edge], vertices[nodes[edge].next], v);
    const int o3 = Orient(mv, h, v);
    return sigma * o1 >= 0 && sigma * o2 >= 0 && sigma * o3 >= 0;
}

// ---- 5. Ears (and the split that bridges and rescues share) ------------------------------

uint32_t Triangulator::SplitAtDiagonal(uint32_t a, uint32_t b)
{
    uint32_t a2 = AddNode(vertices[a]);
    uint32_t b2 = AddNode(vertices[b]);
    uint32_t an = nodes[a].next;
    uint32_t bp = nodes[b].prev;

    nodes[a].next = b;
    nodes[b].prev = a;
    nodes[a2].next = an;
    nodes[an].prev = a2;
    nodes[b2].next = a2;
    nodes[a2].prev = b2;
    nodes[bp].next = b2;
    nodes[b2].prev = bp;
    return b2;
}

void Triangulator::ClipEars(uint32_t ear, int pass)
{
    work.push_back({ear, pass});
    while (!work.empty() && !exhausted)
    {
        ClipWork item = work.back();
        work.pop_back();
        ClipEarsStep(item.ear, item.pass);
    }
}

void Triangulator::ClipEarsStep(uint32_t ear, int pass)
{
    if (ear == 0)
        return;
    if (pass == 0 && hashing)
        BuildZList(ear);

    uint32_t stop = ear;
    while (nodes[ear].prev != nodes[ear].next)
    {
        if (!Spend(1))
            return;
        uint32_t prev = nodes[ear].prev;
        uint32_t next = nodes[ear].next;
        if (IsEar(ear))
        {
            EmitTriangle(prev, ear, next);
            RemoveNode(ear);
            const uint32_t kept = CutSpikes(prev);
            ear = stop = nodes[nodes[kept].next].next;
            continue;
        }
        ear = next;
        if (ear == stop)
        {
            // A full turn found no ear: the next pass runs right after this one, as a nested
            // call would.
            if (pass == 0)
                work.push_back({RemoveDegenerate(ear, 0), 1});
            else if (pass == 1)
                work.push_back({CureCrossings(ear), 2});
            else
                SplitAndClip(ear);
            return;
        }
    }
}

uint32_t Triangulator::CutSpikes(uint32_t a)
{
    for (;;)
    {
        ++steps;
        const uint32_t c = nodes[a].next;
        const uint32_t prev = nodes[a].prev;
        if (prev == c)
            return a;
        if (Equal(a, c) || IsSpike(prev, a, c))
        {
            RemoveNode(a);
            a = prev;
            continue;
        }
        if (IsSpike(a, c, nodes[c].next))
        {
            RemoveNode(c);
            continue;
        }
        return a;
    }
}

bool Triangulator::IsSpike(uint32_t a, uint32_t p, uint32_t b) const
{
    if (D(a, p, b) != 0)
        return false;
    const glm::vec2& va = vertices[a];
    const glm::vec2& vp = vertices[p];
    const glm::vec2& vb = vertices[b];
    const double along = (static_cast<double>(vp.x) - va.x) * (static_cast<double>(vb.x) - vp.x) +
                         (static_cast<double>(vp.y) - va.y) * (static_cast<double>(vb.y) - vp.y);
    return along <= 0.0;
}

inline bool Triangulator::BlocksEar(uint32_t node, uint32_t ia, uint32_t ib, uint32_t ic) const
{
    const glm::vec2& a = vertices[ia];
    const glm::vec2& b = vertices[ib];
    const glm::vec2& c = vertices[ic];
    const glm::vec2& p = vertices[node];
    if (p == a || p == b || p == c)
        return LeavesIntoEar(node, ia, ib, ic, false, false);
    const int sideAB = Orient(a, b, p);
    const int sideBC = Orient(b, c, p);
    const int sideCA = Orient(c, a, p);
    if (sideAB < 0 || sideBC < 0 || sideCA < 0)
        return false;
    // Inside, or on the new edge from a to c.
    if (sideCA == 0 || (sideAB > 0 && sideBC > 0))
        return true;
    return LeavesIntoEar(node, ia, ib, ic, sideAB == 0, sideBC == 0);
}

bool Triangulator::LeavesIntoEar(uint32_t node, uint32_t ia, uint32_t ib, uint32_t ic, bool onAB, bool onBC) const
{
    // On a corner or on one of the ring's two edges, which only happens where rings touch: the node
    // blocks when one of its edges leaves it into the triangle. From a corner that is between the
    // two sides that meet there; from within a side it is anywhere on the triangle's side of it.
    const glm::vec2& a = vertices[ia];
    const glm::vec2& b = vertices[ib];
    const glm::vec2& c = vertices[ic];
    const glm::vec2& p = vertices[node];
    const bool atA = p == a;
    const bool atB = p == b;
    const bool atC = p == c;
    const bool corner = atA || atB || atC;
    for (uint32_t side : {nodes[node].prev, nodes[node].next})
    {
        const glm::vec2& x = vertices[side];
        const bool insideAB = Orient(a, b, x) > 0;
        const bool insideBC = Orient(b, c, x) > 0;
        const bool insideCA = Orient(c, a, x) > 0;
        if (corner ? (atA && insideAB && insideCA) || (atB && insideAB && insideBC) || (atC && insideBC && insideCA)
                   : (onAB && insideAB) || (onBC && insideBC))
            return true;
    }
    return false;
}

bool Triangulator::IsEar(uint32_t ear)
{
    const uint32_t ia = nodes[ear].prev;
    const uint32_t ic = nodes[ear].next;
    const glm::vec2 a = vertices[ia];
    const glm::vec2 b = vertices[ear];
    const glm::vec2 c = vertices[ic];

    if (Orient(a, b, c) <= 0)
        return false;

    // Nothing outside the triangle's box can block it.
    const glm::vec2 low(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
    const glm::vec2 high(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
    const TriangulatorNode* const links = nodes.data();
    const glm::vec2* const points = vertices.data();
    size_t visited = 0;
    auto blocks = [&](uint32_t p) {
        ++visited;
        const glm::vec2 v = points[p];
        // Without branches: whether a node falls in the box is hard to predict.
        const bool inBox = (v.x >= low.x) & (v.x <= high.x) & (v.y >= low.y) & (v.y <= high.y) & (p != ia) & (p != ic);
        return inBox && BlocksEar(p, ia, ear, ic);
    };

    bool clear = true;
    if (!hashing)
    {
        for (uint32_t p = links[ic].next; clear && p != ia; p = links[p].next)
            clear = !blocks(p);
    }
    else
    {
        const int32_t minZ = ZCode(low.x, low.y);
        const int32_t maxZ = ZCode(high.x, high.y);
        for (uint32_t p = links[ear].nextZ; clear && p != 0 && links[p].z <= maxZ; p = links[p].nextZ)
            clear = !blocks(p);
        for (uint32_t p = links[ear].prevZ; clear && p != 0 && links[p].z >= minZ; p = links[p].prevZ)
            clear = !blocks(p);
    }
    steps += visited;
    return clear;
}

// ---- 6. The z-order list -----------------------------------------------------------------

void Triangulator::BuildZList(uint32_t start)
{
    uint32_t p = start;
    do
    {
        ++steps;
        TriangulatorNode& node = nodes[p];
        if (node.z == 0)
            node.z = ZCode(vertices[p].x, vertices[p].y);
        node.prevZ = node.prev;
        node.nextZ = node.next;
        p = node.next;
    } while (p != start);

    nodes[nodes[start].prevZ].nextZ = 0;
    nodes[start].prevZ = 0;
    SortZList(start);
}

void Triangulator::SortZList(uint32_t list)
{
    size_t runLength = 1;
    size_t merges = 0;
    do
    {
        uint32_t p = list;
        uint32_t tail = 0;
        list = 0;
        merges = 0;
        while (p != 0)
        {
            ++merges;
            steps += 2 * runLength;
            uint32_t q = p;
            size_t pSize = 0;
            for (size_t i = 0; i < runLength && q != 0; ++i)
            {
                ++pSize;
                q = nodes[q].nextZ;
            }
            size_t qSize = runLength;
            while (pSize > 0 || (qSize > 0 && q != 0))
            {
                uint32_t e;
                if (pSize != 0 && (qSize == 0 || q == 0 || nodes[p].z <= nodes[q].z))
                {
                    e = p;
                    p = nodes[p].nextZ;
                    --pSize;
                }
                else
                {
                    e = q;
                    q = nodes[q].nextZ;
                    --qSize;
                }
                if (tail != 0)
                    nodes[tail].nextZ = e;
                else
                    list = e;
                nodes[e].prevZ = tail;
                tail = e;
            }
            p = q;
        }
        nodes[tail].nextZ = 0;
        runLength *= 2;
    } while (merges > 1);
}

int32_t Triangulator::ZCode(float x, float y) const
{
    uint32_t gx = ZGridCoordinate((static_cast<double>(x) - minX) * 1000.0 / size);
    uint32_t gy = ZGridCoordinate((static_cast<double>(y) - minY) * 1000.0 / size);
    return static_cast<int32_t>(SpreadBits(gx) | (SpreadBits(gy) << 1));
}

// ---- 7. Rescue passes --------------------------------------------------------------------

uint32_t Triangulator::CureCrossings(uint32_t start)
{
    uint32_t p = start;
    do
    {
        if (!Spend(1))
            break;
        uint32_t a = nodes[p].prev;
        uint32_t pn = nodes[p].next;
        uint32_t b = nodes[pn].next;
        if (Crosses(a, p, pn, b) && IsDiagonalInside(a, b) && IsDiagonalInside(b, a))
        {
            EmitTriangle(a, p, b);
            RemoveNode(p);
            RemoveNode(pn);
            start = p = b;
        }
        p = nodes[p].next;
    } while (p != start);
    return start;
}

void Triangulator::SplitAndClip(uint32_t start)
{
    uint32_t a = start;
    do
    {
        for (uint32_t b = nodes[nodes[a].next].next; b != nodes[a].prev; b = nodes[b].next)
        {
            if (!Spend(1))
                return;
            if (!DiagonalCrossesRing(a, b) && IsDiagonalInside(a, b) && IsDiagonalInside(b, a) &&
                IsMidpointInside(a, b))
            {
                uint32_t c = SplitAtDiagonal(a, b);
                uint32_t aStart = RemoveDegenerate(a, nodes[a].next);
                uint32_t cStart = RemoveDegenerate(c, nodes[c].next);
                // Popped in reverse: the half at a is clipped first, with everything it splits into.
                work.push_back({cStart, 0});
                work.push_back({aStart, 0});
                return;
            }
        }
        a = nodes[a].next;
    } while (a != start);
}

bool Triangulator::IsDiagonalInside(uint32_t a, uint32_t b) const
{
    uint32_t prev = nodes[a].prev;
    uint32_t next = nodes[a].next;
    if (D(prev, a, next) < 0)
        return D(a, b, next) >= 0 && D(a, prev, b) >= 0;
    return D(a, b, prev) < 0 || D(a, next, b) < 0;
}

bool Triangulator::DiagonalCrossesRing(uint32_t a, uint32_t b)
{
    uint32_t p = a;
    do
    {
        ++steps;
        uint32_t q = nodes[p].next;
        bool touches = Equal(p, a) || Equal(p, b) || Equal(q, a) || Equal(q, b);
        if (!touches && Crosses(p, q, a, b))
            return true;
        p = q;
    } while (p != a);
    return false;
}

bool Triangulator::IsMidpointInside(uint32_t a, uint32_t b)
{
    const glm::vec2& va = vertices[a];
    const glm::vec2& vb = vertices[b];
    bool inside = false;
    uint32_t p = a;
    do
    {
        ++steps;
        uint32_t q = nodes[p].next;
        const glm::vec2& vp = vertices[p];
        const glm::vec2& vq = vertices[q];
        const bool pAbove = AboveMidpoint(vp.y, va.y, vb.y);
        const bool qAbove = AboveMidpoint(vq.y, va.y, vb.y);
        // The edge crosses the midpoint's horizontal to its right: the midpoint lies on the left of
        // an edge going up, on the right of one going down.
        if (pAbove != qAbove)
        {
            const int side = OrientToMidpoint(vp, vq, va, vb);
            if (qAbove ? side > 0 : side < 0)
                inside = !inside;
        }
        p = q;
    } while (p != a);
    return inside;
}

// ---- 8. Compaction -----------------------------------------------------------------------

void Triangulator::CompactVertices()
{
    uint32_t k = 0;
    for (size_t j = 0; j < vertices.size(); ++j)
    {
        if (used[j] != 0)
        {
            vertices[k] = vertices[j];
            used[j] = k;
            ++k;
        }
        else
        {
            used[j] = k;
        }
    }
    vertices.resize(k);
    for (uint32_t& index : indices)
        index = used[index];
}
