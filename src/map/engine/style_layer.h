#pragma once

#include "map/engine/draw_rule.h"
#include "map/engine/feature_filter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MapEngine
{

// One node of a scene's layer tree: a filter, draw rules and sublayers. Built bottom-up by the
// scene reader on the main thread (each constructor sorts its complete sublayer list: exclusive
// first, then by priority, then by name in descending byte order), then read-only, read by every
// tile-worker thread at once.
class StyleLayer
{
public:
    StyleLayer(std::string name, FeatureFilter filter, std::vector<DrawRuleEntry> rules,
               std::vector<StyleLayer> sublayers, int32_t priority, bool visible, bool exclusive);

    const FeatureFilter& filter() const { return layerFilter; }
    const std::string& name() const { return layerName; }
    const std::vector<DrawRuleEntry>& rules() const { return layerRules; }
    const std::vector<StyleLayer>& sublayers() const { return layerSublayers; }
    int32_t priority() const { return layerPriority; }
    bool visible() const { return isVisible; }
    bool exclusive() const { return isExclusive; }

private:
    FeatureFilter layerFilter;
    std::string layerName;
    std::vector<DrawRuleEntry> layerRules;
    std::vector<StyleLayer> layerSublayers;
    int32_t layerPriority = 0;
    bool isVisible = true;
    bool isExclusive = false;
};

// The root of one layer tree, bound to a tile source by name and to some of its data layers.
class DataLayer : public StyleLayer
{
public:
    DataLayer(StyleLayer layer, std::string source, std::vector<std::string> collections);

    const std::string& source() const { return sourceName; }
    const std::vector<std::string>& collections() const { return collectionNames; }

private:
    std::string sourceName;
    std::vector<std::string> collectionNames;
};

} // namespace MapEngine
