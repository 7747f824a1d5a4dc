/*
 * Fixes the order of sublayers when a layer is constructed, so matching can read the tree without
 * sorting it.
 */
#include "map/engine/style_layer.h"

#include <algorithm>

namespace MapEngine
{

StyleLayer::StyleLayer(std::string name, FeatureFilter filter, std::vector<DrawRuleEntry> rules,
                       std::vector<StyleLayer> sublayers, int32_t priority, bool visible, bool exclusive)
    : layerFilter(std::move(filter)), layerName(std::move(name)), layerRules(std::move(rules)),
      layerSublayers(std::move(sublayers)), layerPriority(priority), isVisible(visible), isExclusive(exclusive)
{
    // The matcher relies on this order: exclusive layers are examined first, then by priority.
    std::sort(layerSublayers.begin(), layerSublayers.end(), [](const StyleLayer& a, const StyleLayer& b) {
        // For example, an exclusive layer of priority 9 precedes a plain one of priority 1; at
        // equal priority, "b" precedes "a".
        if (a.isExclusive != b.isExclusive)
            return a.isExclusive;
        if (a.layerPriority != b.layerPriority)
            return a.layerPriority < b.layerPriority;
        return a.layerName > b.layerName;
    });
}

// The layer arrives with its sublayers already sorted, and moving it keeps that order.
DataLayer::DataLayer(StyleLayer layer, std::string source, std::vector<std::string> collections)
    : StyleLayer(std::move(layer)), sourceName(std::move(source)), collectionNames(std::move(collections))
{
}

} // namespace MapEngine
