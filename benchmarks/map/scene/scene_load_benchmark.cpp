/*
 * Times how scene text becomes a usable scene, as a whole and in parts. The whole path loads and
 * activates a new Scene in each iteration, for the built-in base map and for a generated style
 * with many layers. Two further benchmarks take the same generated text apart: one reads only the
 * layers from a parsed document, the other parses the text and walks the result. Comparing them
 * shows where the load time of a large style goes.
 */
#include "map/engine/platform.h"
#include "map/engine/view.h"
#include "map/scene/base_map_scene.h"
#include "map/scene/scene.h"
#include "map/scene/scene_reader.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace MapEngine;

namespace
{
const std::string kToken = "pk." + std::string(62, 'A') + "." + std::string(22, 'b');

// A style of roads, paths and areas written the way hand-made map styles are: every layer with
// nested filters, zoom-dependent widths and two sublayers.
std::string layeredScene(int layerCount)
{
    std::string text = "sources:\n"
                       "    osm: {type: Raster, url: 'http://127.0.0.1:1/{z}/{x}/{y}.png', max_zoom: 16}\n"
                       "styles:\n"
                       "    lines_glass: {base: polygons, blend: translucent, draw: {order: 2}}\n"
                       "layers:\n";
    // The index goes into names, filter values and draw orders, so no two layers are identical.
    // For i = 5 the text has layer5, the kinds paths5 and path5, order 5 for the layer and order 6
    // for its minor sublayer. The !!str tag makes the name test a string, where a bare 5 would
    // read as a number. The spaces are YAML structure: four before a layer's name, eight before
    // its keys.
    for (int i = 0; i < layerCount; ++i)
    {
        const std::string n = std::to_string(i);
        text += "    layer" + n +
                ":\n"
                "        data: {source: osm, layer: [roads, paths" +
                n +
                "]}\n"
                "        filter:\n"
                "            all:\n"
                "                - {kind: [major_road, minor_road, path" +
                n +
                "]}\n"
                "                - {any: [{not: {tunnel: true}}, {layer: {min: 0, max: " +
                n +
                "}}]}\n"
                "                - {none: [{area: {min: 10px2, max: 90px2}}, {name: !!str " +
                n +
                "}]}\n"
                "        draw:\n"
                "            polygons: {order: " +
                n +
                ", width: [[10, 1], [14, 4m], [18, 12m]], color: red,\n"
                "                       outline: {width: 2px, color: blue}}\n"
                "        minor:\n"
                "            filter: {kind_detail: [a, b, c], $zoom: {min: 12}}\n"
                "            draw: {polygons: {order: " +
                std::to_string(i + 1) +
                "}}\n"
                "        major:\n"
                "            exclusive: true\n"
                "            filter: {any: [{population: {max: 1000}}, {all: [{ref: true}, {lanes: [2, 3, 4]}]}]}\n"
                "            draw: {lines_glass: {width: 6px, visible: true}}\n";
    }
    return text;
}

// The platform and the view are made once and outlive every scene. The scene itself is built and
// destroyed inside the loop, so its teardown is timed too.
void loadAndActivate(benchmark::State& state, const std::string& text)
{
    Platform platform;
    View view(256, 256);
    for (auto _ : state)
    {
        Scene scene(platform, text.c_str());
        // Activation is tried only after a successful load. After SkipWithError the loop has to be
        // left by hand, hence the break.
        if (!scene.load() || !scene.activate(view))
        {
            state.SkipWithError("the scene did not load");
            break;
        }
        benchmark::DoNotOptimize(scene.getLayers().data());
    }
    // Reports throughput as bytes of scene text, which lets styles of different length be
    // compared.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
} // namespace

// The built-in base map, as the map view loads it at start-up (scene, two tile-worker threads).
void BM_SceneLoadBaseMap(benchmark::State& state)
{
    loadAndActivate(state, BaseMapSceneText("http://127.0.0.1:1", kToken));
}
BENCHMARK(BM_SceneLoadBaseMap)->Unit(benchmark::kMicrosecond);

void BM_SceneLoadLayered(benchmark::State& state)
{
    loadAndActivate(state, layeredScene(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SceneLoadLayered)->Arg(200)->Unit(benchmark::kMillisecond);

// The layers section alone, on a document already parsed: what the readers cost beside the
// YAML library's parse.
void BM_SceneReadLayers(benchmark::State& state)
{
    const YAML::Node document = YAML::Load(layeredScene(static_cast<int>(state.range(0))));
    // This node is a view into the parsed document and not a deep copy, so the loop pays for no
    // parsing or copying of the tree.
    const YAML::Node layers = document["layers"];
    for (auto _ : state)
    {
        // The three output containers start empty in each iteration; kept across iterations they
        // could grow and change what is measured.
        std::vector<std::string> functions;
        std::list<Stops> stops;
        std::vector<std::string> names;
        std::vector<DataLayer> read = SceneReader::readLayers(layers, functions, stops, names);
        benchmark::DoNotOptimize(read.data());
    }
}
BENCHMARK(BM_SceneReadLayers)->Arg(200)->Unit(benchmark::kMillisecond);
// The YAML library's parse of the same text, and the bounds walk over the parsed document.
void BM_SceneParseLayered(benchmark::State& state)
{
    const std::string text = layeredScene(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // The document is released at the end of each iteration, so the time covers building the
        // node tree, walking it and freeing it.
        YAML::Node document = YAML::Load(text);
        benchmark::DoNotOptimize(SceneReader::documentWithinBounds(document));
    }
}
BENCHMARK(BM_SceneParseLayered)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
