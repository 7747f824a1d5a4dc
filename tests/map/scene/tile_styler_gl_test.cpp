#include "map/engine/gl_state_cache.h"
#include "map/engine/platform.h"
#include "map/engine/raster_style.h"
#include "map/engine/style_layer.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "map/scene/scene.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_styler.h"
#include "support/gl_test/gl_test.h"
#include "support/gl_test/map_tile_view.h"
#include "support/png.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
class RasterImages : public TileSource
{
public:
    RasterImages() : TileSource("basemap", nullptr, ZoomOptions{}) {}
    bool isRaster() const override { return true; }
};

using TileStylerGlTest = GlTest;

const int kSide = 64;
} // namespace

// A 2x2 image of four colours as the raster of a tile, styled by the tile styler and drawn by the
// raster style into the off-screen target: each colour lands at its own corner, north at the top.
TEST_F(TileStylerGlTest, RasterTileShowsEachColourAtItsCorner)
{
    // Rows from the top (north): red, green / blue, yellow.
    const uint8_t colours[2][2][3] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 0}}};
    const std::vector<uint8_t> png = EncodePng(2, 2, [&](int column, int row, uint8_t* rgba) {
        for (int c = 0; c < 3; ++c)
            rgba[c] = colours[row][column][c];
        rgba[3] = 255;
    });

    GLStateCache cache;
    cache.resetForNewContext();
    Platform platform;
    {
        Scene scene(platform, nullptr);
        scene.getSources().push_back(std::make_shared<RasterImages>());
        scene.getStyles().push_back(std::make_unique<RasterStyle>("raster"));
        for (auto& style : scene.getStyles())
            style->build(scene.getStyles(), scene.countRasterSources());
        const DrawParam order{DrawParamKey::order, uint32_t(0)};
        scene.getNames().push_back("raster");
        scene.getLayers().emplace_back(
            StyleLayer("raster", {}, {DrawRuleEntry("raster", 0, {order})}, {}, 0, true, false), "basemap",
            std::vector<std::string>{});

        // The tile's square, as the raster source builds it.
        TileData data;
        data.layers.emplace_back();
        TileDataFeature& square = data.layers.back().features.emplace_back();
        square.geometryType = GeometryType::polygons;
        square.polygons = {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};

        const TileID id(5, 6, 4);
        TileStyler styler(scene);
        ASSERT_TRUE(styler.setScene());
        std::shared_ptr<Tile> tile = styler.build(id, data, *scene.getSources()[0]);
        ASSERT_NE(tile->getMesh(*scene.getStyles()[0]), nullptr);
        tile->rasters.push_back(
            {id, std::make_shared<MapEngine::Texture>(png.data(), png.size(), MapEngine::TextureSettings{})});

        // A flat camera at zoom 2 over the tile's centre: the zoom-4 tile covers the 64-pixel view.
        const View view = FlatViewOverTile(id, kSide);
        tile->update(view);
        const std::vector<uint8_t> pixels = DrawOffscreen(cache, kSide, glm::vec3(0.0f), [&] {
            EXPECT_TRUE(scene.getStyles()[0]->draw(cache, view, {tile}));
            EXPECT_EQ(cache.currentTextureUnit(), 0);
        });
        // Quadrant centres; GL rows count from the bottom, so the image's top row is near row 63.
        struct Probe
        {
            const char* where;
            int x, y;
            const uint8_t* expected;
        };
        const Probe probes[] = {{"north-west", 16, 48, colours[0][0]},
                                {"north-east", 48, 48, colours[0][1]},
                                {"south-west", 16, 16, colours[1][0]},
                                {"south-east", 48, 16, colours[1][1]}};
        for (const Probe& probe : probes)
        {
            const uint8_t* pixel = &pixels[(size_t(probe.y) * kSide + probe.x) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixel[c], probe.expected[c], 12) << probe.where << " channel " << c;
        }
        // The tile fills the view: no background left at the edges.
        const uint8_t* edge = &pixels[(size_t(kSide - 1) * kSide + 0) * 4];
        EXPECT_GT(edge[0], 200) << "top-left pixel";
    }
    cache.flushDeletions();
    ExpectNoGlErrors();
}
