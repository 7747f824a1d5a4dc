/*
 * Draws the list while the combo is open, reading the items through the pointer; with the combo
 * closed it returns before touching them.
 */
#include "ui/string_combo.h"

#include <imgui.h>

bool StringCombo(const char* label, const std::vector<std::string>* items, std::string* current)
{
    if (!ImGui::BeginCombo(label, current->c_str()))
        return false;
    bool changed = false;
    for (size_t i = 0; i < items->size(); ++i)
    {
        const std::string& item = (*items)[i];
        const bool selected = item == *current;
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(item.c_str(), selected))
        {
            // Clicking the item already selected also gets here, but does not count as a change.
            changed = changed || !selected;
            *current = item;
        }
        if (selected)
            ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return changed;
}
