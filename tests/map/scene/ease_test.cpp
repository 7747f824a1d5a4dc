/*
 * Checks timed camera moves in three layers: the curves and the clock of Ease, the helpers that
 * pick the shorter way round, and the complete moves built by makeEasedMove and makeFlyTo. A built
 * move acts on the view it was given, so the tests drive it and then read the camera back from
 * that view. Most of the camera checks call step directly with a progress from 0 to 1, which
 * leaves elapsed time out of them; advance is what turns frame times into that progress.
 */
#include "map/engine/fly_to.h"
#include "map/engine/map_projection.h"
#include "map/engine/view.h"
#include "map/scene/ease.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace MapEngine;

namespace
{
View ViewAt(double longitude, double latitude, float zoom, float rotation = 0.0f)
{
    View view(800, 600);
    view.setZoom(zoom);
    view.setCenterLngLat(longitude, latitude);
    view.setRoll(rotation);
    view.update();
    return view;
}
} // namespace

TEST(Ease, CurvesRunFromZeroToOne)
{
    // The curves all meet at 0, 0.5 and 1, so only the value at a quarter tells them apart: cubic
    // gives 3/16 - 2/64 = 0.15625.
    const struct
    {
        EaseType type;
        float quarter;
    } cases[] = {
        {EaseType::linear, 0.25f},
        {EaseType::cubic, 0.15625f},
        {EaseType::quintic, 0.103515625f},
        {EaseType::sine, 0.14644661f},
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(ease(c.type, 0.0f), 0.0f) << int(c.type);
        EXPECT_FLOAT_EQ(ease(c.type, 1.0f), 1.0f) << int(c.type);
        EXPECT_FLOAT_EQ(ease(c.type, 0.5f), 0.5f) << int(c.type);
        EXPECT_FLOAT_EQ(ease(c.type, 0.25f), c.quarter) << int(c.type);
    }
}

// The first step after a start applies progress 0 whatever dt is; elapsed time never passes the
// duration; a duration of 0 or less (or none) applies the end at once and ends.
TEST(Ease, AdvanceSteps)
{
    // With duration 1, the first dt of 5 is not counted; then 0.25 and 0.75 are reached, and 1.25
    // is held to 1 and ends the move. These fractions are exact in binary, so the vectors can be
    // compared without a tolerance.
    const struct
    {
        float duration;
        std::vector<float> dts;
        std::vector<float> progress;
        std::vector<bool> goesOn;
    } cases[] = {
        {0.0f, {0.016f}, {1.0f}, {false}},
        {-2.0f, {5.0f}, {1.0f}, {false}},
        {NAN, {0.016f}, {1.0f}, {false}},
        {1.0f, {5.0f, 0.25f, 0.5f, 0.5f}, {0.0f, 0.25f, 0.75f, 1.0f}, {true, true, true, false}},
        {0.5f, {0.0f, 10.0f}, {0.0f, 1.0f}, {true, false}},
    };
    for (const auto& c : cases)
    {
        std::vector<float> seen;
        Ease move;
        move.duration = c.duration;
        move.step = [&](float t) { seen.push_back(t); };
        std::vector<bool> goesOn;
        for (float dt : c.dts)
            goesOn.push_back(move.advance(dt));
        EXPECT_EQ(seen, c.progress) << c.duration;
        EXPECT_EQ(goesOn, c.goesOn) << c.duration;
    }
}

TEST(Ease, MovesTakeTheShorterWay)
{
    // The result is the target shifted by whole turns and may lie outside ±180: from 170, the
    // target -170 becomes 190, 20 degrees east instead of 340 west. At exactly half a turn the
    // target keeps its sign.
    const struct
    {
        double start;
        double target;
        double expected;
    } longitudes[] = {
        {170.0, -170.0, 190.0}, {-170.0, 170.0, -190.0}, {0.0, 180.0, 180.0},
        {0.0, -180.0, -180.0},  {0.0, 181.0, -179.0},    {10.0, -171.0, 189.0},
    };
    for (const auto& c : longitudes)
        EXPECT_DOUBLE_EQ(nearerLongitude(c.start, c.target), c.expected) << c.start << " " << c.target;

    // From 0.1 to 6.2 is 6.1 forwards, or 6.1 - 2π = -0.183 backwards. The last row is two full
    // turns, so taking off a single turn would not be enough.
    const struct
    {
        float start;
        float target;
        float turn;
    } rotations[] = {
        {0.1f, 6.2f, -0.18318531f},      {6.2f, 0.1f, 0.18318531f},        {0.0f, 3.0f, 3.0f},
        {0.0f, 3.3f, 3.3f - 6.2831853f}, {0.0f, -1.5707964f, -1.5707964f}, {1.0f, 1.0f, 0.0f},
        {0.0f, 12.566371f, 0.0f},
    };
    for (const auto& c : rotations)
        EXPECT_NEAR(shorterRotation(c.start, c.target) - c.start, c.turn, 1e-5) << c.start << " " << c.target;
}

