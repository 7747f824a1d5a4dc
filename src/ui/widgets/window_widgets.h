#pragma once

#include <glm/vec3.hpp>

#include <string>
#include <vector>

#include "scene/scene_desc.h"

class UIWindow;
class WindowFrame;

// Pieces the layer, layers, matchers, material and settings windows share. Inside a Dear ImGui
// frame, main thread only.

// The layer WindowFrame::selectedLayer names, or null when it names none (undo may leave it past
// a shorter list).
SceneDesc::LayerDesc* SelectedLayer(WindowFrame& frame);
// After an edit of the layers: the scene re-tiles and its unsaved mark is brought up to date.
void MarkLayersEdited(WindowFrame& frame);

// The padding (8, 8) and item spacing (6, 4) of the editor windows, pushed before their Begin and
// popped after their End.
void PushEditorWindowStyle();
void PopEditorWindowStyle();

// An editor window's draw of the selected layer, from BeginLayerEditor to EndLayerEditor.
struct LayerEdit
{
    // The selected layer; null when none is selected, and then nothing was begun.
    SceneDesc::LayerDesc* layer = nullptr;
    // The layer as the draw found it, which EndLayerEditor compares with.
    SceneDesc::LayerDesc before;
    // The window is shown this frame: draw its controls.
    bool open = false;
};
// The opening the layer and matcher windows share: the selected layer, the editor style and the
// window begun with its fields at 40 % of its width.
LayerEdit BeginLayerEditor(UIWindow& window, WindowFrame& frame);
// Closes what BeginLayerEditor opened; an edit of the layer re-tiles (see MarkLayersEdited).
void EndLayerEditor(UIWindow& window, WindowFrame& frame, const LayerEdit& edit);

// A float field without step buttons, format "%.3f". A typed value that is not finite (the text
// may overflow the float) is refused and the old value kept: such a value could not be saved.
// True when the value changed.
bool InputFiniteFloat(const char* label, float* value);

// A float slider over [min, max], format "%.3f". Typed values are clamped too, and a value that
// is not finite leaves the old one.
bool SliderBoundedFloat(const char* label, float* value, float min, float max);

// An RGB colour edit; an edit that leaves a component not finite is refused.
bool ColorEditFinite(const char* label, glm::vec3* color);

// A combo box of the items with the current text as preview; picking an item assigns it. True
// when the choice changed.
bool StringCombo(const char* label, const std::vector<std::string>* items, std::string* current);

// A line in the error colour: why an edit was refused or a check failed.
void ErrorText(const std::string& text);
