#include "map/engine/draw_rule.h"
#include "map/engine/filter_context.h"
#include "map/engine/polygon_style.h"
#include "map/engine/stops.h"
#include "map/engine/style_layer.h"
#include "map/engine/tile_data.h"

#include <gtest/gtest.h>

#include <mapbox/variant.hpp>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
DrawParam Param(DrawParamKey key, DrawParam::Value value) { return DrawParam{key, std::move(value)}; }

DrawRuleEntry Rule(const std::string& name, int32_t id, std::vector<DrawParam> params)
{
    return DrawRuleEntry(name, id, std::move(params));
}

// Brace-initialised with the leading members a case needs; the rest keep these defaults.
struct LayerSpec
{
    std::string name;
    FeatureFilter filter{};
    std::vector<DrawRuleEntry> rules{};
    std::vector<StyleLayer> sublayers{};
    int32_t priority = 0;
    bool visible = true;
    bool exclusive = false;
};

StyleLayer Layer(LayerSpec spec)
{
    return StyleLayer(std::move(spec.name), std::move(spec.filter), std::move(spec.rules), std::move(spec.sublayers),
                      spec.priority, spec.visible, spec.exclusive);
}

std::vector<StyleLayer> Layers(std::vector<LayerSpec> specs)
{
    std::vector<StyleLayer> layers;
    for (LayerSpec& spec : specs)
        layers.push_back(Layer(std::move(spec)));
    return layers;
}

TileDataFeature Feature(std::vector<Properties::Item> items)
{
    TileDataFeature feature;
    feature.geometryType = GeometryType::polygons;
    feature.props.items = std::move(items);
    return feature;
}

const FeatureFilter kHasKind = FeatureFilter::Existence{"kind", true};
const FeatureFilter kNoKind = FeatureFilter::Existence{"kind", false};

uint32_t OrderOf(const DrawRule& rule) { return rule.findParameter(DrawParamKey::order).value.get<uint32_t>(); }
uint32_t ColorOf(const DrawRule& rule) { return rule.findParameter(DrawParamKey::color).value.get<uint32_t>(); }
} // namespace

TEST(StyleLayer, SublayerOrder)
{
    struct Case
    {
        const char* what;
        std::vector<LayerSpec> sublayers;
        std::vector<std::string> expected;
    };
    Case cases[] = {
        {"exclusive first, then priority",
         {{"a", {}, {}, {}, 2}, {"b", {}, {}, {}, 1}, {"c", {}, {}, {}, 5, true, true}},
         {"c", "b", "a"}},
        {"equal flags and priorities: descending names",
         {{"roads:major"}, {"roads:minor"}},
         {"roads:minor", "roads:major"}},
        {"a name that extends another comes first", {{"a"}, {"ab"}}, {"ab", "a"}},
        {"none", {}, {}},
    };
    for (Case& c : cases)
    {
        const StyleLayer parent = Layer({"parent", {}, {}, Layers(std::move(c.sublayers))});
        std::vector<std::string> names;
        for (const StyleLayer& layer : parent.sublayers())
            names.push_back(layer.name());
        EXPECT_EQ(names, c.expected) << c.what;
    }
}

TEST(DrawRuleMatcher, MergePrecedence)
{
    FilterContext context;
    DrawRuleMatcher matcher;
    const TileDataFeature school = Feature({{"kind", std::string("school")}});

    // The deeper layer wins: order 2 from the sublayer beats the root's 1.
    const DataLayer deeper(
        Layer({"root",
               {},
               {Rule("P", 0, {Param(DrawParamKey::order, uint32_t(1))})},
               Layers({{"root:sub", kHasKind, {Rule("P", 0, {Param(DrawParamKey::order, uint32_t(2))})}}})}),
        "source", {"buildings"});
    ASSERT_TRUE(matcher.match(school, deeper, context));
    ASSERT_EQ(matcher.getRules().size(), 1u);
    EXPECT_EQ(OrderOf(matcher.getRules()[0]), 2u);
    EXPECT_STREQ(matcher.getRules()[0].slots[size_t(DrawParamKey::order)].layerName, "root:sub");
    EXPECT_EQ(matcher.getRules()[0].slots[size_t(DrawParamKey::order)].depth, 2);

    // Siblings: the later one in stored order is merged first and keeps the key. Stored order is
    // descending by name, so "root:b" comes before "root:a" and "root:a" is merged first.
    const DataLayer siblings(
        Layer({"root",
               {},
               {},
               Layers({{"root:a", kHasKind, {Rule("P", 0, {Param(DrawParamKey::color, uint32_t(0xA))})}},
                       {"root:b", kHasKind, {Rule("P", 0, {Param(DrawParamKey::color, uint32_t(0xB))})}}})}),
        "source", {});
    ASSERT_EQ(siblings.sublayers()[0].name(), "root:b");
    ASSERT_TRUE(matcher.match(school, siblings, context));
    ASSERT_EQ(matcher.getRules().size(), 1u);
    EXPECT_EQ(ColorOf(matcher.getRules()[0]), 0xAu);

    // Rules are kept in the order their ids were first met; a later parameter of one entry
    // replaces an earlier one of the same key.
    const DataLayer twoRules(
        Layer({"root",
               {},
               {Rule("Q", 1, {Param(DrawParamKey::order, uint32_t(5)), Param(DrawParamKey::order, uint32_t(6))}),
                Rule("P", 0, {Param(DrawParamKey::order, uint32_t(3))})}}),
        "source", {});
    ASSERT_TRUE(matcher.match(school, twoRules, context));
    ASSERT_EQ(matcher.getRules().size(), 2u);
    EXPECT_EQ(*matcher.getRules()[0].name, "Q");
    EXPECT_EQ(OrderOf(matcher.getRules()[0]), 6u);
    EXPECT_EQ(*matcher.getRules()[1].name, "P");
}

