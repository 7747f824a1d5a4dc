#include "map/scene/ease.h"

#include <cmath>

namespace MapEngine
{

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

} // namespace MapEngine
