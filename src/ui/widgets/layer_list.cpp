/*
 * Edits a scene's layer list together with the index selected in it, and adjusts a layer after its
 * source or kind has changed. The list and the index belong to the caller, and each edit checks
 * the index against the current size. Adding and duplicating return a refusal text, empty when
 * nothing was refused.
 */
#include "ui/widgets/layer_list.h"

#include <utility>

namespace
{
bool IsValid(const LayerList& layers, int index) { return index >= 0 && static_cast<size_t>(index) < layers.size(); }
} // namespace

std::string AddLayer(LayerList& layers)
{
    std::string refusal = ListGrowthRefusal(layers.size());
    if (refusal.empty())
        layers.emplace_back();
    return refusal;
}

void DeleteSelectedLayer(LayerList& layers, int& selected)
{
    const int count = static_cast<int>(layers.size());
    // Must come first: with an empty list and -1 selected, the next test would hold and pop_back
    // would run on an empty vector.
    if (count == 0)
        return;
    if (selected == count - 1)
    {
        layers.pop_back();
        // With three layers and 2 selected this gives 1; with a single layer it gives -1.
        selected = count - 2;
    }
    else if (count > 1 && IsValid(layers, selected))
    {
        layers.erase(layers.begin() + selected);
    }
    else if (count == 1)
    {
        layers.clear();
        selected = -1;
    }
}

std::string DuplicateSelectedLayer(LayerList& layers, int selected)
{
    // An invalid selection returns the same empty text as success.
    if (!IsValid(layers, selected))
        return {};
    std::string refusal = ListGrowthRefusal(layers.size());
    if (!refusal.empty())
        return refusal;
    SceneDesc::LayerDesc copy = layers[static_cast<size_t>(selected)];
    copy.name += "_copy";
    layers.push_back(std::move(copy));
    return {};
}

void MoveSelectedLayerUp(LayerList& layers, int& selected)
{
    if (selected <= 0 || !IsValid(layers, selected))
        return;
    std::swap(layers[static_cast<size_t>(selected)], layers[static_cast<size_t>(selected - 1)]);
    --selected;
}

void MoveSelectedLayerDown(LayerList& layers, int& selected)
{
    if (!IsValid(layers, selected) || !IsValid(layers, selected + 1))
        return;
    std::swap(layers[static_cast<size_t>(selected)], layers[static_cast<size_t>(selected + 1)]);
    ++selected;
}

void ApplyLayerSourceRules(SceneDesc::LayerDesc& layer, const SceneDesc::LayerDesc& before, const TilerState& tiler)
{
    const DataSource* source = tiler.FindDataSource(layer.source);
    // Applied on every call, whereas the branch below waits for a changed source and so keeps a
    // kind chosen by hand.
    if (source && source->type == EDataSourceType::GeoJsonDocument)
        layer.layerKind = "geojson";
    else if (source && layer.source != before.source && !source->desc.layerKinds.empty())
        layer.layerKind = source->desc.layerKinds.front();
    // Tested after the rules above, so it catches a kind they set as well as one the user changed.
    if (layer.layerKind != before.layerKind)
    {
        layer.matchersAny.clear();
        layer.matchersAll.clear();
        layer.matchersNone.clear();
    }
}
