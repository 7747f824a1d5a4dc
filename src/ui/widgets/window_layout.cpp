/*
 * Splits the area below the menu bar into three columns and each column into stacked windows. The
 * first part of a proportional split is rounded down and the second takes what remains after the
 * gap, so rounding leaves no holes. Intermediate sizes may fall below zero in a tiny window; they
 * are brought back to zero when a placement is made.
 */
#include "ui/widgets/window_layout.h"

#include <algorithm>
#include <cmath>

namespace
{
// The design's node sizes, whose proportions the splits keep.
constexpr float kLeftPart = 688.0f;
constexpr float kRightPart = 334.0f;
constexpr float kFarLeft = 220.0f;
constexpr float kCentre = 466.0f;
constexpr float kLayersTop = 477.0f;
constexpr float kLayerTabsBottom = 537.0f;
constexpr float kSettingsTop = 291.0f;
constexpr float kMapPart = 282.0f;

// NaN and infinity become 0 too, so they cannot spread through the splits.
float NonNegative(float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; }

WindowPlacement Place(float x, float y, float width, float height)
{
    WindowPlacement placement;
    placement.x = x;
    placement.y = y;
    placement.width = NonNegative(width);
    placement.height = NonNegative(height);
    return placement;
}

// The first part's size when a length is split in this proportion, with the gap between the parts.
float FirstPart(float length, float first, float second)
{
    // For a length of 1024 split 688 to 334, 1022 remain after the gap and the first part is 688;
    // the second then starts at 690.
    return std::floor(NonNegative(length - kLayoutGap) * first / (first + second));
}
} // namespace

WindowLayout ComputeWindowLayout(float width, float height, float menuBarHeight)
{
    const float top = NonNegative(menuBarHeight);
    const float w = NonNegative(width);
    // The menu bar comes off the height before any split, and top is added back to each y.
    const float h = NonNegative(NonNegative(height) - top);

    const float leftWidth = FirstPart(w, kLeftPart, kRightPart);
    const float rightX = leftWidth + kLayoutGap;
    const float rightWidth = w - rightX;
    const float farLeftWidth = FirstPart(leftWidth, kFarLeft, kCentre);
    const float centreX = farLeftWidth + kLayoutGap;
    const float centreWidth = leftWidth - centreX;

    WindowLayout layout;
    const float layersHeight = FirstPart(h, kLayersTop, kLayerTabsBottom);
    layout.layers = Place(0.0f, top, farLeftWidth, layersHeight);
    layout.layerTabs = Place(0.0f, top + layersHeight + kLayoutGap, farLeftWidth, h - layersHeight - kLayoutGap);

    // In an area lower than 32 units the action bar takes the whole height and the viewport's
    // becomes 0.
    const float actionsHeight = std::min(kActionBarHeight, h);
    const float viewportHeight = h - actionsHeight - kLayoutGap;
    layout.viewport = Place(centreX, top, centreWidth, viewportHeight);
    // Measured up from the bottom edge, so the bar stays there however the viewport is sized.
    layout.viewportActions = Place(centreX, top + h - actionsHeight, centreWidth, actionsHeight);

    const float settingsHeight = FirstPart(h, kSettingsTop, kMapPart);
    layout.settings = Place(rightX, top, rightWidth, settingsHeight);
    const float mapTop = top + settingsHeight + kLayoutGap;
    // Clamped here and not only in Place, because this value also sets the y of the map's action
    // bar. With h = 600 the settings get 303, this part 295, the map 261 and its bar 32.
    const float mapPartHeight = NonNegative(h - settingsHeight - kLayoutGap);
    const float mapActionsHeight = std::min(kActionBarHeight, mapPartHeight);
    layout.map = Place(rightX, mapTop, rightWidth, mapPartHeight - mapActionsHeight - kLayoutGap);
    layout.mapActions = Place(rightX, mapTop + mapPartHeight - mapActionsHeight, rightWidth, mapActionsHeight);
    return layout;
}
