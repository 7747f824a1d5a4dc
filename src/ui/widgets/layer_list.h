#pragma once

#include "scene/scene_desc.h"
#include "scene/tiler_state.h"

#include <string>
#include <vector>

// The edits of the layers window's buttons and the rules of the layer window, on the scene's
// layer list and the selected index (-1 for none). Invalid selections are never dereferenced.
using LayerList = std::vector<SceneDesc::LayerDesc>;

// Appends a layer with the defaults; the selection is not changed. A list that holds as many
// layers as a scene file may takes none: the result is then the reason, empty otherwise.
std::string AddLayer(LayerList& layers);
// Deleting the last layer selects the new last one (-1 when the list became empty); deleting
// another keeps the index, which then selects its successor; the only layer is deleted even when
// nothing is selected; with several layers and nothing selected nothing happens.
void DeleteSelectedLayer(LayerList& layers, int& selected);
// Appends a copy of the selected layer whose name gets "_copy"; nothing without a valid selection.
// A full list takes none, as for AddLayer.
std::string DuplicateSelectedLayer(LayerList& layers, int selected);
// Swap with the neighbour; the selection follows. Nothing at the ends or without a selection.
void MoveSelectedLayerUp(LayerList& layers, int& selected);
void MoveSelectedLayerDown(LayerList& layers, int& selected);

// The layer window's rules after its controls ran, given the layer as it was before: a GeoJSON
// document source takes the layer kind "geojson"; a changed source with layer kinds takes its
// first kind; a changed layer kind empties the three matcher lists, whose keys and values belong
// to the old source layer. An unknown source name changes nothing.
void ApplyLayerSourceRules(SceneDesc::LayerDesc& layer, const SceneDesc::LayerDesc& before, const TilerState& tiler);
