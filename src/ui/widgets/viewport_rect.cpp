/*
 * Fits an image of a given aspect ratio into a window and centres it. Sizes are cut to whole
 * pixels in 64-bit integers first, so that products and quotients stay in range, and become floats
 * only in the result.
 */
#include "ui/widgets/viewport_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Truncated towards zero and held to [0, limit], so a huge quotient never overflows the cast.
int64_t TruncateTo(double value, int64_t limit)
{
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0.0))
        return 0;
    return value >= static_cast<double>(limit) ? limit : static_cast<int64_t>(value);
}
} // namespace

ViewportRect ComputeViewportRect(float windowWidth, float windowHeight, const glm::vec2& resolution)
{
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    const int64_t w = TruncateTo(windowWidth, kLimit);
    const int64_t h = TruncateTo(windowHeight, kLimit);
    const double rx = resolution.x;
    const double ry = resolution.y;

    int64_t width = w;
    int64_t height = h;
    if (std::isfinite(rx) && std::isfinite(ry) && rx > 0.0 && ry > 0.0)
    {
        // An 800 x 600 window with a 1920 x 1080 resolution allows a width of min(800, 1066) = 800
        // and a height of min(600, 450) = 450, which puts y at 75.
        width = std::min(w, TruncateTo(static_cast<double>(h) * rx / ry, kLimit));
        height = std::min(h, TruncateTo(ry * static_cast<double>(w) / rx, kLimit));
    }

    ViewportRect rect;
    // When the spare space is odd, the extra pixel falls on the right or at the bottom.
    rect.x = static_cast<float>((w - width) / 2);
    rect.y = static_cast<float>((h - height) / 2);
    rect.width = static_cast<float>(width);
    rect.height = static_cast<float>(height);
    rect.contentWidth = static_cast<float>(w);
    rect.contentHeight = static_cast<float>(h);
    return rect;
}
