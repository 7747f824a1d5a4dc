/*
 * Runs the tile styler over small hand-made scenes and checks which features reach which style
 * builder, in what order and with what values. The recording styles hand out builders that write
 * to one shared log instead of making meshes, so a test fills the scene's layers, calls the
 * fixture's Build and compares the log. Builders empty that log in setup, so it holds the latest
 * build, as long as the styler sets up its builders before it adds the first feature. The thread
 * test at the end uses the engine's own polygon style, whose meshes have sizes to compare.
 */
#include "map/engine/draw_rule.h"
#include "map/engine/mesh.h"
#include "map/engine/platform.h"
#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/stops.h"
#include "map/engine/style_builder.h"
#include "map/engine/style_layer.h"
#include "map/scene/scene.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_styler.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
// What a builder received: the style, the feature's "id", the outline flag and the rule's order
// and alpha as the builder saw them.
struct Received
{
    std::string style;
    std::string feature;
    bool outline;
    // A rule without an order also reads as 0 here, so the orders compared through the log are 1
    // and above.
    uint32_t order;
    // -1 when the rule carries no float alpha, which keeps a missing alpha apart from a
    // transparent 0.
    float alpha;

    // Floats are compared exactly. That holds for the logged values 0.5 and -1, which a float
    // stores without rounding; the interpolated 0.3 is checked with EXPECT_FLOAT_EQ instead.
    bool operator==(const Received& other) const
    {
        return style == other.style && feature == other.feature && outline == other.outline && order == other.order &&
               alpha == other.alpha;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Received. With it a failed log comparison prints readable entries.
void PrintTo(const Received& r, std::ostream* out)
{
    *out << "{" << r.style << ", " << r.feature << ", " << r.outline << ", " << r.order << ", " << r.alpha << "}";
}

using Log = std::vector<Received>;

// A builder that records what it is given; a feature whose "id" is "boom" makes it throw after it
// has added something, as a failing builder might.
class RecordingBuilder final : public StyleBuilder
{
public:
    RecordingBuilder(const Style& style, Log& log) : StyleBuilder(style), log(log) {}

    // The builders of "rec" and "outline" clear the same log, so a setup between two addFeature
    // calls would wipe entries already made. The outline case below needs both setups to be over
    // before the first feature.
    void setup(const Tile&) override { log.clear(); }
    bool addFeature(const TileDataFeature& feature, const DrawRule& rule) override
    {
        const DrawParam::Value& order = rule.findParameter(DrawParamKey::order).value;
        const DrawParam::Value& alpha = rule.findParameter(DrawParamKey::alpha).value;
        log.push_back({style().getName(), feature.props.getString("id"), rule.isOutline,
                       order.is<uint32_t>() ? order.get<uint32_t>() : 0u,
                       alpha.is<float>() ? alpha.get<float>() : -1.0f});
        // The entry is already in the log when this throws, which leaves dropSinceMark something
        // to take out.
        if (feature.props.getString("id") == "boom")
            throw std::runtime_error("builder failed");
        return true;
    }
    // The tests with these builders look at the log, so no mesh is made; the tile still has a slot
    // for the style.
    std::unique_ptr<StyledMesh> build() override { return nullptr; }
    // Takes out exactly one entry, the one addFeature pushed before it threw. A call after a rule
    // that failed before reaching the builder would remove an earlier feature's entry, or pop an
    // empty vector.
    void dropSinceMark() override { log.pop_back(); }

private:
    Log& log;
};

// Replaces just the builder factory of PolygonStyle. With makesBuilders false the factory returns
// null, and the styler has to pass over rules for that style without counting them as failed.
class RecordingStyle final : public PolygonStyle
{
public:
    RecordingStyle(const std::string& name, Log& log, bool makesBuilders = true)
        : PolygonStyle(name), log(log), makesBuilders(makesBuilders)
    {
    }

    std::unique_ptr<StyleBuilder> createBuilder() const override
    {
        if (!makesBuilders)
            return nullptr;
        // The builder is bound to this style, so the name it logs tells which style the styler
        // chose for the rule.
        return std::make_unique<RecordingBuilder>(*this, log);
    }

private:
    Log& log;
    bool makesBuilders;
};

DrawParam Param(DrawParamKey key, DrawParam::Value value) { return DrawParam{key, std::move(value)}; }

// A scene filled by hand, as the scene reader would fill it.
class TestScene : public Scene
{
public:
    explicit TestScene(Platform& platform) : Scene(platform, nullptr) {}

    void addStyle(std::unique_ptr<Style> style)
    {
        // The id is the style's index in the list, so it is set before push_back, while size() is
        // still that index.
        style->setId(uint32_t(styles.size()));
        styles.push_back(std::move(style));
    }
    // Gives the index of the name in the scene's names and appends the name if it is new. Ids
    // therefore follow first use: on an empty scene "later" then "first" get 0 and 1, and asking
    // for "later" again gives 0.
    int32_t ruleId(const std::string& name)
    {
        for (size_t i = 0; i < names.size(); ++i)
        {
            if (names[i] == name)
                return int32_t(i);
        }
        names.push_back(name);
        return int32_t(names.size() - 1);
    }
    DrawRuleEntry rule(const std::string& name, std::vector<DrawParam> params)
    {
        return DrawRuleEntry(name, ruleId(name), std::move(params));
    }
};

// A square from 0.2 to 0.6 in both directions, with the first point repeated at the end to close
// the ring. The "id" property is what the recording builder logs and what makes "boom" throw;
// further properties follow it.
TileDataFeature Feature(const std::string& id, std::vector<Properties::Item> more = {})
{
    TileDataFeature feature;
    feature.geometryType = GeometryType::polygons;
    feature.polygons = {{{{0.2f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.6f}, {0.2f, 0.6f}, {0.2f, 0.2f}}}};
    feature.props.items.push_back({"id", id});
    for (Properties::Item& item : more)
        feature.props.items.push_back(std::move(item));
    return feature;
}

// Tile data holds move-only properties, so lists are built by moving.
template <typename... T>
TileDataLayer DataLayerOf(const std::string& name, T... features)
{
    // The comma fold runs from left to right, so features keep the order of the arguments, which
    // the expected logs depend on.
    TileDataLayer layer{name, {}};
    (layer.features.push_back(std::move(features)), ...);
    return layer;
}

template <typename... T>
TileData Data(T... layers)
{
    TileData data;
    (data.layers.push_back(std::move(layers)), ...);
    return data;
}

class TileStylerTest : public ::testing::Test
{
protected:
    // The ids become 0, 1 and 2 in this order, so getStyles()[0] is "rec". "barren" is the style
    // that makes no builders.
    void SetUp() override
    {
        scene.addStyle(std::make_unique<RecordingStyle>("rec", log));
        scene.addStyle(std::make_unique<RecordingStyle>("outline", log));
        scene.addStyle(std::make_unique<RecordingStyle>("barren", log, false));
    }

    // Keeps repeats, so a layer applied twice by mistake would show up as the same id twice.
    std::vector<std::string> FeaturesReached() const
    {
        std::vector<std::string> ids;
        for (const Received& r : log)
            ids.push_back(r.feature);
        return ids;
    }

    // Makes a new styler for each call and gives it the scene before building. The failed count
    // and the filter zoom are copied out because the styler is gone once this returns.
    std::unique_ptr<Tile> Build(const TileData& data, TileID id = TileID(1, 2, 5))
    {
        TileStyler styler(scene);
        EXPECT_TRUE(styler.setScene());
        std::unique_ptr<Tile> tile = styler.build(id, data, source);
        failed = styler.getFailedRuleCount();
        zoom = styler.getFilterContext().getZoom();
        return tile;
    }

    // Declared before the scene, whose initializer takes it; members are made in declaration
    // order.
    Platform platform;
    TestScene scene{platform};
    TileSource source{"osm", nullptr, ZoomOptions{}};
    Log log;
    size_t failed = 0;
    double zoom = 0.0;
};

} // namespace

// The rules have no style parameter, so they draw with the style of their own name, "rec". "water"
// is in no layer's list and is left out, while the collection with an empty name is accepted
// although the list does not name it. Were "OSM" taken for "osm", b1 and b2 would be logged twice.
TEST_F(TileStylerTest, LayersApplyToTheirSourceAndCollections)
{
    const DrawParam order = Param(DrawParamKey::order, uint32_t(1));
    scene.getLayers().emplace_back(StyleLayer("buildings", {}, {scene.rule("rec", {order})}, {}, 0, true, false), "osm",
                                   std::vector<std::string>{"buildings", "places"});
    // Source names compare byte for byte.
    scene.getLayers().emplace_back(StyleLayer("shouting", {}, {scene.rule("rec", {order})}, {}, 0, true, false), "OSM",
                                   std::vector<std::string>{"buildings"});
    const TileData data =
        Data(DataLayerOf("water", Feature("w")), DataLayerOf("buildings", Feature("b1"), Feature("b2")),
             DataLayerOf("", Feature("any")), DataLayerOf("places", Feature("p")));
    const std::unique_ptr<Tile> tile = Build(data);
    EXPECT_EQ(FeaturesReached(), (std::vector<std::string>{"b1", "b2", "any", "p"}));
    ASSERT_NE(tile, nullptr);
    // One slot for each of the three styles, even though no builder returned a mesh and "barren"
    // has no builder.
    EXPECT_EQ(tile->getMeshSlotCount(), 3u);
    EXPECT_EQ(tile->sourceId, source.getId());
    EXPECT_EQ(tile->sourceGeneration, 1);
    EXPECT_EQ(failed, 0u);
}

TEST_F(TileStylerTest, RulesReachTheirBuildersInTheOrderTheirIdsWereMet)
{
    // Ids: "later" is named first in the scene, so it has the lower id; the walk meets "first"
    // (root) before "later" (sublayer).
    const int32_t laterId = scene.ruleId("later");
    // The test proves nothing unless "later" has the lower id, so it stops here if the scene
    // already held a name.
    ASSERT_EQ(laterId, 0);
    std::vector<StyleLayer> sublayers;
    sublayers.emplace_back(
        "root:sub", FeatureFilter(),
        std::vector<DrawRuleEntry>{scene.rule(
            "later", {Param(DrawParamKey::style, std::string("rec")), Param(DrawParamKey::order, uint32_t(2))})},
        std::vector<StyleLayer>{}, 0, true, false);
    scene.getLayers().emplace_back(StyleLayer("root", {},
                                              {scene.rule("first", {Param(DrawParamKey::style, std::string("rec")),
                                                                    Param(DrawParamKey::order, uint32_t(1))})},
                                              std::move(sublayers), 0, true, false),
                                   "osm", std::vector<std::string>{});
    Build(Data(DataLayerOf("", Feature("f"))));
    // Sorting by id would put order 2 first; the expected log has order 1 first, as the walk met
    // it.
    EXPECT_EQ(log, (Log{{"rec", "f", false, 1, -1.0f}, {"rec", "f", false, 2, -1.0f}}));
}

TEST_F(TileStylerTest, OutlinesVisibilityDefaultsAndMissingBuilders)
{
    // The default rule fills in what a rule leaves out: a rule with order 3 keeps the 3 and gains
    // alpha 0.5, and one without an order gets 9. The outline entry shows the same 0.5, although
    // the "outline" style has no default rule of its own.
    scene.getStyles()[0]->setDefaultDrawRule(std::make_unique<DrawRuleEntry>(
        scene.rule("rec", {Param(DrawParamKey::order, uint32_t(9)), Param(DrawParamKey::alpha, 0.5f)})));
    struct Case
    {
        const char* what;
        std::vector<DrawParam> params;
        Log expected;
    };
    Case cases[] = {
        {"outline first, then the rule's own style",
         {Param(DrawParamKey::outline_style, std::string("outline")), Param(DrawParamKey::order, uint32_t(3))},
         {{"outline", "f", true, 3, 0.5f}, {"rec", "f", false, 3, 0.5f}}},
        {"an outline style that does not exist",
         {Param(DrawParamKey::outline_style, std::string("nowhere"))},
         {{"rec", "f", false, 9, 0.5f}}},
        {"an outline that is not text is left out",
         {Param(DrawParamKey::outline_style, 4.0f)},
         {{"rec", "f", false, 9, 0.5f}}},
        {"visible false", {Param(DrawParamKey::visible, false)}, {}},
        {"a style without builders", {Param(DrawParamKey::style, std::string("barren"))}, {}},
        {"a style that does not exist", {Param(DrawParamKey::style, std::string("nowhere"))}, {}},
    };
    for (Case& c : cases)
    {
        // Removes the previous case's layer, so one rule applies at a time. The log needs no
        // clearing here, since the builders' setup does it; the cases that expect an empty log
        // rely on that.
        scene.getLayers().clear();
        scene.getLayers().emplace_back(StyleLayer("root", {}, {scene.rule("rec", c.params)}, {}, 0, true, false), "osm",
                                       std::vector<std::string>{});
        Build(Data(DataLayerOf("", Feature("f"))));
        EXPECT_EQ(log, c.expected) << c.what;
        // An unknown style or outline, or a style without builders, is skipped quietly and does
        // not count as a failure.
        EXPECT_EQ(failed, 0u) << c.what;
    }
}

TEST_F(TileStylerTest, StopsAreReadAtTheDataZoom)
{
    const Stops& alphas = scene.getStops().emplace_back();
    scene.getStops().back().frames = {{0.0f, 0.0f}, {10.0f, 1.0f}};
    DrawParam alpha = Param(DrawParamKey::alpha, NoValue{});
    // The parameter points at the scene's stops and has no value of its own, so the builder sees a
    // float only if the styler has evaluated the stops first.
    alpha.stops = &alphas;
    scene.getLayers().emplace_back(StyleLayer("root", {},
                                              {scene.rule("rec", {alpha, Param(DrawParamKey::order, uint32_t(0))})}, {},
                                              0, true, false),
                                   "osm", std::vector<std::string>{});
    // Tile zoom 5 drawn from data of zoom 3.
    Build(Data(DataLayerOf("", Feature("f"))), TileID(1, 2, 5, 3));
    EXPECT_EQ(zoom, 3.0);
    ASSERT_EQ(log.size(), 1u);
    // Between (0, 0) and (10, 1), zoom 3 gives 3 / 10 = 0.3; reading at the tile's zoom 5 would
    // give 0.5.
    EXPECT_FLOAT_EQ(log[0].alpha, 0.3f);
}

// Nothing thrown while styling leaves the styler: the rule that threw is left out for that feature,
// everything else is built and one line says so.
TEST_F(TileStylerTest, AFailingRuleIsLeftOutAndTheTileIsStillBuilt)
{
    // Integer frames are the wrong kind for a width, so evaluating them throws.
    const Stops& wrongKind = scene.getStops().emplace_back();
    scene.getStops().back().frames = {{0.0f, uint32_t(1)}, {10.0f, uint32_t(2)}};
    DrawParam width = Param(DrawParamKey::width, NoValue{});
    width.stops = &wrongKind;
    const DrawParam order = Param(DrawParamKey::order, uint32_t(1));
    scene.getLayers().emplace_back(
        StyleLayer("root", {},
                   {scene.rule("rec", {order}), scene.rule("odd style", {Param(DrawParamKey::style, 2.0f)}),
                    scene.rule("bad stops", {Param(DrawParamKey::style, std::string("rec")), width})},
                   {}, 0, true, false),
        "osm", std::vector<std::string>{});
    // Capturing starts before the build, because the line is written while the tile is styled.
    LogCapture capture;
    const std::unique_ptr<Tile> tile = Build(Data(DataLayerOf("", Feature("a"), Feature("boom"), Feature("c"))));
    ASSERT_NE(tile, nullptr);
    // Per feature: "rec" reaches the builder, the other two rules throw before it; "boom" also
    // throws inside the builder, which takes the feature out again.
    EXPECT_EQ(FeaturesReached(), (std::vector<std::string>{"a", "c"}));
    // Failures are counted per feature and rule: 3 features times the 2 bad rules is 6, and "boom"
    // failing in the builder makes 7.
    EXPECT_EQ(failed, 7u);
    EXPECT_NE(capture.Text().find("Tile 1 2 5: 7 draw rules could not be applied"), std::string::npos)
        << capture.Text();
}

// Stylers of several workers style tiles of one scene at once: each takes up the scene's document
// under the scene's lock and builds without any other lock.
TEST(TileStylerThreads, WorkersStyleOneSceneAtOnce)
{
    Platform platform;
    TestScene scene(platform);
    scene.getConfig() = YAML::Load("global: {a: 1}\nstyles: {}\n");
    scene.addStyle(std::make_unique<PolygonStyle>("polygons"));
    scene.addStyle(std::make_unique<RasterStyle>("raster"));
    // Styles are built here, before the threads start, so the workers find them ready.
    for (auto& style : scene.getStyles())
        style->build(scene.getStyles(), 0);
    const DrawParam color = Param(DrawParamKey::color, uint32_t(0xFF00FF00));
    const DrawParam order = Param(DrawParamKey::order, uint32_t(1));
    scene.getLayers().emplace_back(StyleLayer("root", {}, {scene.rule("polygons", {color, order})}, {}, 0, true, false),
                                   "osm", std::vector<std::string>{});
    TileSource source("osm", nullptr, ZoomOptions{});
    std::vector<TileDataFeature> features;
    for (int i = 0; i < 50; ++i)
        features.push_back(Feature(std::to_string(i)));
    TileData data;
    data.layers.push_back(TileDataLayer{"", std::move(features)});

    // Sized up front, so each thread adds to its own element without a lock and the vector does
    // not move meanwhile.
    std::vector<size_t> sizes(4, 0);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < sizes.size(); ++w)
    {
        // The index is captured by value, since the loop changes w while the threads run; the rest
        // is shared by reference and outlives them through the joins below.
        workers.emplace_back([&, w] {
            TileStyler styler(scene);
            styler.setScene();
            for (int i = 0; i < 5; ++i)
            {
                std::unique_ptr<Tile> tile = styler.build(TileID(i, 0, 3), data, source);
                sizes[w] +=
                    tile->getMesh(*scene.getStyles()[0]) ? tile->getMesh(*scene.getStyles()[0])->bufferSize() : 0;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // Without this check four empty results would pass as equal. The workers build the same five
    // tiles from the same data, so their sums must agree.
    EXPECT_GT(sizes[0], 0u);
    for (size_t size : sizes)
        EXPECT_EQ(size, sizes[0]);
}