TEST(DrawRuleMatcher, WalkSkipsHiddenExclusiveAndRefusedLayers)
{
    FilterContext context;
    DrawRuleMatcher matcher;
    const TileDataFeature school = Feature({{"kind", std::string("school")}});
    auto ruleNamed = [](const std::string& name, int32_t id) {
        return Rule(name, id, {Param(DrawParamKey::order, uint32_t(id))});
    };

    // Stored order after sorting: x (exclusive), then d, c, b, a by descending name.
    const DataLayer tree(
        Layer(
            {"root",
             {},
             {},
             Layers(
                 {{"root:a", kHasKind, {ruleNamed("a", 1)}},
                  {"root:b", kHasKind, {ruleNamed("b", 2)}},
                  {"root:c", kNoKind, {ruleNamed("c", 3)}},
                  {"root:d", kHasKind, {ruleNamed("d", 4)}, Layers({{"root:d:e", {}, {ruleNamed("e", 5)}}}), 0, false},
                  {"root:x", kNoKind, {ruleNamed("x", 6)}, {}, 0, true, true}})}),
        "source", {});
    ASSERT_TRUE(matcher.match(school, tree, context));
    std::vector<std::string> names;
    for (const DrawRule& rule : matcher.getRules())
        names.push_back(*rule.name);
    // The hidden d and its visible child e are skipped, c's filter refuses, the exclusive x does
    // not match so later siblings are examined; a was pushed last and merged first.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // A matching exclusive sublayer hides every later sibling, matching or not.
    const DataLayer exclusive(Layer({"root",
                                     {},
                                     {},
                                     Layers({{"root:a", kHasKind, {ruleNamed("a", 1)}},
                                             {"root:m", kHasKind, {ruleNamed("m", 2)}, {}, 0, true, true}})}),
                              "source", {});
    ASSERT_TRUE(matcher.match(school, exclusive, context));
    ASSERT_EQ(matcher.getRules().size(), 1u);
    EXPECT_EQ(*matcher.getRules()[0].name, "m");

    // A root that refuses the feature, or is hidden, gives no match and no rules.
    const DataLayer refusing(Layer({"root", kNoKind, {ruleNamed("r", 1)}}), "source", {});
    EXPECT_FALSE(matcher.match(school, refusing, context));
    EXPECT_TRUE(matcher.getRules().empty());
    const DataLayer hidden(Layer({"root", {}, {ruleNamed("r", 1)}, {}, 0, false}), "source", {});
    EXPECT_FALSE(matcher.match(school, hidden, context));
}

TEST(DrawRuleMatcher, EvaluationAtTheContextZoom)
{
    FilterContext context;
    DrawRuleMatcher matcher;
    Stops widths;
    widths.frames = {{10.0f, 2.0f}, {12.0f, 8.0f}};
    Stops orders;
    orders.frames = {{10.0f, 0.0f}, {20.0f, 10.0f}};
    DrawParam width = Param(DrawParamKey::width, NoValue{});
    width.stops = &widths;
    DrawParam alpha = Param(DrawParamKey::alpha, NoValue{});
    alpha.stops = &orders;
    DrawParam function = Param(DrawParamKey::angle, 7.0f);
    function.function = 0;

    const DataLayer layer(
        Layer({"root", {}, {Rule("P", 0, {width, alpha, function, Param(DrawParamKey::order, uint32_t(4))})}}),
        "source", {});
    const TileDataFeature feature = Feature({});
    context.setZoom(11.0);
    ASSERT_TRUE(matcher.match(feature, layer, context));
    DrawRule& rule = matcher.getRules()[0];
    ASSERT_TRUE(matcher.evaluateRule(rule, context));
    // Widths interpolate exponentially, other keys linearly; a function keeps its value.
    ASSERT_NE(widths.evalExpFloat(11.0f), widths.evalFloat(11.0f));
    EXPECT_FLOAT_EQ(rule.findParameter(DrawParamKey::width).value.get<float>(), widths.evalExpFloat(11.0f));
    EXPECT_FLOAT_EQ(rule.findParameter(DrawParamKey::alpha).value.get<float>(), 1.0f);
    EXPECT_FLOAT_EQ(rule.findParameter(DrawParamKey::angle).value.get<float>(), 7.0f);
    EXPECT_EQ(rule.findParameter(DrawParamKey::order).value.get<uint32_t>(), 4u);
    EXPECT_EQ(rule.findParameter(DrawParamKey::width).stops, &widths);
    // Keys the rule does not set read as the shared empty parameter.
    EXPECT_EQ(&rule.findParameter(DrawParamKey::color), &DrawRule::emptyParam());
    EXPECT_EQ(DrawRule::emptyParam().key, DrawParamKey::none);
    EXPECT_EQ(DrawRule::emptyParam().function, -1);

    context.setZoom(15.0);
    ASSERT_TRUE(matcher.match(feature, layer, context));
    ASSERT_TRUE(matcher.evaluateRule(matcher.getRules()[0], context));
    EXPECT_FLOAT_EQ(matcher.getRules()[0].findParameter(DrawParamKey::alpha).value.get<float>(), 5.0f);

    // visible false drops the rule; another kind of "visible" is ignored.
    const DataLayer invisible(Layer({"root", {}, {Rule("P", 0, {Param(DrawParamKey::visible, false)})}}), "source", {});
    ASSERT_TRUE(matcher.match(feature, invisible, context));
    EXPECT_FALSE(matcher.evaluateRule(matcher.getRules()[0], context));
    const DataLayer oddVisible(Layer({"root", {}, {Rule("P", 0, {Param(DrawParamKey::visible, 0.0f)})}}), "source", {});
    ASSERT_TRUE(matcher.match(feature, oddVisible, context));
    EXPECT_TRUE(matcher.evaluateRule(matcher.getRules()[0], context));
}

