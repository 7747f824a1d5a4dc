#pragma once

#include "ui/widgets/ui_window.h"

#include <string>

// "layers": the scene's layer list with buttons to add, delete, duplicate and reorder layers, and
// the selection that the layer, material and matchers windows edit. Any change of the list
// re-tiles and is compared with the saved scene for the unsaved mark.
class UILayersWindow : public UIWindow
{
public:
    UILayersWindow();
    void Draw(WindowFrame& frame) override;

    // Why the last add or duplicate took nothing; shown until the next click of a button.
    std::string refusal;
};

// The list entry of a layer: its builder's glyph, a blank and its name; a layer of another
// builder type gets no glyph, only the name.
std::string LayerListLabel(const std::string& builderType, const std::string& name);
