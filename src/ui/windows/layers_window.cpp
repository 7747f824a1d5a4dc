/*
 * Shows the scene's layers and changes their list through a row of five icon buttons. A click
 * copies the list, runs one layer operation on the original and compares the two, so
 * MarkLayersEdited is called after the window and only for a real change. The list box is drawn
 * after the buttons and therefore shows the list as they left it.
 */
#include "ui/windows/layers_window.h"

#include "ui/state/window_frame.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/layer_list.h"
#include "ui/widgets/window_widgets.h"

#include <imgui.h>

#include <cfloat>
#include <string>

namespace
{
constexpr float kButtonSide = 18.0f;
constexpr float kButtonStride = 30.0f;
} // namespace

UILayersWindow::UILayersWindow() : UIWindow("layers") {}

// The type is compared exactly: "Line" gets a glyph, "line" only the name. The blank also ends the
// last hex escape, which would otherwise swallow a following hex digit.
std::string LayerListLabel(const std::string& builderType, const std::string& name)
{
    if (builderType == "Line")
        return "\xef\x9e\xa4 " + name;
    if (builderType == "Polygon")
        return "\xef\x97\x8b " + name;
    if (builderType == "Point")
        return "\xef\x88\xac " + name;
    return name;
}

void UILayersWindow::Draw(WindowFrame& frame)
{
    LayerList& layers = frame.sceneDesc.layers;
    bool edited = false;
    if (Begin())
    {
        const float start = ImGui::GetCursorPosX();
        const EIcon icons[] = {EIcon::Plus, EIcon::Trash, EIcon::Layers, EIcon::ChevronUp, EIcon::ChevronDown};
        for (int i = 0; i < 5; ++i)
        {
            // Places the buttons at start + 30, 60, 90 and 120, whatever width each one takes.
            if (i > 0)
                ImGui::SameLine(start + kButtonStride * static_cast<float>(i));
            if (!IconButton(frame, icons[i], kButtonSide))
                continue;
            // Copied only on a click: the list is large, and nothing else here changes it.
            const LayerList before = layers;
            refusal.clear();
            switch (i)
            {
            case 0:
                refusal = AddLayer(layers);
                break;
            case 1:
                DeleteSelectedLayer(layers, frame.selectedLayer);
                break;
            case 2:
                refusal = DuplicateSelectedLayer(layers, frame.selectedLayer);
                break;
            case 3:
                MoveSelectedLayerUp(layers, frame.selectedLayer);
                break;
            default:
                MoveSelectedLayerDown(layers, frame.selectedLayer);
                break;
            }
            // A click that leaves the list equal to its copy, such as a refused add, causes no
            // re-tiling.
            edited = edited || layers != before;
        }
        if (!refusal.empty())
            ErrorText(refusal);

        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        if (ImGui::BeginListBox("##label", ImVec2(-FLT_MIN, -FLT_MIN)))
        {
            for (size_t i = 0; i < layers.size(); ++i)
            {
                const int index = static_cast<int>(i);
                // Layers may share name and builder type; the index keeps their ImGui IDs apart.
                ImGui::PushID(index);
                const std::string label = LayerListLabel(layers[i].builderType, layers[i].name);
                // Selecting a layer leaves edited alone, so it does not re-tile.
                if (ImGui::Selectable(label.c_str(), frame.selectedLayer == index))
                    frame.selectedLayer = index;
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
    }
    End();

    if (edited)
        MarkLayersEdited(frame);
}