// Across the antimeridian the eased move passes 180 degrees, not 0; rotation turns the short way;
// the zoom stops at the view's limit.
TEST(Ease, EasedMoveAcrossTheAntimeridian)
{
    View view = ViewAt(170.0, 10.0, 5.0f, 0.1f);
    CameraPosition target{-170.0, 10.0, 30.0f, 6.2f, 0.3f};
    Ease move = makeEasedMove(view, target, 1.0f, EaseType::linear);
    move.advance(0.0f);
    EXPECT_NEAR(view.getCenterLngLat().x, 170.0, 1e-9);

    for (float t : {0.25f, 0.5f, 0.75f})
    {
        move.step(t);
        const double longitude = view.getCenterLngLat().x;
        EXPECT_GT(std::fabs(longitude), 170.0 - 1e-9) << t;
        // The target zoom of 30 is limited before interpolating, so halfway is 12.75; limiting
        // each step instead would give 17.5 there.
        EXPECT_NEAR(view.getZoom(), 5.0f + (20.5f - 5.0f) * t, 1e-4) << t;
        const float roll = view.getRoll();
        // The roll falls from 0.1 through 0, after which it may read as slightly negative or as
        // just under 2π. The long way would pass about 3.15 at halfway.
        EXPECT_TRUE(roll < 0.1f + 1e-6f || roll > 6.0f) << t << " " << roll;
    }
    move.step(1.0f);
    EXPECT_NEAR(view.getCenterLngLat().x, -170.0, 1e-9);
    EXPECT_NEAR(view.getCenterLngLat().y, 10.0, 1e-9);
    EXPECT_EQ(view.getZoom(), 20.5f);
    EXPECT_NEAR(view.getRoll(), 6.2f, 1e-5);
    EXPECT_FLOAT_EQ(view.getPitch(), 0.3f);
}

// A negative duration comes from the path length and the speed (0 counting as 1); the path ends
// exactly at the target.
TEST(Ease, FlyToDurationFromSpeed)
{
    const glm::dvec2 start = MapProjection::lngLatToMeters(-74.0, 40.7);
    const glm::dvec2 end = MapProjection::lngLatToMeters(2.35, 48.85);
    View reference = ViewAt(-74.0, 40.7, 10.0f);
    double length = 0.0;
    getFlyToFunction(reference, glm::dvec3(start, 10.0), glm::dvec3(end, 12.0), length);
    // A path of no length would make the expected durations below 0 and the cases meaningless.
    ASSERT_GT(length, 1.0);

    // A negative speed also counts as 1. A duration of 0 is kept as given and not derived from the
    // path.
    const struct
    {
        float duration;
        float speed;
        float expected;
    } cases[] = {
        {-1.0f, 0.0f, static_cast<float>(length)},
        {-1.0f, -3.0f, static_cast<float>(length)},
        {-1.0f, 2.0f, static_cast<float>(length / 2.0)},
        {4.0f, 2.0f, 4.0f},
        {0.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        View view = ViewAt(-74.0, 40.7, 10.0f, 0.5f);
        Ease move = makeFlyTo(view, CameraPosition{2.35, 48.85, 12.0f, 0.5f, 0.2f}, c.duration, c.speed);
        // The tolerance scales with the expected value, so the zero duration must match exactly.
        EXPECT_NEAR(move.duration, c.expected, 1e-4 * c.expected) << c.duration << " " << c.speed;
        move.step(0.5f);
        EXPECT_LT(view.getZoom(), 10.0f) << "a long flight zooms out on the way";
        EXPECT_FLOAT_EQ(view.getRoll(), 0.5f);
        move.step(1.0f);
        EXPECT_NEAR(view.getCenterLngLat().x, 2.35, 1e-9);
        EXPECT_NEAR(view.getCenterLngLat().y, 48.85, 1e-9);
        EXPECT_EQ(view.getZoom(), 12.0f);
        EXPECT_FLOAT_EQ(view.getPitch(), 0.2f);
    }
}
