#pragma once

#include <string>
#include <vector>

// A combo box over the items with the current text as its preview; the item equal to the current
// text is shown selected and takes the default focus. Picking an item assigns it to current. True
// when current changed. Items may repeat: each has an id of its own. Inside a Dear ImGui frame.
bool StringCombo(const char* label, const std::vector<std::string>* items, std::string* current);
