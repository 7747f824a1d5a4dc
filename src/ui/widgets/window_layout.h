#pragma once

#include "ui/widgets/ui_window.h"

// The built-in window layout, recomputed from the window's size every frame: the same splits and
// proportions as the layout was designed with (1024 x 600 below the menu bar), with the two action
// bars at a fixed height and a 2-unit gap between neighbours. Nothing is read from or written to
// disk, so every start looks the same.
//
//   +--------+---------------------+-----------+
//   | layers |                     | settings  |
//   |        |      viewport       |           |
//   +--------+                     +-----------+
//   | layer  |                     |    map    |
//   | tabs   +---------------------+-----------+
//   |        |  viewport_actions   |map_actions|
//   +--------+---------------------+-----------+
struct WindowLayout
{
    WindowPlacement layers;
    // The node of the " layer", " material" and " matchers" tabs, tab bar included.
    WindowPlacement layerTabs;
    WindowPlacement viewport;
    WindowPlacement viewportActions;
    WindowPlacement settings;
    WindowPlacement map;
    WindowPlacement mapActions;
};

constexpr float kLayoutGap = 2.0f;
constexpr float kActionBarHeight = 32.0f;

// The layout of the area below a menu bar of menuBarHeight in a window of width x height. Sizes are
// never negative: a window too small for the fixed bars gives empty nodes, not overlapping ones.
WindowLayout ComputeWindowLayout(float width, float height, float menuBarHeight);
