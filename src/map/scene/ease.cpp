/*
 * Turns a target camera into an animation that is stepped from outside with frame times. The two
 * factories read the view once for the start, choose the nearer end longitude and rotation, and
 * pack the interpolation into a step function. Advancing the result maps elapsed time to a
 * progress from 0 to 1 and calls that function, which writes straight to the view.
 */
#include "map/scene/ease.h"

#include "core/numeric.h"
#include "map/engine/fly_to.h"
#include "map/engine/map_projection.h"
#include "map/engine/view.h"

#include <algorithm>
#include <cmath>

namespace MapEngine
{

namespace
{
constexpr float kTwoPiFloat = 6.2831855f;
constexpr double kTwoPi = 6.283185307179586;

// The start and end of a move, centres in metres.
struct Endpoints
{
    glm::dvec2 start;
    glm::dvec2 end;
    float startZoom;
    float startRotation;
    float endRotation;
    float startTilt;
};

Endpoints endpointsOf(const View& view, const CameraPosition& p)
{
    // The ends are fixed here, when the move is made. Later changes to the view do not shift the
    // start; the next step overwrites them.
    const glm::dvec2 startLngLat = view.getCenterLngLat();
    const double endLongitude = nearerLongitude(startLngLat.x, p.longitude);
    Endpoints ends;
    ends.start = MapProjection::lngLatToMeters(startLngLat.x, startLngLat.y);
    ends.end = MapProjection::lngLatToMeters(endLongitude, p.latitude);
    ends.startZoom = view.getZoom();
    ends.startRotation = view.getRoll();
    ends.endRotation = shorterRotation(ends.startRotation, p.rotation);
    ends.startTilt = view.getPitch();
    return ends;
}

float lerp(float start, float end, float e) { return start + (end - start) * e; }
} // namespace

float ease(EaseType type, float t)
{
    switch (type)
    {
    case EaseType::linear:
        return t;
    case EaseType::cubic:
        return (3.0f - 2.0f * t) * t * t;
    case EaseType::quintic:
        return (6.0f * t * t - 15.0f * t + 10.0f) * t * t * t;
    case EaseType::sine:
        return 0.5f - 0.5f * std::cos(3.14159265f * t);
    }
    return t;
}

bool Ease::advance(float dt)
{
    if (duration > 0.0f)
    {
        // The first call turns the negative start value into 0 and ignores dt. The cap at duration
        // makes the last progress exactly 1.
        elapsed = elapsed < 0.0f ? 0.0f : std::min(elapsed + dt, duration);
        step(std::min(1.0f, elapsed / duration));
    }
    else
    {
        // Equal values make the comparison below false, and so does NaN, so the animation ends
        // here.
        elapsed = duration;
        step(1.0f);
    }
    return elapsed < duration;
}

double nearerLongitude(double start, double target)
{
    if (target - start > 180.0)
        return target - 360.0;
    // From 170 to -170 the difference is -340: the target becomes 190 and the move spans 20
    // degrees.
    if (target - start < -180.0)
        return target + 360.0;
    return target;
}

float shorterRotation(float start, float target)
{
    float d = target - start;
    // Brings the difference into one positive turn; above half a turn it then goes backwards. From
    // 0.5 to 6.0 the difference 5.5 becomes about -0.78, so the result is about -0.28.
    d = d - std::floor(d / kTwoPiFloat) * kTwoPiFloat;
    double turn = d;
    if (turn > kPi)
        turn -= kTwoPi;
    return static_cast<float>(start + turn);
}

Ease makeEasedMove(View& view, const CameraPosition& p, float duration, EaseType type)
{
    const Endpoints ends = endpointsOf(view, p);
    // Clamped before interpolating, so the zoom eases up to the limit instead of reaching it early
    // and stopping there.
    const float endZoom = std::clamp(p.zoom, view.getMinZoom(), view.getMaxZoom());
    const float endTilt = p.tilt;
    Ease move;
    move.duration = duration;
    move.step = [&view, ends, endZoom, endTilt, type](float t) {
        const float e = ease(type, t);
        const glm::dvec2 position = ends.start + (ends.end - ends.start) * static_cast<double>(e);
        view.setPosition(position.x, position.y);
        view.setZoom(lerp(ends.startZoom, endZoom, e));
        view.setRoll(lerp(ends.startRotation, ends.endRotation, e));
        view.setPitch(lerp(ends.startTilt, endTilt, e));
    };
    return move;
}

Ease makeFlyTo(View& view, const CameraPosition& p, float duration, float speed)
{
    const Endpoints ends = endpointsOf(view, p);
    const float endTilt = p.tilt;
    double distance = 0.0;
    auto curve = getFlyToFunction(view, glm::dvec3(ends.start, ends.startZoom), glm::dvec3(ends.end, p.zoom), distance);
    if (!(speed > 0.0f))
        speed = 1.0f;
    // A path length of 6 at speed 2 takes 3 seconds.
    if (duration < 0.0f)
        duration = static_cast<float>(distance / speed);

    Ease move;
    move.duration = duration;
    move.step = [&view, ends, endTilt, curve](float t) {
        const glm::dvec3 at = curve(t);
        view.setPosition(at.x, at.y);
        view.setZoom(static_cast<float>(at.z));
        // The curve covers centre and zoom and takes the plain progress; rotation and tilt get
        // their own cubic easing.
        const float e = ease(EaseType::cubic, t);
        view.setRoll(lerp(ends.startRotation, ends.endRotation, e));
        view.setPitch(lerp(ends.startTilt, endTilt, e));
    };
    return move;
}

} // namespace MapEngine
