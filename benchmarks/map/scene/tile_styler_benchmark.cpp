/*
 * Times the building of finished tiles from feature data, without network or decoding. Each
 * benchmark assembles a small scene by hand in a fixed order: sources, styles with their ids, the
 * build of those styles, then layers whose rules refer to names by index. A TileStyler is then set
 * up once and builds a tile from the same data in each iteration. One benchmark uses a single
 * square with a raster source, the other 2,000 random building footprints with nested layers, so
 * the first shows the fixed cost per tile and the second the cost per feature.
 */
#include "map/engine/platform.h"
#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/style_layer.h"
#include "map/engine/tile.h"
#include "map/scene/scene.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_styler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
// A source without a data source behind it; the benchmark hands its tile data straight to the
// styler, and only the raster flag and the name matter here.
class ImageSource : public TileSource
{
public:
    ImageSource() : TileSource("basemap", nullptr, ZoomOptions{}) {}
    bool isRaster() const override { return true; }
};

void AddStyle(Scene& scene, std::unique_ptr<Style> style)
{
    // The id is the style's index in the list, so it must be set before the push: the first style
    // gets 0, the second 1.
    style->setId(uint32_t(scene.getStyles().size()));
    scene.getStyles().push_back(std::move(style));
}

// Call this after every source and style has been added, because each style receives the whole
// style list and the number of raster sources.
void BuildStyles(Scene& scene)
{
    for (auto& style : scene.getStyles())
        style->build(scene.getStyles(), scene.countRasterSources());
}

// Returns the index of a name in the scene's list and appends the name if it is not there yet.
// Asking twice for the same name gives the same id, and existing ids stay valid because names are
// only added at the end.
int32_t RuleId(Scene& scene, const std::string& name)
{
    std::vector<std::string>& names = scene.getNames();
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i] == name)
            return int32_t(i);
    }
    names.push_back(name);
    return int32_t(names.size() - 1);
}

DrawParam Param(DrawParamKey key, DrawParam::Value value) { return DrawParam{key, std::move(value)}; }

TileDataFeature Square()
{
    TileDataFeature feature;
    feature.geometryType = GeometryType::polygons;
    // The ring covers the whole tile in unit coordinates and repeats its first point to close
    // itself, so four corners take five points.
    feature.polygons = {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};
    return feature;
}

// A building footprint of a zoom-16 tile (about 611 m a side): a rotated rectangle, or an L of six
// corners, 8 to 40 m across, with the properties a building layer carries.
TileDataFeature Footprint(std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // One metre in tile units, where the tile's side is 1; a 40 m wall is about 0.065.
    const float metre = 1.0f / 611.5f;
    // Centres keep 0.05, about 30 m, away from the tile's edges. The largest footprint, 40 by 28
    // m, reaches about 24 m from its centre, so no rotation pushes a corner outside the tile.
    const float cx = 0.05f + 0.9f * unit(random);
    const float cy = 0.05f + 0.9f * unit(random);
    const float w = (8.0f + 32.0f * unit(random)) * metre;
    const float h = (8.0f + 20.0f * unit(random)) * metre;
    const float angle = 3.14159265f * unit(random);
    std::vector<glm::vec2> corners = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    // About three in ten footprints become an L: the quarter with positive x and y is cut out, and
    // the centre becomes the inner corner.
    if (unit(random) < 0.3f)
        corners = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, 0}, {0, 0}, {0, h / 2}, {-w / 2, h / 2}};
    LinePoints ring;
    for (const glm::vec2& c : corners)
    {
        // Corners are turned around the origin first and then moved to the centre, so the building
        // rotates in place.
        ring.push_back(
            {cx + c.x * std::cos(angle) - c.y * std::sin(angle), cy + c.x * std::sin(angle) + c.y * std::cos(angle)});
    }
    // Closes the ring, which gives five points for a rectangle and seven for an L.
    ring.push_back(ring.front());

    static const char* kinds[] = {"house", "residential", "apartments", "commercial", "retail", "school", "garage"};
    TileDataFeature feature;
    feature.geometryType = GeometryType::polygons;
    feature.polygons = {{std::move(ring)}};
    feature.props.items.push_back({"id", double(random() % 1000000)});
    feature.props.items.push_back({"kind", std::string(kinds[random() % 7])});
    feature.props.items.push_back({"height", double(3 + random() % 60)});
    // Optional properties make the features uneven: about a quarter have a min_height and a third
    // a name, so existence tests both pass and fail.
    if (random() % 4 == 0)
        feature.props.items.push_back({"min_height", 3.0});
    if (random() % 3 == 0)
        feature.props.items.push_back({"name", "Building " + std::to_string(random() % 500)});
    feature.props.items.push_back({"area", double(w * h / (metre * metre))});
    return feature;
}

