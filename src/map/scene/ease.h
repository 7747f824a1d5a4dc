#pragma once

#include <functional>

namespace MapEngine
{

class View;

enum class EaseType
{
    linear = 0,
    cubic = 1,
    quintic = 2,
    sine = 3,
};

// The curve of an ease type at t in [0, 1]; every curve starts at 0 and ends at 1.
float ease(EaseType type, float t);

// Where the camera is or shall be: centre in degrees, zoom, rotation and tilt in radians.
struct CameraPosition
{
    double longitude = 0.0;
    double latitude = 0.0;
    float zoom = 0.0f;
    float rotation = 0.0f;
    float tilt = 0.0f;
};

// A running camera animation: step applies the camera at a progress in [0, 1].
struct Ease
{
    // Negative until the first update after the start, which applies progress 0 whatever dt is.
    float elapsed = -1.0f;
    float duration = 0.0f;
    std::function<void(float progress)> step;

    // Applies the next step after dt seconds; a duration of 0 or less (or no number) applies the
    // end at once. True while the animation goes on after this step.
    bool advance(float dt);
};

// The target longitude moved by one turn when that brings it within half a turn of the start,
// so a move crosses the antimeridian rather than going round the world.
double nearerLongitude(double start, double target);
// The end rotation reached from start by the shorter way round to target.
float shorterRotation(float start, float target);

// An eased move of the view to p over duration seconds; the zoom is held to the view's limits.
// The view must outlive the result.
Ease makeEasedMove(View& view, const CameraPosition& p, float duration, EaseType type);
// A fly-to of the view to p: zoom out, pan, zoom in. A negative duration is the path length
// divided by the speed; a speed of 0 or less (or no number) is 1. The view must outlive the result.
Ease makeFlyTo(View& view, const CameraPosition& p, float duration, float speed);

} // namespace MapEngine
