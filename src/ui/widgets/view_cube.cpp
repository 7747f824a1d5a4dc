/*
 * Draws a small cube that mirrors the camera's rotation and turns the camera to a clicked face.
 * Everything works from a face index: it selects a normal, the corners are built from that normal,
 * and the view's rotation projects them without perspective onto a unit square. Drawing and
 * picking share this projection and the same visibility threshold, so a face that is not drawn
 * cannot be hit. A click replaces the whole view matrix with one built from the face's normal.
 */
#include "ui/widgets/view_cube.h"

#include <imgui.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <array>

namespace
{
// Half the cube's side in the square's units.
constexpr float kScale = 0.27f;

// The index is the face number, which the colour table and the up vectors for faces 2 and 3 also
// rely on.
const glm::vec3 kNormals[kViewCubeFaceCount] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// The face's corners, counter-clockwise seen from outside.
std::array<glm::vec3, 4> FaceCorners(int face)
{
    const glm::vec3 n = kNormals[face];
    // The first edge direction must not be parallel to the normal, so the two Y faces take X and
    // the others Y. For face 0 this gives a = (0, 1, 0), b = (0, 0, 1) and a first corner of (1,
    // -1, -1).
    const glm::vec3 a = std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 b = glm::cross(n, a);
    return {n - a - b, n + a - b, n + a + b, n - a + b};
}

// A world direction on the square: x to the right, y downwards, z towards the viewer.
glm::vec3 Project(const glm::mat3& rotation, const glm::vec3& p)
{
    const glm::vec3 v = rotation * p;
    // A corner lies at most sqrt(3) * 0.27, about 0.47, from the centre, so the cube stays inside
    // the square at any rotation.
    return glm::vec3(0.5f + v.x * kScale, 0.5f - v.y * kScale, v.z);
}

float Cross(const glm::vec2& a, const glm::vec2& b) { return a.x * b.y - a.y * b.x; }

// A point is inside a convex quad when it is on the same side of all four edges. Either winding
// works, which matters because Project flips y and so reverses it. A point exactly on an edge
// counts as inside.
bool InsideQuad(const std::array<glm::vec2, 4>& quad, const glm::vec2& point)
{
    bool anyPositive = false;
    bool anyNegative = false;
    for (size_t i = 0; i < quad.size(); ++i)
    {
        const float side = Cross(quad[(i + 1) % 4] - quad[i], point - quad[i]);
        anyPositive = anyPositive || side > 0.0f;
        anyNegative = anyNegative || side < 0.0f;
    }
    return !(anyPositive && anyNegative);
}

// How much the face turns towards the viewer: above 0 when it is seen at all.
float Facing(const glm::mat3& rotation, int face) { return (rotation * kNormals[face]).z; }

std::array<glm::vec2, 4> ProjectFace(const glm::mat3& rotation, int face)
{
    std::array<glm::vec2, 4> quad;
    const std::array<glm::vec3, 4> corners = FaceCorners(face);
    for (size_t i = 0; i < corners.size(); ++i)
        quad[i] = glm::vec2(Project(rotation, corners[i]));
    return quad;
}

// Faces seen almost edge-on project to slivers, so they are neither drawn nor picked.
constexpr float kMinFacing = 1e-3f;
} // namespace

int PickViewCubeFace(const glm::mat4& view, const glm::vec2& point)
{
    // Taking the upper 3x3 part drops the camera's translation; only its orientation counts here.
    const glm::mat3 rotation(view);
    int best = -1;
    // Starting at the threshold rejects hidden faces and picks the most frontal hit in one
    // comparison.
    float bestFacing = kMinFacing;
    for (int face = 0; face < kViewCubeFaceCount; ++face)
    {
        const float facing = Facing(rotation, face);
        if (facing > bestFacing && InsideQuad(ProjectFace(rotation, face), point))
        {
            best = face;
            bestFacing = facing;
        }
    }
    return best;
}

glm::mat4 ViewMatrixForFace(int face)
{
    // An index out of range is clamped: -1 gives face 0 and 9 gives face 5.
    const int index = std::clamp(face, 0, kViewCubeFaceCount - 1);
    const glm::vec3 eye = kNormals[index];
    // Looking straight along Y with Y as the up vector would leave lookAt without a sideways
    // direction, so the two Y faces use an up vector along Z.
    glm::vec3 up(0.0f, 1.0f, 0.0f);
    if (index == 2)
        up = glm::vec3(0.0f, 0.0f, -1.0f);
    else if (index == 3)
        up = glm::vec3(0.0f, 0.0f, 1.0f);
    return glm::lookAt(eye, glm::vec3(0.0f), up);
}

bool DrawViewCube(glm::mat4& view, float x, float y, float size)
{
    static const ImU32 kFaceColours[kViewCubeFaceCount] = {IM_COL32(200, 70, 70, 230),  IM_COL32(120, 45, 45, 230),
                                                           IM_COL32(70, 190, 90, 230),  IM_COL32(45, 110, 55, 230),
                                                           IM_COL32(70, 110, 220, 230), IM_COL32(45, 65, 130, 230)};
    const glm::mat3 rotation(view);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Converts the pointer to the unit square that picking expects: with x = 100 and size = 80, a
    // pointer at 140 gives 0.5.
    const glm::vec2 point((mouse.x - x) / size, (mouse.y - y) / size);
    const bool inside = point.x >= 0.0f && point.y >= 0.0f && point.x <= 1.0f && point.y <= 1.0f;
    const int hovered = inside ? PickViewCubeFace(view, point) : -1;

    // Back to front, so the faces nearest the viewer cover the others.
    std::array<int, kViewCubeFaceCount> order = {0, 1, 2, 3, 4, 5};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return Facing(rotation, a) < Facing(rotation, b); });
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int face : order)
    {
        if (Facing(rotation, face) <= kMinFacing)
            continue;
        const std::array<glm::vec2, 4> quad = ProjectFace(rotation, face);
        ImVec2 points[4];
        for (size_t i = 0; i < quad.size(); ++i)
            points[i] = ImVec2(x + quad[i].x * size, y + quad[i].y * size);
        const ImU32 colour = face == hovered ? IM_COL32(255, 255, 255, 240) : kFaceColours[face];
        draw->AddConvexPolyFilled(points, 4, colour);
        draw->AddPolyline(points, 4, IM_COL32(20, 20, 20, 255), ImDrawFlags_Closed, 1.0f);
    }

    // The click is handled after drawing, so the turned cube first appears on the next draw.
    if (hovered < 0 || !ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        return false;
    const glm::mat4 turned = ViewMatrixForFace(hovered);
    // Clicking the face whose exact view is already set reports no change.
    if (turned == view)
        return false;
    view = turned;
    return true;
}
