/*
 * Supplies the shared frame around the layer editors and input controls that report only real
 * changes. An editor copies the selected layer when it opens, lets its controls write straight
 * into the layer, and on closing compares the two to decide whether the scene must re-tile. The
 * number controls edit a local copy first and write it back only once it is accepted, so a refused
 * input never reaches the layer.
 */
#include "ui/widgets/window_widgets.h"

#include "ui/state/window_frame.h"
#include "ui/widgets/ui_window.h"

#include <imgui.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

SceneDesc::LayerDesc* SelectedLayer(WindowFrame& frame)
{
    std::vector<SceneDesc::LayerDesc>& layers = frame.sceneDesc.layers;
    // The negative test comes first because the cast would turn -1 into a huge index.
    if (frame.selectedLayer < 0 || static_cast<size_t>(frame.selectedLayer) >= layers.size())
        return nullptr;
    // Points into the vector, so it holds only until the list of layers is resized.
    return &layers[static_cast<size_t>(frame.selectedLayer)];
}

void MarkLayersEdited(WindowFrame& frame)
{
    frame.rescheduleRequested = true;
    frame.RefreshUnsavedChanges();
}

void PushEditorWindowStyle()
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 4.0f));
}

// The count must match the two pushes in PushEditorWindowStyle.
void PopEditorWindowStyle() { ImGui::PopStyleVar(2); }

LayerEdit BeginLayerEditor(UIWindow& window, WindowFrame& frame)
{
    LayerEdit edit;
    edit.layer = SelectedLayer(frame);
    if (!edit.layer)
        return edit;
    // Pushed before the window begins, since Dear ImGui reads the window padding in Begin.
    PushEditorWindowStyle();
    edit.before = *edit.layer;
    edit.open = window.Begin();
    // The item width belongs to the current window, so it is pushed only when one was begun; 400
    // units of free width give fields of 160.
    if (edit.open)
        ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.4f);
    return edit;
}

void EndLayerEditor(UIWindow& window, WindowFrame& frame, const LayerEdit& edit)
{
    // Without a layer no style was pushed, and popping one here would unbalance Dear ImGui's
    // stack.
    if (!edit.layer)
        return;
    if (edit.open)
        ImGui::PopItemWidth();
    // Also called for a hidden window, where it does nothing; the style was pushed in that case
    // too and still has to be popped.
    window.End();
    PopEditorWindowStyle();
    // Reads the layer again through the pointer, so the list must not be resized between opening
    // and closing the editor.
    if (*edit.layer != edit.before)
        MarkLayersEdited(frame);
}

bool InputFiniteFloat(const char* label, float* value)
{
    float edited = *value;
    if (!ImGui::InputFloat(label, &edited, 0.0f, 0.0f, "%.3f") || !std::isfinite(edited) || edited == *value)
        return false;
    *value = edited;
    return true;
}

bool SliderBoundedFloat(const char* label, float* value, float min, float max)
{
    float edited = *value;
    if (!ImGui::SliderFloat(label, &edited, min, max, "%.3f", ImGuiSliderFlags_AlwaysClamp) || !std::isfinite(edited))
        return false;
    // std::clamp needs min <= max, which the caller has to ensure.
    edited = std::clamp(edited, min, max);
    if (edited == *value)
        return false;
    *value = edited;
    return true;
}

bool ColorEditFinite(const char* label, glm::vec3* color)
{
    glm::vec3 edited = *color;
    if (!ImGui::ColorEdit3(label, glm::value_ptr(edited)) || edited == *color)
        return false;
    // One component that is not finite drops the whole edit, so the colour is never half updated.
    for (int i = 0; i < 3; ++i)
    {
        if (!std::isfinite(edited[i]))
            return false;
    }
    *color = edited;
    return true;
}

// The text goes through "%s" so that a percent sign in it is not taken for a format.
void ErrorText(const std::string& text) { ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", text.c_str()); }

bool StringCombo(const char* label, const std::vector<std::string>* items, std::string* current)
{
    if (!items || !current)
        return false;
    bool changed = false;
    // The preview shows the current text even when it is not among the items; no entry is marked
    // then.
    if (ImGui::BeginCombo(label, current->c_str()))
    {
        for (const std::string& item : *items)
        {
            const bool selected = item == *current;
            // Picking the entry that is already chosen does not count as a change.
            if (ImGui::Selectable(item.c_str(), selected) && !selected)
            {
                *current = item;
                changed = true;
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return changed;
}
