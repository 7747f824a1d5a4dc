#pragma once

#include <functional>

namespace MapEngine
{

enum class EaseType
{
    linear = 0,
    cubic = 1,
    quintic = 2,
    sine = 3,
};

// The curve of an ease type at t in [0, 1]; every curve starts at 0 and ends at 1.
float ease(EaseType type, float t);

// A running camera animation. elapsed is negative until the first update after the start, which
// applies progress 0 whatever its time step.
struct Ease
{
    float elapsed = -1.0f;
    float duration = 0.0f;
    std::function<void(float progress)> step;
};

} // namespace MapEngine
