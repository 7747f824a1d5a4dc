#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

// The small view-orientation cube of the viewport: the camera's orientation drawn as a cube, whose
// faces turn the camera to look at the scene from that side when clicked.

// Faces in this order: +X, -X, +Y (top), -Y, +Z, -Z.
constexpr int kViewCubeFaceCount = 6;

// The face under the point (in units of the cube's square, 0..1 left to right and top to bottom)
// among the faces that turn towards the viewer, the one facing it most; -1 for none.
int PickViewCubeFace(const glm::mat4& view, const glm::vec2& point);

// The view matrix of a camera on the face's side of the target looking at it, the scene's up kept
// up (the top face looks straight down with -Z up on screen; the bottom one straight up).
glm::mat4 ViewMatrixForFace(int face);

// Draws the cube into the current window's draw list at (x, y), size x size, and turns view to a
// clicked face. True when view changed. Main thread, inside a Dear ImGui frame.
bool DrawViewCube(glm::mat4& view, float x, float y, float size);
