#pragma once

#include "tile/tile_feature.h"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// Links of one vertex: its ring and, when hashing, its place in the z-order list. Index 0 is the
// sentinel and stands for "no node" in every link.
struct TriangulatorNode
{
    uint32_t prev = 0;
    uint32_t next = 0;
    // 0 until computed.
    int32_t z = 0;
    uint32_t prevZ = 0;
    uint32_t nextZ = 0;
};

// Ear-clipping triangulator for one polygon: an outer ring and its holes, in x and y. Holes are
// bridged into the outer ring; above 80 points a z-order index speeds up the ear test; when no ear
// is left it removes degenerate vertices, cuts local self-crossings off and finally splits the ring
// along a diagonal. One instance per caller; its lists keep their storage between calls.
//
// Every orientation and inside test takes its sign exactly from the float inputs, so small shapes
// far from the origin and holes that touch the outer ring or each other at a vertex or on an edge
// come out without overlap and with their full area.
class Triangulator
{
public:
    // Steps of work (nodes visited) allowed per input point, with a floor for small polygons. Valid
    // rings need 10 to 120 a point (circles up to 1,000,000 points, polygons with many holes) and
    // under 900 for a 100,000-point jagged coastline; rings of up to 80 points, searched without the
    // index, stay under the floor. Self-crossing rings need a number growing with the square or cube
    // of their size (15,000 a point for 32,000 random points) and are skipped past the bound.
    static constexpr size_t kStepsPerPoint = 2000;
    static constexpr size_t kMinSteps = 10000000;

    // Rings may or may not repeat their first point and may have either orientation; points with
    // a coordinate that is not finite are left out of their ring. Afterwards indices holds three per
    // triangle into vertices, which holds only the vertices that are corners of triangles.
    // Triangles turn counter-clockwise with y up, except those cut off at self-crossings of bad
    // rings. A polygon that needs more steps than the bound gives no triangles and a warning.
    void Triangulate(const std::vector<TileLine>& polygon);

    std::vector<uint32_t> indices;
    std::vector<glm::vec2> vertices;
    bool hashing = false;

private:
    struct ClipWork
    {
        uint32_t ear;
        int pass;
    };

    uint32_t LinkRing(const TileLine& ring, bool outer);
    uint32_t RemoveDegenerate(uint32_t start, uint32_t end);
    uint32_t BridgeHoles(const std::vector<TileLine>& polygon, uint32_t outer);
    // A node by its point and its ring (0 the outer one).
    struct PointEntry
    {
        glm::vec2 point;
        uint32_t node;
        uint32_t ring;
    };
    // A hole to join, by its leftmost node.
    struct Hole
    {
        uint32_t leftmost;
        uint32_t ring;
    };
    // What the joins of the holes share: every node by its point (sorted by point, then ring), the
    // rings that touch another, the rings joined so far and the nodes that bridges copied.
    struct HoleJoins
    {
        std::vector<PointEntry> points;
        std::vector<uint8_t> touches;
        std::vector<uint8_t> merged;
        std::vector<uint32_t> copies;
    };
    // BridgeHoles' steps. Links every hole's ring and indexes its points; the holes in the order of
    // their leftmost x.
    std::vector<Hole> LinkHoles(const std::vector<TileLine>& polygon, uint32_t outer, HoleJoins& joins);
    // Joins the hole to the ring: at a point they share where its corner fits, else by a bridge
    // from its leftmost node. The node the ring is now known by (0 when nothing is left).
    uint32_t JoinHole(const Hole& hole, uint32_t outer, HoleJoins& joins);
    // Splits the ring where it passes a shared point twice with overlapping corners; the pieces
    // beside the outer ring go to pieces.
    void SeparateOverlappingCorners(uint32_t outer, const HoleJoins& joins);
    uint32_t FindBridgeVertex(uint32_t hole, uint32_t outer);
    uint32_t SplitAtDiagonal(uint32_t a, uint32_t b);
    void ClipEars(uint32_t ear, int pass);
    void ClipEarsStep(uint32_t ear, int pass);
    bool IsEar(uint32_t ear);
    // Cutting an ear off a ring whose parts touch can leave a spike of no width (or two nodes on one
    // point) at the new neighbours a and a.next; removes those so that they cannot stop the
    // clipping. Returns the node kept in a's place. Simple rings never have them.
    uint32_t CutSpikes(uint32_t a);
    bool IsSpike(uint32_t a, uint32_t p, uint32_t b) const;
    void BuildZList(uint32_t start);
    void SortZList(uint32_t list);
    int32_t ZCode(float x, float y) const;
    uint32_t CureCrossings(uint32_t start);
    void SplitAndClip(uint32_t start);
    bool DiagonalCrossesRing(uint32_t a, uint32_t b);
    bool IsDiagonalInside(uint32_t a, uint32_t b) const;
    bool IsMidpointInside(uint32_t a, uint32_t b);
    void CompactVertices();

    uint32_t AddNode(glm::vec2 point);
    void RemoveNode(uint32_t p);
    void EmitTriangle(uint32_t a, uint32_t b, uint32_t c);
    bool Equal(uint32_t p, uint32_t q) const;
    // Sign of (q.y - p.y)(r.x - q.x) - (q.x - p.x)(r.y - q.y), exact: negative when p, q, r turn
    // counter-clockwise.
    int D(uint32_t p, uint32_t q, uint32_t r) const;
    bool Crosses(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const;
    bool BlocksEar(uint32_t p, uint32_t a, uint32_t b, uint32_t c) const;
    bool LeavesIntoEar(uint32_t p, uint32_t a, uint32_t b, uint32_t c, bool onAB, bool onBC) const;
    // Whether the hole's two edges at its node hole lie in the ring's corner at node corner, which
    // has the same point.
    bool FitsCorner(uint32_t corner, uint32_t hole) const;
    // Whether the corners of two nodes on one point overlap: the ring crosses itself there.
    bool CornersOverlap(uint32_t v, uint32_t w) const;
    // For two nodes on one point: joins their rings there, or splits their ring in two.
    void SwapSuccessors(uint32_t v, uint32_t w);
    // Whether p is still in a ring (removed nodes keep their own links).
    bool Linked(uint32_t p) const;
    bool InBridgeTriangle(glm::vec2 h, double qx, uint32_t edge, uint32_t m, glm::vec2 p) const;
    // Counts steps of work; false once the polygon's bound is passed.
    bool Spend(size_t count);

    float minX = 0.0f;
    float maxX = 0.0f;
    float minY = 0.0f;
    float maxY = 0.0f;
    double size = 0.0;
    std::vector<TriangulatorNode> nodes;
    std::vector<uint32_t> used;
    // Pieces still to clip. Bad rings can split many times over; an explicit stack keeps that off
    // the worker's call stack while visiting the pieces in the order nested calls would.
    std::vector<ClipWork> work;
    // Rings split off the outer one where it touched itself; clipped after it.
    std::vector<uint32_t> pieces;
    size_t steps = 0;
    size_t stepLimit = 0;
    bool exhausted = false;
};
