#pragma once

#include "tile/tile_feature.h"

#include <glm/vec2.hpp>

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
class Triangulator
{
public:
    // Rings may or may not repeat their first point and may have either orientation. Afterwards
    // indices holds three per triangle into vertices, which holds only the vertices that are
    // corners of triangles. Triangles turn counter-clockwise with y up, except those cut off at
    // self-crossings of bad rings.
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
    uint32_t FindBridgeVertex(uint32_t hole, uint32_t outer);
    uint32_t SplitAtDiagonal(uint32_t a, uint32_t b);
    void ClipEars(uint32_t ear, int pass);
    void ClipEarsStep(uint32_t ear, int pass);
    bool IsEar(uint32_t ear) const;
    void BuildZList(uint32_t start);
    void SortZList(uint32_t list);
    int32_t ZCode(float x, float y) const;
    uint32_t CureCrossings(uint32_t start);
    void SplitAndClip(uint32_t start);
    bool DiagonalCrossesRing(uint32_t a, uint32_t b) const;
    bool IsDiagonalInside(uint32_t a, uint32_t b) const;
    bool IsMidpointInside(uint32_t a, uint32_t b) const;
    void CompactVertices();

    uint32_t AddNode(glm::vec2 point);
    void RemoveNode(uint32_t p);
    void EmitTriangle(uint32_t a, uint32_t b, uint32_t c);
    bool Equal(uint32_t p, uint32_t q) const;
    float D(uint32_t p, uint32_t q, uint32_t r) const;
    bool Crosses(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const;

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
};
