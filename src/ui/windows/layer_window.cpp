/*
 * Edits the selected layer in place, through the pointer that BeginLayerEditor hands out. The data
 * source comes first because the layer types on offer depend on it; ApplyLayerSourceRules then
 * gets both the new state and the one from before the edit. The builder options are drawn last,
 * for the builder type just chosen, and EndLayerEditor receives the same edit to finish the frame.
 */
#include "ui/windows/layer_window.h"

#include "scene/tiler_layer.h"
#include "ui/state/window_frame.h"
#include "ui/widgets/layer_list.h"
#include "ui/widgets/window_widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <vector>

namespace
{
// Cases with the same label edit the same member, so the Fixed Height entered for a line is also
// the one shown for a polygon.
void DrawBuilderOptions(SceneDesc::LayerDesc::BuilderOptionsDesc& options, EBuilderType type)
{
    switch (type)
    {
    case EBuilderType::Line:
        InputFiniteFloat("Width", &options.width);
        InputFiniteFloat("Fixed Height", &options.heightExtrusion);
        InputFiniteFloat("Height Offset", &options.heightOffset);
        InputFiniteFloat("Extra Height", &options.heightExtraHeight);
        ImGui::Checkbox("Extrude", &options.extrude);
        break;
    case EBuilderType::Polygon:
        InputFiniteFloat("Minimum Height", &options.minHeight);
        InputFiniteFloat("Fixed Height", &options.heightExtrusion);
        InputFiniteFloat("Height Offset", &options.heightOffset);
        InputFiniteFloat("Extra Height", &options.heightExtraHeight);
        ImGui::Checkbox("Extrude", &options.extrude);
        break;
    case EBuilderType::Point:
        InputFiniteFloat("Scale", &options.scale);
        InputFiniteFloat("Height Offset", &options.heightOffset);
        break;
    case EBuilderType::None:
        break;
    }
}
} // namespace

UILayerWindow::UILayerWindow() : UIWindow("\xef\x97\xbd layer") {}

void UILayerWindow::Draw(WindowFrame& frame)
{
    const LayerEdit edit = BeginLayerEditor(*this, frame);
    if (edit.open)
    {
        SceneDesc::LayerDesc& layer = *edit.layer;
        const TilerState& tiler = frame.Tiler();
        const std::vector<std::string> sourceNames = tiler.GetDataSourceNames();
        StringCombo("Data Source", &sourceNames, &layer.source);
        ImGui::InputText("Layer Name", &layer.name);
        // Looked up after the combo, so a source picked in this frame already decides the layer
        // types below. A null result draws no type combo.
        const DataSource* source = tiler.FindDataSource(layer.source);
        if (source && source->type != EDataSourceType::GeoJsonDocument)
            StringCombo("Layer Type", &source->desc.layerKinds, &layer.layerKind);
        // Has to follow both combos, or it would miss a source or layer type changed in this
        // frame.
        ApplyLayerSourceRules(layer, edit.before, tiler);

        if (ImGui::CollapsingHeader("\xef\x86\xb2 Geometry Builder"))
        {
            static const std::vector<std::string> builderTypes = {"Line", "Polygon", "Point"};
            StringCombo("Builder Type", &builderTypes, &layer.builderType);
            DrawBuilderOptions(layer.builderOptions, BuilderTypeFromString(layer.builderType));
        }
    }
    EndLayerEditor(*this, frame, edit);
}
