/*
 * Checks how the YAML of tile sources becomes source objects. The first test reads single entries
 * through readSource() and compares their zoom options. The second reads a whole configuration
 * through readSources(), which also connects sources to the rasters they name and uses the layers
 * to decide which sources generate geometry.
 */
#include "map/engine/platform.h"
#include "map/scene/network_data_source.h"
#include "map/scene/raster_source.h"
#include "map/scene/scene_reader.h"
#include "map/scene/tile_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MapEngine;

TEST(SceneReaderDocument, ZoomOptionsTileSizesAndOffsets)
{
    struct Case
    {
        const char* keys;
        ZoomOptions expected;
    };
    // The expected values are the lowest and highest display zoom, the highest zoom and the bias.
    // The bias counts doublings from 256: 512 gives 1, 1024 gives 2, 128 gives -1, and 300 stays
    // at 0. A positive offset is added, so 512 with 1 gives 2, but a negative one changes nothing:
    // 1024 with -1 is still 2. A display zoom of 12.6 rounds to 13, and unreadable values keep the
    // defaults.
    const Case cases[] = {
        {"", {-1, -1, 18, 0}},
        {"tile_size: 512", {-1, -1, 18, 1}},
        {"tile_size: 512, zoom_offset: 1", {-1, -1, 18, 2}},
        {"zoom_offset: -2", {-1, -1, 18, 0}},
        {"tile_size: 1024, zoom_offset: -1", {-1, -1, 18, 2}},
        {"tile_size: 300", {-1, -1, 18, 0}},
        {"tile_size: 128", {-1, -1, 18, -1}},
        {"tile_size: big, zoom_offset: 3", {-1, -1, 18, 3}},
        {"min_display_zoom: 3, max_display_zoom: 12.6, max_zoom: 14", {3, 13, 14, 0}},
        {"max_zoom: x, min_display_zoom: [1]", {-1, -1, 18, 0}},
    };
    Platform platform;
    for (const Case& c : cases)
    {
        // An empty "keys" leaves a comma before the closing brace, which YAML allows in a flow
        // map.
        const YAML::Node node = YAML::Load(std::string("{type: Raster, url: 'http://h/{z}/{x}/{y}', ") + c.keys + "}");
        const std::shared_ptr<TileSource> source = SceneReader::readSource("s", node, platform);
        ASSERT_TRUE(source) << c.keys;
        const ZoomOptions& zoom = source->getZoomOptions();
        EXPECT_EQ(zoom.minDisplayZoom, c.expected.minDisplayZoom) << c.keys;
        EXPECT_EQ(zoom.maxDisplayZoom, c.expected.maxDisplayZoom) << c.keys;
        EXPECT_EQ(zoom.maxZoom, c.expected.maxZoom) << c.keys;
        EXPECT_EQ(zoom.zoomBias, c.expected.zoomBias) << c.keys;
    }
}

TEST(SceneReaderDocument, SourcesRastersAndGeometry)
{
    Platform platform;
    const YAML::Node config = YAML::Load(R"(
sources:
    base:
        type: MVT
        url: http://h/{z}/{x}/{y}.mvt
        rasters: [sat, missing, 7, [x]]
    sat:
        type: Raster
        url: 'http://{s}.h/{q}.png'
        url_subdomains: [a, [b], c]
        tms: yes
        filtering: nearest
    plain:
        type: Raster
    noPattern:
        type: Raster
        url: http://h/{z}/{x}.png
    odd: 5
    other:
        type: GeoJSON
        url: http://h/{z}/{x}/{y}.json
layers:
    a: {data: {source: base}}
    b: {data: {source: sat}, enabled: false, visible: true}
    c: {data: {source: plain}, visible: false}
    d: {data: {source: noPattern}, enabled: yes}
)");
    const std::vector<std::shared_ptr<TileSource>> sources = SceneReader::readSources(config, platform);
    std::vector<std::string> names;
    for (const auto& source : sources)
        names.push_back(source->getName());
    // Sources keep document order. "odd" is no map and "other" has a type that yields no source
    // here, so both are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"base", "sat", "plain", "noPattern"}));

    const auto& base = sources[0];
    const auto* sat = dynamic_cast<RasterSource*>(sources[1].get());
    ASSERT_TRUE(sat);
    EXPECT_FALSE(base->isRaster());
    // Of the four listed rasters only "sat" names a source; the unknown name, the number and the
    // nested list are dropped.
    EXPECT_EQ(base->getRasterSources().size(), 1u);
    EXPECT_EQ(sat->getTextureOptions().minFilter, GL_NEAREST);
    EXPECT_EQ(sat->getTextureOptions().magFilter, GL_NEAREST);

    const auto* network = dynamic_cast<const NetworkDataSource*>(sat->getDataSource());
    ASSERT_TRUE(network);
    // A lone {q} counts as a tile pattern, whereas {z}/{x} without {y}, as in noPattern, does not.
    EXPECT_EQ(network->getUrlTemplate(), "http://{s}.h/{q}.png");
    // The nested list is skipped and the others keep their order.
    EXPECT_EQ(network->getUrlOptions().subdomains, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(network->getUrlOptions().isTms);
    // A raster source without a URL, or without a tile pattern, has no data source.
    EXPECT_FALSE(sources[2]->getDataSource());
    EXPECT_FALSE(sources[3]->getDataSource());

    // Only enabled layers turn geometry on: "enabled" decides before "visible".
    EXPECT_TRUE(sources[0]->getGeneratesGeometry());
    EXPECT_FALSE(sources[1]->getGeneratesGeometry());
    EXPECT_FALSE(sources[2]->getGeneratesGeometry());
    EXPECT_TRUE(sources[3]->getGeneratesGeometry());
}
