/*
 * Merges the draw rules of the layers a feature matches, then turns stops and functions into
 * values for the context's zoom. match walks the layer tree with an explicit stack and hands each
 * matching layer to mergeRules, which fills a rule's slots with pointers to the layers' own
 * parameters. evaluateRule later repoints slots at one array shared by the matcher's rules, so a
 * caller has to finish with one rule before evaluating the next.
 */
#include "map/engine/draw_rule.h"

#include "map/engine/filter_context.h"
#include "map/engine/stops.h"
#include "map/engine/style_layer.h"
#include "map/engine/tile_data.h"

namespace MapEngine
{

DrawRuleEntry::DrawRuleEntry(std::string ruleName, int32_t ruleId, std::vector<DrawParam> ruleParams)
    : params(std::move(ruleParams)), name(std::move(ruleName)), id(ruleId)
{
}

const DrawParam& DrawRule::emptyParam()
{
    static const DrawParam empty;
    return empty;
}

void DrawRule::set(const DrawParam& param, const char* fromLayer, int32_t fromDepth)
{
    const auto k = static_cast<size_t>(param.key);
    if (k >= size_t(kDrawParamKeyCount))
        return;
    // Only the address is kept, so param has to outlive the rule. The range check above also keeps
    // the shift in keyBit below 64.
    slots[k] = {&param, fromLayer, fromDepth};
    keyMask |= keyBit(param.key);
}

const DrawParam& DrawRule::findParameter(DrawParamKey key) const
{
    const auto k = static_cast<size_t>(key);
    if (k >= size_t(kDrawParamKeyCount) || !hasKey(key) || !slots[k].param)
        return emptyParam();
    return *slots[k].param;
}

const std::string& DrawRule::getStyleName() const
{
    const DrawParam& style = findParameter(DrawParamKey::style);
    if (style.value.is<NoValue>() && !style.stops && style.function < 0)
        return *name;
    return style.value.get<std::string>();
}

DrawRuleMatcher::DrawRuleMatcher() = default;

bool DrawRuleMatcher::match(const TileDataFeature& feature, const StyleLayer& layer, FilterContext& context)
{
    context.setGeometry(feature);
    rules.clear();
    stack.clear();
    if (!layer.visible() || !layer.filter().matches(feature.props, context))
        return false;
    stack.emplace_back(&layer, 1);
    while (!stack.empty())
    {
        // Copied out, because pop_back destroys the element and the pushes below may move the
        // stack's storage.
        const auto [current, depth] = stack.back();
        stack.pop_back();
        mergeRules(*current, depth);
        for (const StyleLayer& sublayer : current->sublayers())
        {
            if (!sublayer.visible() || !sublayer.filter().matches(feature.props, context))
                continue;
            stack.emplace_back(&sublayer, depth + 1);
            // Later siblings are not even tested, while those already pushed are still merged.
            if (sublayer.exclusive())
                break;
        }
    }
    return true;
}

void DrawRuleMatcher::mergeRules(const StyleLayer& layer, int32_t depth)
{
    const char* layerName = layer.name().c_str();
    for (const DrawRuleEntry& entry : layer.rules())
    {
        DrawRule* found = nullptr;
        for (DrawRule& rule : rules)
        {
            if (rule.id == entry.id)
            {
                found = &rule;
                break;
            }
        }
        if (found)
        {
            for (const DrawParam& param : entry.params)
            {
                const auto k = static_cast<size_t>(param.key);
                if (k >= size_t(kDrawParamKeyCount))
                    continue;
                // Only a strictly deeper layer replaces a value. The stack pops the last sibling
                // first, so when siblings A and B both set color at depth 2, B is merged first and
                // A then fails 2 > 2: the later sibling wins.
                if (!found->hasKey(param.key) || depth > found->slots[k].depth)
                    found->set(param, layerName, depth);
            }
            continue;
        }
        rules.emplace_back();
        DrawRule& rule = rules.back();
        rule.name = &entry.name;
        rule.id = entry.id;
        for (const DrawParam& param : entry.params)
            rule.set(param, layerName, depth);
    }
}

bool DrawRuleMatcher::evaluateRule(DrawRule& rule, FilterContext& context)
{
    const DrawParam& visible = rule.findParameter(DrawParamKey::visible);
    // Leaves before a slot is repointed, so a hidden rule costs no evaluation.
    if (visible.value.is<bool>() && !visible.value.get_unchecked<bool>())
        return false;
    const float zoom = float(context.getZoom());
    for (int k = 0; k < kDrawParamKeyCount; ++k)
    {
        const auto key = static_cast<DrawParamKey>(k);
        DrawRule::Slot& slot = rule.slots[k];
        if (!rule.hasKey(key))
        {
            slot.param = nullptr;
            continue;
        }
        const DrawParam* param = slot.param;
        if (!param || (param->function < 0 && !param->stops))
            continue;
        DrawParam& out = evaluated[k];
        // The result goes into a copy, since the source parameter belongs to the scene and other
        // threads may be reading it.
        out = *param;
        slot.param = &out;
        // A parameter with both a function and stops uses the function.
        if (out.function >= 0)
            context.evalFunction(out.function, out);
        else
            out.stops->evalParam(out.key, out.value, zoom);
    }
    return true;
}

} // namespace MapEngine