// The buildings layer of a city style: a root that takes every feature with a height, sublayers by
// kind and height, and under the tall ones a third level by name, with the cheapest tests sorted
// first as the scene reader sorts them.
DataLayer BuildingLayer(Scene& scene)
{
    using F = FeatureFilter;
    const int32_t polygons = RuleId(scene, "polygons");
    auto rule = [&](std::vector<DrawParam> params) { return DrawRuleEntry("polygons", polygons, std::move(params)); };
    // Wraps a single draw rule in a layer. The rule is pushed into the vector because an
    // initializer list would copy it instead of moving it.
    auto layer = [](std::string name, FeatureFilter filter, DrawRuleEntry entry, std::vector<StyleLayer> sublayers,
                    int32_t priority, bool exclusive) {
        std::vector<DrawRuleEntry> rules;
        rules.push_back(std::move(entry));
        return StyleLayer(std::move(name), std::move(filter), std::move(rules), std::move(sublayers), priority, true,
                          exclusive);
    };

    std::vector<F> named = {F::Existence{"name", true}, F::Range{"area", 400.0f, 1e9f, FilterKeyword::none, false}};
    F::sortByCost(named);
    // The tree is built from the leaves up, since each parent takes its finished sublayers by
    // move; tallChildren must not be used after it is handed on.
    std::vector<StyleLayer> tallChildren;
    tallChildren.push_back(layer("buildings:tall:landmark", F::All{std::move(named)},
                                 rule({Param(DrawParamKey::color, uint32_t(0xFF3050E0))}), {}, 0, false));

    std::vector<StyleLayer> children;
    children.push_back(
        layer("buildings:shops", F::matchEquality("kind", {std::string("commercial"), std::string("retail")}),
              rule({Param(DrawParamKey::color, uint32_t(0xFF80A0C0)), Param(DrawParamKey::order, uint32_t(2))}), {}, 1,
              false));
    children.push_back(layer("buildings:school", F::matchEquality("kind", {std::string("school")}),
                             rule({Param(DrawParamKey::color, uint32_t(0xFF4080F0))}), {}, 0, true));
    // Heights run from 3 to 62, so a little over half of the buildings reach this layer and have
    // their names tested below it.
    children.push_back(
        layer("buildings:tall", F::Range{"height", 30.0f, 1000.0f, FilterKeyword::none, false},
              rule({Param(DrawParamKey::color, uint32_t(0xFF606060)), Param(DrawParamKey::order, uint32_t(3))}),
              std::move(tallChildren), 2, false));
    // Every footprint has a height, so in this data only the garage test rejects features, about
    // one in seven.
    std::vector<F> rootTests = {F::Existence{"height", true},
                                F::NoneOf{{F::matchEquality("kind", {std::string("garage")})}}};
    F::sortByCost(rootTests);
    StyleLayer root =
        layer("buildings", F::All{std::move(rootTests)},
              rule({Param(DrawParamKey::color, uint32_t(0xFFD0D0D0)), Param(DrawParamKey::order, uint32_t(1)),
                    Param(DrawParamKey::extrude, glm::vec2(NAN, NAN))}),
              std::move(children), 0, false);
    // The source name and the data layer name must match the source added to the scene and the
    // name set on the tile's layer, or the buildings would find no rule.
    return DataLayer(std::move(root), "osm", {"buildings"});
}
} // namespace

// A base-map tile: one square with its raster, through the raster style.
static void BM_StyleRasterTile(benchmark::State& state)
{
    Platform platform;
    Scene scene(platform, nullptr);
    // The source goes in before BuildStyles, which passes the raster source count to each style.
    scene.getSources().push_back(std::make_shared<ImageSource>());
    AddStyle(scene, std::make_unique<PolygonStyle>("polygons"));
    AddStyle(scene, std::make_unique<RasterStyle>("raster"));
    BuildStyles(scene);
    const int32_t id = RuleId(scene, "raster");
    std::vector<DrawRuleEntry> rules;
    rules.emplace_back("raster", id, std::vector<DrawParam>{Param(DrawParamKey::order, uint32_t(0))});
    scene.getLayers().emplace_back(StyleLayer("raster", {}, std::move(rules), {}, 0, true, false), "basemap",
                                   std::vector<std::string>{});
    TileData data;
    data.layers.emplace_back();
    data.layers.back().features.push_back(Square());

    TileStyler styler(scene);
    // Done once after the scene is complete, so this setup is not part of the time per tile.
    styler.setScene();
    int32_t x = 0;
    for (auto _ : state)
    {
        // The mask cycles the column through 0 to 1023, the 1,024 columns that exist at zoom 10,
        // so the id stays in range however many iterations run; 1024 wraps to 0.
        std::unique_ptr<Tile> tile = styler.build(TileID(x++ & 1023, 300, 10), data, *scene.getSources()[0]);
        benchmark::DoNotOptimize(tile.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StyleRasterTile);

// A dense city tile: 2,000 building footprints through a three-level layer tree.
static void BM_StyleBuildingTile(benchmark::State& state)
{
    Platform platform;
    Scene scene(platform, nullptr);
    scene.getSources().push_back(std::make_shared<TileSource>("osm", nullptr, ZoomOptions{}));
    AddStyle(scene, std::make_unique<PolygonStyle>("polygons"));
    AddStyle(scene, std::make_unique<RasterStyle>("raster"));
    BuildStyles(scene);
    scene.getLayers().push_back(BuildingLayer(scene));

    // The fixed seed repeats the same buildings from run to run with the same standard library,
    // which keeps results comparable.
    std::mt19937 random(16);
    TileData data;
    data.layers.emplace_back();
    data.layers.back().name = "buildings";
    for (int i = 0; i < 2000; ++i)
        data.layers.back().features.push_back(Footprint(random));

    TileStyler styler(scene);
    styler.setScene();
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::unique_ptr<Tile> tile = styler.build(TileID(19300, 24630, 16), data, *scene.getSources()[0]);
        // The input never changes, so the size of the last tile stands for all of them.
        bytes = tile->getMemoryUsage();
        benchmark::DoNotOptimize(tile.get());
    }
    state.counters["mesh_bytes"] = double(bytes);
    // Items are features here, not tiles as in the raster benchmark, so the two rates are not
    // directly comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_StyleBuildingTile);

BENCHMARK_MAIN();
