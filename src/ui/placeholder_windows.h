#pragma once

#include "ui/ui_window.h"

// The settings, layer, layers, material and matchers windows keep their places in the layout and
// show an empty window until their editors are built.
class UIPlaceholderWindow : public UIWindow
{
public:
    explicit UIPlaceholderWindow(const char* name) : UIWindow(name) {}
    void Draw(FrameContext& frame) override;
};

class UISettingsWindow : public UIPlaceholderWindow
{
public:
    UISettingsWindow() : UIPlaceholderWindow("settings") {}
};

class UILayerWindow : public UIPlaceholderWindow
{
public:
    UILayerWindow() : UIPlaceholderWindow("\uF5FD layer") {}
};

class UILayersWindow : public UIPlaceholderWindow
{
public:
    UILayersWindow() : UIPlaceholderWindow("layers") {}
};

class UIMaterialWindow : public UIPlaceholderWindow
{
public:
    UIMaterialWindow() : UIPlaceholderWindow("\uF0AC material") {}
};

class UIMatcherWindow : public UIPlaceholderWindow
{
public:
    UIMatcherWindow() : UIPlaceholderWindow("\uF0E8 matchers") {}
};
