#pragma once

#include "map/engine/draw_param.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MapEngine
{

class FilterContext;
class StyleLayer;
struct TileDataFeature;

// One rule as written under "draw" in a layer (or as a style's default rule). Owned by its layer
// or style; read-only once the scene is loaded.
struct DrawRuleEntry
{
    std::vector<DrawParam> params;
    std::string name;
    // Index of the name in the scene's rule names: equal names, equal ids.
    int32_t id = -1;

    DrawRuleEntry(std::string name, int32_t id, std::vector<DrawParam> params);
};

// The rules of one name merged over every layer a feature matched, one slot per parameter key.
// Slots point into the scene's layers, a style's default rule or the matcher's evaluated
// parameters: a merged rule is valid while its feature is being styled, until the next
// evaluateRule of its matcher.
struct DrawRule
{
    struct Slot
    {
        const DrawParam* param = nullptr;
        const char* layerName = nullptr;
        int32_t depth = 0;
    };

    Slot slots[kDrawParamKeyCount];
    uint64_t keyMask = 0;
    const std::string* name = nullptr;
    int32_t id = -1;
    // Set only while an outline style's builder gets the rule.
    bool isOutline = false;

    // The shared parameter that stands for every key a rule does not set (key none, no value).
    static const DrawParam& emptyParam();
    static uint64_t keyBit(DrawParamKey key) { return uint64_t(1) << static_cast<unsigned>(key); }

    bool hasKey(DrawParamKey key) const { return (keyMask & keyBit(key)) != 0; }
    void set(const DrawParam& param, const char* layerName, int32_t depth);
    // The parameter in effect, or emptyParam.
    const DrawParam& findParameter(DrawParamKey key) const;
    // The "style" text when set, else the rule's name. A "style" given by stops, a function or a
    // value that is not text raises mapbox::util::bad_variant_access ("in get<T>()").
    const std::string& getStyleName() const;
};

// Walks a layer tree for one feature, merges the rules of every matching layer (the deeper layer
// wins per key) and evaluates zoom-dependent parameters. One per tile styler; its lists are reused
// for every feature, so matching allocates only while they grow.
class DrawRuleMatcher
{
public:
    DrawRuleMatcher();

    // False (and no rules) when the root is hidden or its filter refuses the feature.
    bool match(const TileDataFeature& feature, const StyleLayer& layer, FilterContext& context);
    void mergeRules(const StyleLayer& layer, int32_t depth);
    // False when the rule's "visible" is the flag false. Stops are read at the context's zoom;
    // stops of the wrong kind for their key raise mapbox::util::bad_variant_access.
    bool evaluateRule(DrawRule& rule, FilterContext& context);

    std::vector<DrawRule>& getRules() { return rules; }
    const std::vector<DrawRule>& getRules() const { return rules; }

private:
    std::vector<DrawRule> rules;
    std::vector<std::pair<const StyleLayer*, int32_t>> stack;
    DrawParam evaluated[kDrawParamKeyCount];
};

} // namespace MapEngine
