#include "tiler/triangulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr size_t kHashingThreshold = 80;

int Sign(float v) { return (v > 0.0f) - (v < 0.0f); }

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

void Triangulator::Triangulate(const std::vector<TileLine>& polygon)
{
    indices.clear();
    vertices.clear();
    nodes.clear();
    used.clear();
    work.clear();
    hashing = false;
    nodes.push_back(TriangulatorNode());
    vertices.emplace_back(0.0f, 0.0f);
    used.push_back(0);

    uint32_t outer = polygon.empty() ? 0 : RemoveDegenerate(LinkRing(polygon[0], true), 0);
    if (outer == 0)
    {
        CompactVertices();
        return;
    }

    size_t pointCount = 0;
    for (const TileLine& ring : polygon)
        pointCount += ring.size();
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
    CompactVertices();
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

float Triangulator::D(uint32_t p, uint32_t q, uint32_t r) const
{
    const glm::vec2& a = vertices[p];
    const glm::vec2& b = vertices[q];
    const glm::vec2& c = vertices[r];
    return (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
}

bool Triangulator::Crosses(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const
{
    return Sign(D(p1, q1, p2)) != Sign(D(p1, q1, q2)) && Sign(D(p2, q2, p1)) != Sign(D(p2, q2, q1));
}

uint32_t Triangulator::LinkRing(const TileLine& ring, bool outer)
{
    if (ring.empty())
        return 0;

    double sum = 0.0;
    size_t count = ring.size();
    for (size_t i = 0; i < count; ++i)
    {
        const TilePoint& pi = ring[i];
        const TilePoint& pj = ring[i == 0 ? count - 1 : i - 1];
        sum += static_cast<double>((pj.x - pi.x) * (pj.y + pi.y));
    }

    uint32_t last = 0;
    auto insert = [&](const TilePoint& point) {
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
        uint32_t prev = nodes[p].prev;
        uint32_t next = nodes[p].next;
        float d = D(prev, p, next);
        if (Equal(p, next) || d == 0.0f || std::isnan(d))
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

uint32_t Triangulator::BridgeHoles(const std::vector<TileLine>& polygon, uint32_t outer)
{
    std::vector<uint32_t> queue;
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
        queue.push_back(leftmost);
    }

    // Stable: bad data may hold values that do not order, which an unstable sort cannot survive.
    std::stable_sort(queue.begin(), queue.end(),
                     [this](uint32_t a, uint32_t b) { return vertices[a].x < vertices[b].x; });

    for (uint32_t hole : queue)
    {
        if (outer == 0)
            break;
        uint32_t bridge = FindBridgeVertex(hole, outer);
        if (bridge != 0)
        {
            uint32_t b2 = SplitAtDiagonal(bridge, hole);
            RemoveDegenerate(b2, nodes[b2].next);
        }
        outer = RemoveDegenerate(outer, nodes[outer].next);
    }
    return outer;
}

uint32_t Triangulator::FindBridgeVertex(uint32_t hole, uint32_t outer)
{
    const float hx = vertices[hole].x;
    const float hy = vertices[hole].y;
    double qx = -std::numeric_limits<double>::infinity();
    uint32_t m = 0;

    uint32_t p = outer;
    do
    {
        uint32_t next = nodes[p].next;
        const glm::vec2& pp = vertices[p];
        const glm::vec2& pn = vertices[next];
        if (hy <= pp.y && hy >= pn.y)
        {
            float dy = hy - pp.y;
            float dx = pn.x - pp.x;
            float ey = pn.y - pp.y;
            double x = static_cast<double>(dy) * dx / ey + pp.x;
            if (hx >= x && x > qx)
            {
                qx = x;
                m = pn.x > pp.x ? p : next;
            }
        }
        p = next;
    } while (p != outer);

    if (m == 0)
        return 0;

    const double Hx = hx;
    const double Hy = hy;
    const double Mx = vertices[m].x;
    const double My = vertices[m].y;
    const double u = (Hx * My - Hy * Mx) - (Hx * Hy - Hy * qx) - (qx * My - Hy * Mx);
    const double sigma = u <= 0.0 ? -1.0 : 1.0;

    uint32_t best = m;
    double tanMin = std::numeric_limits<double>::infinity();
    for (p = nodes[m].next; p != m; p = nodes[p].next)
    {
        const double px = vertices[p].x;
        const double py = vertices[p].y;
        if (!(Hx - px >= 0.0 && px >= Mx))
            continue;
        double d1 = sigma * (py * (Hx - qx) - (Hx * Hy - Hy * qx));
        double d2 = sigma * (px * (Hy - My) + py * (Mx - Hx) + (Hx * My - Hy * Mx));
        if (d1 >= 0.0 && d2 >= 0.0 && sigma * u - d1 - d2 >= 0.0)
        {
            double tan = std::abs(Hy - py) / (Hx - px);
            if (tan < tanMin && IsDiagonalInside(p, hole))
            {
                best = p;
                tanMin = tan;
            }
        }
    }
    return best;
}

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
    while (!work.empty())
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
        uint32_t prev = nodes[ear].prev;
        uint32_t next = nodes[ear].next;
        if (IsEar(ear))
        {
            EmitTriangle(prev, ear, next);
            RemoveNode(ear);
            ear = stop = nodes[next].next;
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

bool Triangulator::IsEar(uint32_t ear) const
{
    const uint32_t ia = nodes[ear].prev;
    const uint32_t ic = nodes[ear].next;
    const glm::vec2& a = vertices[ia];
    const glm::vec2& b = vertices[ear];
    const glm::vec2& c = vertices[ic];

    const float area2 = (a.x * b.y - b.x * a.y) - (a.x * c.y - c.x * a.y) - (c.x * b.y - b.x * c.y);
    if (!(area2 > 0.0f))
        return false;

    auto blocks = [&](uint32_t node) {
        const glm::vec2& p = vertices[node];
        float s1 = p.x * (c.y - a.y) + p.y * (a.x - c.x) - (a.x * c.y - c.x * a.y);
        float s2 = p.x * (a.y - b.y) + p.y * (b.x - a.x) + (a.x * b.y - b.x * a.y);
        float s3 = area2 - s1 - s2;
        if (!(s1 >= 0.0f && s2 >= 0.0f && s3 >= 0.0f))
            return false;
        return (s1 != 0.0f) + (s2 != 0.0f) + (s3 != 0.0f) >= 2;
    };

    if (!hashing)
    {
        for (uint32_t p = nodes[ic].next; p != ia; p = nodes[p].next)
        {
            if (blocks(p))
                return false;
        }
        return true;
    }

    const int32_t minZ = ZCode(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
    const int32_t maxZ = ZCode(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
    for (uint32_t p = nodes[ear].nextZ; p != 0 && nodes[p].z <= maxZ; p = nodes[p].nextZ)
    {
        if (!Equal(p, ia) && !Equal(p, ic) && blocks(p))
            return false;
    }
    for (uint32_t p = nodes[ear].prevZ; p != 0 && nodes[p].z >= minZ; p = nodes[p].prevZ)
    {
        if (!Equal(p, ia) && !Equal(p, ic) && blocks(p))
            return false;
    }
    return true;
}

void Triangulator::BuildZList(uint32_t start)
{
    uint32_t p = start;
    do
    {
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

uint32_t Triangulator::CureCrossings(uint32_t start)
{
    uint32_t p = start;
    do
    {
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
    if (D(prev, a, next) < 0.0f)
        return D(a, b, next) >= 0.0f && D(a, prev, b) >= 0.0f;
    return D(a, b, prev) < 0.0f || D(a, next, b) < 0.0f;
}

bool Triangulator::DiagonalCrossesRing(uint32_t a, uint32_t b) const
{
    uint32_t p = a;
    do
    {
        uint32_t q = nodes[p].next;
        bool touches = Equal(p, a) || Equal(p, b) || Equal(q, a) || Equal(q, b);
        if (!touches && Crosses(p, q, a, b))
            return true;
        p = q;
    } while (p != a);
    return false;
}

bool Triangulator::IsMidpointInside(uint32_t a, uint32_t b) const
{
    const float sumX = vertices[a].x + vertices[b].x;
    const float sumY = vertices[a].y + vertices[b].y;
    const double px = sumX * 0.5;
    const double py = sumY * 0.5;

    bool inside = false;
    uint32_t p = a;
    do
    {
        uint32_t q = nodes[p].next;
        const glm::vec2& vp = vertices[p];
        const glm::vec2& vq = vertices[q];
        if ((vp.y > py) != (vq.y > py))
        {
            float dx = vq.x - vp.x;
            float dy = vq.y - vp.y;
            if (px < dx * (py - vp.y) / dy + vp.x)
                inside = !inside;
        }
        p = q;
    } while (p != a);
    return inside;
}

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
