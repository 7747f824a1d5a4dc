/*
 * Runs the built-in styles against a GL context, where shader text must really compile and pixels
 * can be read back. A style is configured first, then built against the list of styles so that
 * equal ones can share a program, and its program is compiled through the state cache. The last
 * test goes the whole way: a feature becomes a mesh in a tile, the tile is drawn offscreen, and
 * the colours show which texture coordinates arrived.
 */
#include "map/engine/draw_rule.h"
#include "map/engine/gl_state_cache.h"
#include "map/engine/mesh.h"
#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/shader_program.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/style_builder.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "support/gl_test/gl_test.h"
#include "support/gl_test/map_tile_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
using StyleGlTest = GlTest;
} // namespace

// Every text the built-in styles can produce compiles and links: with and without texture
// coordinates, each raster mode over 0, 1 and 3 raster sources, and each blend define.
TEST_F(StyleGlTest, EveryBuiltInShaderCombinationCompilesAndLinks)
{
    GLStateCache cache;
    // The cache must start out knowing nothing of this context's state, so it is reset before its
    // first use.
    cache.resetForNewContext();
    std::vector<std::unique_ptr<Style>> styles;
    for (bool raster : {false, true})
    {
        for (bool texcoords : {false, true})
        {
            for (RasterMode mode : {RasterMode::none, RasterMode::color, RasterMode::normal, RasterMode::custom})
            {
                // Raster styles are tested in colour mode alone, so the other modes would just
                // repeat the same text.
                if (raster && mode != RasterMode::color)
                    continue;
                for (int32_t sources : {0, 1, 3})
                {
                    for (BlendMode blend : {BlendMode::opaque, BlendMode::inlay, BlendMode::overlay})
                    {
                        const std::string name = std::string(raster ? "raster" : "polygons") +
                                                 (texcoords ? "+uv" : "") + " mode " + std::to_string(int(mode)) +
                                                 " sources " + std::to_string(sources) + " blend " +
                                                 std::to_string(int(blend));
                        std::unique_ptr<Style> style;
                        if (raster)
                            style = std::make_unique<RasterStyle>(name, blend);
                        else
                            style = std::make_unique<PolygonStyle>(name, blend);
                        style->setTexcoords(texcoords);
                        style->setRasterMode(raster ? RasterMode::color : mode);
                        // The list holds the styles built before this one, and the new style joins
                        // it after its checks. It can thus share a program with an earlier style
                        // of equal text.
                        style->build(styles, sources);
                        EXPECT_TRUE(style->getShaderProgram()->build(cache)) << name;
                        EXPECT_NE(style->getShaderProgram()->getGlProgram(), 0u) << name;
                        styles.push_back(std::move(style));
                    }
                }
            }
        }
    }
    // Polygons give 2 * 4 * 3 * 3 = 72 combinations and rasters 2 * 3 * 3 = 18, so 90 in all. The
    // count guards against a loop that skips cases unnoticed.
    EXPECT_EQ(styles.size(), 2u * 4 * 3 * 3 + 2 * 3 * 3);
    ExpectNoGlErrors();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(StyleGlTest, TwoEqualStylesShareOneProgram)
{
    GLStateCache cache;
    cache.resetForNewContext();
    std::vector<std::unique_ptr<Style>> styles;
    styles.push_back(std::make_unique<RasterStyle>("raster"));
    styles.push_back(std::make_unique<RasterStyle>("basemap"));
    styles.push_back(std::make_unique<PolygonStyle>("polygons"));
    for (auto& style : styles)
        style->build(styles, 1);
    // Stopping at a failed build keeps the comparison below to programs that really linked.
    for (auto& style : styles)
        ASSERT_TRUE(style->getShaderProgram()->build(cache)) << style->getName();
    // The two raster styles differ in name only, and the name does not keep them from sharing.
    EXPECT_EQ(styles[0]->getShaderProgram()->getGlProgram(), styles[1]->getShaderProgram()->getGlProgram());
    EXPECT_NE(styles[0]->getShaderProgram()->getGlProgram(), styles[2]->getShaderProgram()->getGlProgram());
}

// Texture coordinates reach the shader as 0 to 1 across a polygon's top: a style that shows them
// as red and green draws the tile's square as a gradient.
TEST_F(StyleGlTest, TextureCoordinatesReachTheShaderAsFractions)
{
    constexpr int kSide = 64;
    GLStateCache cache;
    cache.resetForNewContext();
    std::vector<std::unique_ptr<Style>> styles;
    styles.push_back(std::make_unique<PolygonStyle>("uv"));
    // The reference stays valid because the list owns the style through a pointer.
    Style& style = *styles.back();
    style.setTexcoords(true);
    // The block has to be added before build, which uses up the style's source builder.
    style.getShaderSource()->addBlock("color", "color = vec4(v_texcoord, 0.0, 1.0);\n", false);
    style.build(styles, 0);

    const TileID id(5, 6, 4);
    auto tile = std::make_shared<Tile>(id, 0, 1);
    {
        std::unique_ptr<StyleBuilder> builder = style.createBuilder();
        builder->setup(*tile);
        // The rule holds a pointer to this string, so it must live as long as the rule is used.
        std::string name = "rule";
        DrawRule rule;
        rule.name = &name;
        // The rule keeps pointers to its parameters.
        const DrawParam color{DrawParamKey::color, uint32_t(0xFFFFFFFF)};
        const DrawParam order{DrawParamKey::order, uint32_t(0)};
        rule.set(color, "layer", 1);
        rule.set(order, "layer", 1);
        TileDataFeature feature;
        feature.geometryType = GeometryType::polygons;
        // The ring repeats its first point to close, and it spans the tile from 0 to 1 on both
        // axes.
        feature.polygons = {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};
        ASSERT_TRUE(builder->addFeature(feature, rule));
        tile->setMesh(style, builder->build());
    }

    const View view = FlatViewOverTile(id, kSide);
    tile->update(view);
    // The background is pure blue while the style writes no blue, so blue left in a pixel means
    // the tile did not cover it.
    const std::vector<uint8_t> pixels =
        DrawOffscreen(cache, kSide, glm::vec3(0.0f, 0.0f, 1.0f), [&] { EXPECT_TRUE(style.draw(cache, view, {tile})); });

    // Red follows one axis and green the other, from near 0 to near 255: at the quadrant centres a
    // quarter or three quarters, never saturated.
    std::set<std::pair<bool, bool>> corners;
    // In a 64 pixel square, 16 and 48 are the centres of the halves along each axis.
    for (int y : {16, 48})
    {
        for (int x : {16, 48})
        {
            const uint8_t* pixel = &pixels[(size_t(y) * kSide + x) * 4];
            EXPECT_EQ(pixel[2], 0) << x << "," << y << ": the tile covers the view";
            for (int c = 0; c < 2; ++c)
            {
                // A quarter of 255 is about 64 and three quarters about 191. Pixel 16 samples at
                // 16.5 / 64 and gives about 66, well inside the tolerance of 16.
                const int quarter = std::min(std::abs(pixel[c] - 64), std::abs(pixel[c] - 191));
                EXPECT_LE(quarter, 16) << x << "," << y << " channel " << c << " is " << int(pixel[c]);
            }
            corners.insert({pixel[0] > 128, pixel[1] > 128});
        }
    }
    // Four different pairs mean that red and green vary independently; if both followed the same
    // axis there would be just two.
    EXPECT_EQ(corners.size(), 4u);
    // Queued deletions run before the error check, so that errors they raise are seen as well.
    cache.flushDeletions();
    ExpectNoGlErrors();
}
