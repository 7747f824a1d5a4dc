#include "map/engine/fly_to.h"

#include <cmath>

namespace MapEngine
{

std::function<glm::dvec3(float)> getFlyToFunction(const View& view, const glm::dvec3& start, const glm::dvec3& end,
                                                  double& length)
{
    constexpr double rho = 1.414;
    constexpr double rho2 = rho * rho;
    constexpr double rho4 = rho2 * rho2;

    const double scale = std::exp2(end.z - start.z);
    const MapProjection::BoundingBox bounds = view.getBoundsRect();
    const double w0 = std::max(bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y);
    const double w1 = w0 / scale;
    const double u1 = std::hypot(end.x - start.x, end.y - start.y);

    const double b0 = (w1 * w1 - w0 * w0 + rho4 * u1 * u1) / (2.0 * w0 * rho2 * u1);
    // ln(sqrt(b^2 + 1) - b), written so that a large b does not cancel to ln(0).
    const double r0 = -std::asinh(b0);
    const double b1 = (w1 * w1 - w0 * w0 - rho4 * u1 * u1) / (2.0 * w1 * rho2 * u1);
    const double r1 = -std::asinh(b1);
    double S = (r1 - r0) / rho;
    // Coinciding positions give NaN, a view without extent infinity: either way the path is a
    // zoom without pan.
    const bool finite = std::isfinite(S);
    if (!finite)
        S = std::abs(start.z - end.z) * 0.5;
    length = S;

    const bool pans = finite && u1 > 2.220446049250313e-16;

    return [=](float t) -> glm::dvec3 {
        if (t >= 1.0f)
            return end;
        if (pans)
        {
            const double s = t * S;
            const double u = (w0 / rho2) * (std::cosh(r0) * std::tanh(rho * s + r0) - std::sinh(r0)) / u1;
            return {start.x + (end.x - start.x) * u, start.y + (end.y - start.y) * u,
                    start.z - std::log2(std::cosh(r0) / std::cosh(rho * s + r0))};
        }
        // No pan: linear in single precision.
        const glm::vec3 from(start), change(end - start);
        return glm::dvec3(from + change * t);
    };
}

} // namespace MapEngine
