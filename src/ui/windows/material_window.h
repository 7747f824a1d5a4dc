#pragma once

#include "scene/scene_desc.h"
#include "ui/widgets/ui_window.h"

// " material" (after its glyph): the selected layer's material. Materials are baked into the tile
// meshes, so any change re-tiles; it is compared with the saved scene for the unsaved mark.
// Absent while no valid layer is selected.
class UIMaterialWindow : public UIWindow
{
public:
    UIMaterialWindow();
    void Draw(WindowFrame& frame) override;
};

// "Metallic" and "Roughness" (0.001 to 1) and the colour "Color" of a material, as the material
// window and the terrain settings show them. True when any changed.
bool DrawMaterialControls(SceneDesc::MaterialDesc& material);