TEST(DrawRule, StyleNameAndDefaultRule)
{
    FilterContext context;
    DrawRuleMatcher matcher;
    const TileDataFeature feature = Feature({});
    const DataLayer layer(Layer({"root",
                                 {},
                                 {Rule("plain", 0, {Param(DrawParamKey::order, uint32_t(1))}),
                                  Rule("named", 1, {Param(DrawParamKey::style, std::string("raster"))}),
                                  Rule("odd", 2, {Param(DrawParamKey::style, 3.0f)})}}),
                          "source", {});
    ASSERT_TRUE(matcher.match(feature, layer, context));
    std::vector<DrawRule>& rules = matcher.getRules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].getStyleName(), "plain");
    EXPECT_EQ(rules[1].getStyleName(), "raster");
    EXPECT_THROW(rules[2].getStyleName(), mapbox::util::bad_variant_access);

    // The default rule fills only what no layer set, at depth 0, whatever the layer's depth.
    PolygonStyle style("polygons");
    style.setDefaultDrawRule(std::make_unique<DrawRuleEntry>(Rule(
        "polygons", 3, {Param(DrawParamKey::order, uint32_t(9)), Param(DrawParamKey::color, uint32_t(0xFF00FF00))})));
    style.applyDefaultDrawRule(rules[0]);
    EXPECT_EQ(OrderOf(rules[0]), 1u);
    EXPECT_EQ(ColorOf(rules[0]), 0xFF00FF00u);
    const DrawRule::Slot& filled = rules[0].slots[size_t(DrawParamKey::color)];
    EXPECT_STREQ(filled.layerName, "default_style_draw_rule");
    EXPECT_EQ(filled.depth, 0);
}

TEST(FilterContext, ZoomKeywordsAndScenes)
{
    FilterContext context;
    EXPECT_EQ(context.getZoom(), -1.0);
    EXPECT_EQ(context.getSceneId(), -1);
    context.setZoom(14.0);
    EXPECT_EQ(context.getZoom(), 14.0);
    EXPECT_TRUE(context.keyword(FilterKeyword::zoom).is<PropertyNone>());
    EXPECT_TRUE(context.keyword(FilterKeyword::geometry).is<PropertyNone>());
    context.setZoom(0.0);
    EXPECT_DOUBLE_EQ(context.metersPerPixelSquared(), (40075016.68557849 / 256) * (40075016.68557849 / 256));
    EXPECT_TRUE(context.evalFunction(3));

    std::mutex lock;
    context.initScene(3, YAML::Load("global: {a: 1}"), lock);
    EXPECT_EQ(context.getSceneId(), 3);
    // The same scene again is not looked at, even through a document that would raise.
    EXPECT_NO_THROW(context.initScene(3, YAML::Load("plain scalar"), lock));
    EXPECT_THROW(context.initScene(4, YAML::Load("plain scalar"), lock), YAML::BadSubscript);
    EXPECT_EQ(context.getSceneId(), 4);
    const YAML::Node map = YAML::Load("{}");
    const YAML::Node missing = map["a"];
    EXPECT_THROW(context.initScene(5, missing, lock), YAML::InvalidNode);
    EXPECT_NO_THROW(context.initScene(6, YAML::Load("[1, 2]"), lock));
}

// Every worker's context takes up the same scene document at once; the scene's lock keeps the
// reads apart (the thread sanitizer run would see two threads inside one document otherwise).
TEST(FilterContext, ContextsOfManyWorkersShareOneDocument)
{
    const YAML::Node document = YAML::Load("global: {colors: {water: '#00f'}}\nlayers: {}\n");
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                FilterContext context;
                context.initScene(i, document, lock);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}
