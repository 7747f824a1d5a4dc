/*
 * Keeps the two forms of a condition's kind in step: the text in type and the index an editor
 * shows. Both name tables share that index, so a text is turned into it by searching the first
 * table, and adding a condition writes the text from the index. Clearing unused fields goes by the
 * text alone and so does not depend on the index being resolved first. The source-layer look-up is
 * separate and reads only the tiler and the layer.
 */
#include "ui/widgets/matcher_fields.h"

const char* const MatcherTypeNames[kMatcherTypeCount] = {"Equals",   "IsTrue",   "Exists", "Range",
                                                         "RangeMin", "RangeMax", "Regex"};

const char* const MatcherOperatorLabels[kMatcherTypeCount] = {
    "Equals Value", "Is True", "Exists", "Within Range", "Below Value", "Above Value", "Matches Regex"};

int MatcherTypeIndex(const std::string& type)
{
    for (int i = 0; i < kMatcherTypeCount; ++i)
    {
        if (type == MatcherTypeNames[i])
            return i;
    }
    return -1;
}

void ResolveMatcherTypes(std::vector<MatcherDesc>& matchers)
{
    for (MatcherDesc& matcher : matchers)
    {
        // An index that is already set stays, even if the text differs; an unknown type is
        // searched for again on the next call.
        if (matcher.typeIndex == -1 && !matcher.type.empty())
            matcher.typeIndex = MatcherTypeIndex(matcher.type);
    }
}

std::string AddMatcher(std::vector<MatcherDesc>& matchers, int choice)
{
    if (choice < 0 || choice >= kMatcherTypeCount)
        return {};
    // Asked before the list grows, so a refusal leaves it unchanged.
    std::string refusal = ListGrowthRefusal(matchers.size());
    if (!refusal.empty())
        return refusal;
    MatcherDesc& matcher = matchers.emplace_back();
    matcher.type = MatcherTypeNames[choice];
    matcher.typeName = matcher.type;
    matcher.typeIndex = choice;
    return {};
}

void ClearUnusedMatcherFields(MatcherDesc& matcher)
{
    const std::string& type = matcher.type;
    if (type == "Equals" || type == "IsTrue")
    {
        matcher.regex.clear();
        matcher.rangeMin = 0;
        matcher.rangeMax = 0;
    }
    else if (type == "Exists")
    {
        matcher.equals.clear();
        matcher.regex.clear();
        matcher.rangeMin = 0;
        matcher.rangeMax = 0;
    }
    else if (type.compare(0, 5, "Range") == 0)
    {
        // Range, RangeMin and RangeMax all arrive here because only the first five characters are
        // compared, and all three keep both bounds.
        matcher.equals.clear();
        matcher.regex.clear();
    }
    else if (type == "Regex")
    {
        matcher.equals.clear();
        matcher.rangeMin = 0;
        matcher.rangeMax = 0;
    }
}

const DataSourceDesc::LayerInfoDesc* FindSourceLayerInfo(const TilerState& tiler, const SceneDesc::LayerDesc& layer)
{
    const DataSource* source = tiler.FindDataSource(layer.source);
    if (!source)
        return nullptr;
    for (const DataSourceDesc::LayerInfoDesc& info : source->desc.layers)
    {
        if (info.name == layer.layerKind)
            return &info;
    }
    return nullptr;
}
