#include "ui/widgets/view_cube.h"

#include "render/camera.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <vector>

TEST(ViewCube, ClickedFaceTurnsTheCameraToThatSide)
{
    struct FaceCase
    {
        int face;
        // Where the camera ends up, relative to its target (normalised).
        glm::vec3 side;
    };
    const std::vector<FaceCase> cases = {
        {0, {1, 0, 0}}, {1, {-1, 0, 0}}, {2, {0, 1, 0}}, {4, {0, 0, 1}}, {5, {0, 0, -1}},
    };
    for (const FaceCase& c : cases)
    {
        SCOPED_TRACE(c.face);
        Camera camera(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 24.0f, 0.0f, 0.1f);
        const float distance = camera.distance;
        camera.SetViewMatrix(ViewMatrixForFace(c.face));
        const glm::vec3 offset = glm::normalize(camera.position - camera.target);
        // The pitch stays within the camera's limits, so the sides look down by half a degree.
        EXPECT_GT(glm::dot(offset, c.side), 0.99f);
        EXPECT_NEAR(camera.distance, distance, 1e-4f);
        // The face the camera now looks at is the one under the cube's centre.
        EXPECT_EQ(PickViewCubeFace(camera.GetViewMatrix(), glm::vec2(0.5f, 0.5f)), c.face);
    }
}

TEST(ViewCube, PicksOnlyFacesTurnedTowardsTheViewer)
{
    // The start camera looks down at 45 degrees from +z: the top and the front are seen.
    Camera camera(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 24.0f, 0.0f, 0.1f);
    const glm::mat4 view = camera.GetViewMatrix();
    EXPECT_EQ(PickViewCubeFace(view, glm::vec2(0.5f, 0.35f)), 2);
    EXPECT_EQ(PickViewCubeFace(view, glm::vec2(0.5f, 0.65f)), 4);
    // Outside the cube's outline nothing is picked.
    for (const glm::vec2 point : {glm::vec2(0.02f, 0.02f), glm::vec2(0.98f, 0.5f), glm::vec2(-1.0f, 0.5f)})
        EXPECT_EQ(PickViewCubeFace(view, point), -1);
}
