#include "map/engine/gl_state_cache.h"
#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/shader_program.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <memory>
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
    cache.resetForNewContext();
    std::vector<std::unique_ptr<Style>> styles;
    for (bool raster : {false, true})
    {
        for (bool texcoords : {false, true})
        {
            for (RasterMode mode : {RasterMode::none, RasterMode::color, RasterMode::normal, RasterMode::custom})
            {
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
                        style->build(styles, sources);
                        EXPECT_TRUE(style->getShaderProgram()->build(cache)) << name;
                        EXPECT_NE(style->getShaderProgram()->getGlProgram(), 0u) << name;
                        styles.push_back(std::move(style));
                    }
                }
            }
        }
    }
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
    for (auto& style : styles)
        ASSERT_TRUE(style->getShaderProgram()->build(cache)) << style->getName();
    EXPECT_EQ(styles[0]->getShaderProgram()->getGlProgram(), styles[1]->getShaderProgram()->getGlProgram());
    EXPECT_NE(styles[0]->getShaderProgram()->getGlProgram(), styles[2]->getShaderProgram()->getGlProgram());
}
