#pragma once

#include "ui/widgets/ui_window.h"

// " layer" (after its glyph): the selected layer's data source, name, source layer and mesh
// builder with the builder's options. Absent while no valid layer is selected. Changing the source
// or the source layer empties the layer's conditions (see ApplyLayerSourceRules); any change
// re-tiles and is compared with the saved scene for the unsaved mark.
class UILayerWindow : public UIWindow
{
public:
    UILayerWindow();
    void Draw(WindowFrame& frame) override;
};
