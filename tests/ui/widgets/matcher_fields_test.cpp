/*
 * Checks the helpers that keep a condition's type name, type index and value fields in step with
 * each other, and the lookup from a scene layer to its source layer. The clearing test fills the
 * value fields with non-default values first, so that a cleared field can be told from a kept one.
 * The index tests compare with fixed numbers as well as with the shared name table, so moving one
 * of the pinned entries fails here.
 */
#include "ui/widgets/matcher_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
MatcherDesc Filled(const std::string& type)
{
    MatcherDesc matcher;
    matcher.key = "kind";
    matcher.type = type;
    matcher.equals = "park";
    matcher.regex = "^p";
    matcher.rangeMin = -5;
    matcher.rangeMax = 9;
    return matcher;
}

struct ClearCase
{
    std::string type;
    bool keepsEquals;
    bool keepsRegex;
    bool keepsRange;
};
} // namespace

TEST(MatcherFields, ClearingByType)
{
    const std::vector<ClearCase> cases = {
        {"Equals", true, false, false},
        {"IsTrue", true, false, false},
        {"Exists", false, false, false},
        {"Range", false, false, true},
        {"RangeMin", false, false, true},
        {"RangeMax", false, false, true},
        // Only the first five characters decide.
        {"RangeAnything", false, false, true},
        {"Regex", false, true, false},
        // Unknown types, and the case of the letters, keep everything.
        {"equals", true, true, true},
        {"Rang", true, true, true},
        {"", true, true, true},
    };
    for (const ClearCase& c : cases)
    {
        MatcherDesc matcher = Filled(c.type);
        ClearUnusedMatcherFields(matcher);
        // The key belongs to the condition whatever its type, so it survives in every case, even
        // "Exists", which clears all the rest.
        EXPECT_EQ(matcher.key, "kind") << c.type;
        EXPECT_EQ(matcher.equals, c.keepsEquals ? "park" : "") << c.type;
        EXPECT_EQ(matcher.regex, c.keepsRegex ? "^p" : "") << c.type;
        EXPECT_EQ(matcher.rangeMin, c.keepsRange ? -5 : 0) << c.type;
        EXPECT_EQ(matcher.rangeMax, c.keepsRange ? 9 : 0) << c.type;
    }
}

TEST(MatcherFields, TypesOfConditionsReadFromAFileAreResolvedOnce)
{
    std::vector<MatcherDesc> matchers(5);
    matchers[0].type = "Equals";
    matchers[1].type = "Regex";
    matchers[2].type = "Bogus";
    matchers[3].type = "";
    matchers[4].type = "Range";
    matchers[4].typeIndex = 1; // already chosen in the editor: kept
    // Names that match nothing, the empty one included, end at -1, while an index set beforehand
    // is left alone.
    ResolveMatcherTypes(matchers);
    EXPECT_EQ(matchers[0].typeIndex, 0);
    EXPECT_EQ(matchers[1].typeIndex, 6);
    EXPECT_EQ(matchers[2].typeIndex, -1);
    EXPECT_EQ(matchers[3].typeIndex, -1);
    EXPECT_EQ(matchers[4].typeIndex, 1);
    // Each name must lead back to its own position; a name listed twice would fail for one of its
    // two places.
    for (int i = 0; i < kMatcherTypeCount; ++i)
        EXPECT_EQ(MatcherTypeIndex(MatcherTypeNames[i]), i);
}

TEST(MatcherFields, AddAppendsAnEmptyConditionOfTheChosenKind)
{
    std::vector<MatcherDesc> matchers;
    AddMatcher(matchers, 0);
    AddMatcher(matchers, 5);
    AddMatcher(matchers, 7);
    AddMatcher(matchers, -1);
    // Indexes 7 and -1 lie outside the table and append nothing, so four calls leave two
    // conditions.
    ASSERT_EQ(matchers.size(), 2u);
    EXPECT_EQ(matchers[0].type, "Equals");
    EXPECT_EQ(matchers[0].typeIndex, 0);
    EXPECT_EQ(matchers[1].type, "RangeMax");
    EXPECT_EQ(matchers[1].typeName, "RangeMax");
    EXPECT_EQ(matchers[1].typeIndex, 5);
    EXPECT_TRUE(matchers[1].key.empty() && matchers[1].equals.empty() && matchers[1].regex.empty());
    EXPECT_EQ(matchers[1].rangeMin, 0);
    EXPECT_EQ(matchers[1].rangeMax, 0);
    // The operator labels run parallel to the type names: one index serves both tables.
    EXPECT_STREQ(MatcherOperatorLabels[5], "Above Value");
}

TEST(MatcherFields, SourceLayerDescriptionOfALayer)
{
    TilerState tiler;
    SceneDesc::LayerDesc layer;
    layer.source = kNextzenSourceName;
    layer.layerKind = "roads";
    const DataSourceDesc::LayerInfoDesc* info = FindSourceLayerInfo(tiler, layer);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "roads");

    // Each half of the lookup is broken alone: the kind is put back before the source is changed.
    layer.layerKind = "no-such-layer";
    EXPECT_EQ(FindSourceLayerInfo(tiler, layer), nullptr);
    layer.layerKind = "roads";
    layer.source = "no-such-source";
    EXPECT_EQ(FindSourceLayerInfo(tiler, layer), nullptr);
}
