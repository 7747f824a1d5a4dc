#include "ui/windows/material_window.h"

#include "ui/state/window_frame.h"
#include "ui/widgets/window_widgets.h"

#include <imgui.h>

UIMaterialWindow::UIMaterialWindow() : UIWindow("\xef\x82\xac material") {}

bool DrawMaterialControls(SceneDesc::MaterialDesc& material)
{
    bool changed = SliderBoundedFloat("Metallic", &material.metallic, 0.001f, 1.0f);
    changed |= SliderBoundedFloat("Roughness", &material.roughness, 0.001f, 1.0f);
    changed |= ColorEditFinite("Color", &material.albedo);
    return changed;
}

void UIMaterialWindow::Draw(WindowFrame& frame)
{
    SceneDesc::LayerDesc* layer = SelectedLayer(frame);
    if (!layer)
        return;
    SceneDesc::MaterialDesc& material = layer->material;

    PushEditorWindowStyle();
    bool changed = false;
    if (Begin())
    {
        ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.4f);
        changed = DrawMaterialControls(material);
        changed |= ColorEditFinite("Emission", &material.emission);
        ImGui::PopItemWidth();
    }
    End();
    PopEditorWindowStyle();

    if (changed)
        MarkLayersEdited(frame);
}
