/*
 * Checks styles without a real GL: the shader text and vertex layout a build produces, and the
 * order of GL calls a draw makes. The helpers build a style and give a tile a square mesh for it.
 * A frame begins with beginDrawFrame, which sets blend and depth state and binds the style's own
 * textures; drawTile then adds the tile's rasters and draws, and draw does both for a list of
 * tiles. The fake GL's log is cleared before the step under test, so the counts cover that step.
 */
#include "fake_gl_engine.h"

#include "map/engine/draw_rule.h"
#include "map/engine/mesh.h"
#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/shader_program.h"
#include "map/engine/style_builder.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/vertex_layout.h"
#include "map/engine/view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tile holding one square mesh for the style, built as the tile styler would.
std::shared_ptr<Tile> TileWithMesh(const Style& style, TileID id = TileID(5, 6, 4))
{
    auto tile = std::make_shared<Tile>(id, 0, 1);
    std::unique_ptr<StyleBuilder> builder = style.createBuilder();
    builder->setup(*tile);
    std::string name = "rule";
    // The parameters and the name are declared before the rule because it keeps pointers to them;
    // they must last until the feature has been added.
    const DrawParam color{DrawParamKey::color, uint32_t(0xFFFFFFFF)};
    const DrawParam order{DrawParamKey::order, uint32_t(0)};
    DrawRule rule;
    rule.name = &name;
    rule.set(color, "layer", 1);
    rule.set(order, "layer", 1);
    TileDataFeature feature;
    feature.geometryType = GeometryType::polygons;
    feature.polygons = {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};
    // An ASSERT macro needs a function that returns void, so a failure here is recorded and the
    // tile is still returned.
    EXPECT_TRUE(builder->addFeature(feature, rule));
    tile->setMesh(style, builder->build());
    return tile;
}

// One pixel of four bytes is enough, since the tests look at texture units and bindings, not at
// colours.
std::shared_ptr<Texture> PixelTexture()
{
    auto texture = std::make_shared<Texture>(TextureSettings{});
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_TRUE(texture->setPixelData(1, 1, 4, pixel, 4));
    return texture;
}

// Options are set before build because they shape the shader text and layout that build fixes. The
// empty list gives the style nothing to share a program with.
template <typename S>
std::unique_ptr<S> Built(const std::string& name, int32_t rasterSources, bool texcoords = false,
                         BlendMode blend = BlendMode::opaque)
{
    auto style = std::make_unique<S>(name, blend);
    style->setTexcoords(texcoords);
    style->build({}, rasterSources);
    return style;
}

using StyleFakeGlTest = EngineFakeGlTest;
} // namespace

TEST(StyleBuild, TexcoordsLayoutAndDefines)
{
    for (bool texcoords : {false, true})
    {
        const auto style = Built<PolygonStyle>("p", 0, texcoords);
        ASSERT_NE(style->getVertexLayout(), nullptr);
        // Texture coordinates add one attribute of four bytes, which takes the stride from 16 to
        // 20.
        EXPECT_EQ(style->getVertexLayout()->getAttributes().size(), texcoords ? 4u : 3u);
        EXPECT_EQ(style->getVertexLayout()->stride(), texcoords ? 20 : 16);
        const ShaderProgram& program = *style->getShaderProgram();
        // The define has to appear in both stages or in neither, so that the output of one matches
        // the input of the other. The newline in the searched text makes the whole name match, not
        // just its beginning.
        EXPECT_EQ(Contains(program.getVertexSource(), "#define MAPENGINE_USE_TEX_COORDS\n"), texcoords);
        EXPECT_EQ(Contains(program.getFragmentSource(), "#define MAPENGINE_USE_TEX_COORDS\n"), texcoords);
        EXPECT_EQ(program.getDescription(), "{style:p}");
        // A style is built once: its source builder is gone.
        EXPECT_EQ(style->getShaderSource(), nullptr);
    }
}

TEST(StyleBuild, RasterAndBlendDefines)
{
    struct Case
    {
        const char* what;
        // Each row owns its style, and rows of different style types share this base pointer.
        std::unique_ptr<Style> style;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        bool colorBlocks;
    };
    // The raster mode has to be set before build, and the Built helper has no argument for it, so
    // these two styles are made by hand.
    auto normal = std::make_unique<PolygonStyle>("n");
    normal->setRasterMode(RasterMode::normal);
    normal->build({}, 2);
    auto custom = std::make_unique<PolygonStyle>("c");
    custom->setRasterMode(RasterMode::custom);
    custom->build({}, 1);
    // Raster code appears when the style uses rasters and there is at least one source. A raster
    // style with 0 sources therefore has no samplers, and plain polygons ignore their 3. Custom
    // mode gets the samplers and the count but neither of the ready-made colour and normal
    // defines.
    Case cases[] = {
        {"raster style, one raster source",
         Built<RasterStyle>("r", 1),
         {"#define MAPENGINE_RASTER_TEXTURE_COLOR\n", "#define MAPENGINE_NUM_RASTER_SOURCES 1\n",
          "#define MAPENGINE_MODEL_POSITION_BASE_ZOOM_VARYING\n", "uniform sampler2D u_rasters["},
         {"#define MAPENGINE_RASTER_TEXTURE_NORMAL"},
         true},
        {"raster style, no raster source",
         Built<RasterStyle>("r", 0),
         {},
         {"#define MAPENGINE_RASTER_TEXTURE_COLOR", "#define MAPENGINE_NUM_RASTER_SOURCES", "u_rasters"},
         false},
        {"normal rasters",
         std::move(normal),
         {"#define MAPENGINE_RASTER_TEXTURE_NORMAL\n", "#define MAPENGINE_NUM_RASTER_SOURCES 2\n"},
         {"#define MAPENGINE_RASTER_TEXTURE_COLOR"},
         true},
        {"custom rasters",
         std::move(custom),
         {"#define MAPENGINE_NUM_RASTER_SOURCES 1\n", "u_rasters"},
         {"#define MAPENGINE_RASTER_TEXTURE_NORMAL", "#define MAPENGINE_RASTER_TEXTURE_COLOR"},
         true},
        {"polygons ignore raster sources",
         Built<PolygonStyle>("p", 3),
         {},
         {"#define MAPENGINE_NUM_RASTER_SOURCES"},
         false},
        {"inlay", Built<PolygonStyle>("i", 0, false, BlendMode::inlay), {"#define MAPENGINE_BLEND_INLAY\n"}, {}, false},
        {"overlay",
         Built<PolygonStyle>("o", 0, false, BlendMode::overlay),
         {"#define MAPENGINE_BLEND_OVERLAY\n"},
         {},
         false},
    };
    for (const Case& c : cases)
    {
        const std::string& fragment = c.style->getShaderProgram()->getFragmentSource();
        for (const std::string& text : c.present)
            EXPECT_TRUE(Contains(fragment, text)) << c.what << ": " << text;
        for (const std::string& text : c.absent)
            EXPECT_FALSE(Contains(fragment, text)) << c.what << ": " << text;
        // The flag follows the raster code in these rows: blend defines alone do not set it.
        EXPECT_EQ(c.style->hasColorShaderBlocks(), c.colorBlocks) << c.what;
    }
    // These styles are not built: the answer comes from the style's type or its raster mode, and
    // not from the number of sources.
    EXPECT_TRUE(RasterStyle("r").hasRasters());
    EXPECT_FALSE(PolygonStyle("p").hasRasters());
    PolygonStyle withMode("p");
    withMode.setRasterMode(RasterMode::custom);
    EXPECT_TRUE(withMode.hasRasters());
}

TEST(StyleBuild, EqualStylesShareOneProgram)
{
    std::vector<std::unique_ptr<Style>> styles;
    styles.push_back(std::make_unique<PolygonStyle>("a"));
    styles.push_back(std::make_unique<PolygonStyle>("b"));
    styles.push_back(std::make_unique<PolygonStyle>("c"));
    styles[2]->setTexcoords(true);
    styles.push_back(std::make_unique<PolygonStyle>("d"));
    styles[3]->setTexcoords(true);
    // Each style gets the whole list, including itself and the ones not built yet, and build has
    // to cope with that.
    for (auto& style : styles)
        style->build(styles, 0);
    // Styles a and b differ in name only. Style c adds texture coordinates, so it needs its own
    // program, which d then shares.
    EXPECT_EQ(styles[0]->getShaderProgram(), styles[1]->getShaderProgram());
    EXPECT_NE(styles[0]->getShaderProgram(), styles[2]->getShaderProgram());
    EXPECT_EQ(styles[2]->getShaderProgram(), styles[3]->getShaderProgram());
    // A shared program keeps the description of the style that built it first.
    EXPECT_EQ(styles[1]->getShaderProgram()->getDescription(), "{style:a}");
}

TEST(StyleBuild, RasterOffsets)
{
    struct Case
    {
        // The tile's column, row and zoom, followed by the zoom of the raster that covers it.
        int32_t x, y, z, rasterZoom;
        glm::vec3 expected;
    };
    // The result is an offset and a scale into the raster. Tile 5, 6 at zoom 4 in a raster of zoom
    // 2 has scale 1/4; column 5 mod 4 = 1 gives 0.25, and row 2, turned to count from the bottom,
    // gives 1 - 3/4 = 0.25. A raster at the tile's zoom or deeper is used whole. Column 3 at zoom
    // 1 lies beyond the world and wraps to 1.
    const Case cases[] = {
        {5, 6, 4, 2, {0.25f, 0.25f, 0.25f}}, {5, 6, 4, 4, {0, 0, 1}},          {5, 6, 4, 6, {0, 0, 1}},
        {3, 0, 1, 0, {0.5f, 0.5f, 0.5f}},    {0, 1, 1, 0, {0.0f, 0.0f, 0.5f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Style::rasterOffset(c.x, c.y, c.z, c.rasterZoom), c.expected) << c.x << " " << c.y << " " << c.z;
}

TEST_F(StyleFakeGlTest, NothingToDrawTouchesNoGlState)
{
    auto style = Built<RasterStyle>("r", 1);
    const View view(64, 64);
    // Whatever the setup recorded is dropped, so the empty log at the end speaks for the two draws
    // alone.
    gl.ClearCalls();
    EXPECT_FALSE(style->draw(cache, view, {}));
    auto empty = std::make_shared<Tile>(TileID(0, 0, 0), 0, 1);
    empty->initGeometry(4);
    // A tile without a mesh for this style and a null tile are both passed over, and this has to
    // be noticed before the first state change.
    EXPECT_FALSE(style->draw(cache, view, {empty, nullptr}));
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(StyleFakeGlTest, DrawTileGivesBackItsTextureUnitsAndWaitsForMissingRasters)
{
    auto style = Built<RasterStyle>("r", 2);
    style->getStyleUniforms().push_back({UniformLocation("u_extra"), PixelTexture()});
    // Names listed here count as present in the program; a uniform that is missing gets location
    // -1 and is never sent.
    gl.uniformLocations = {{"u_proxy_depth", 7}, {"u_rasters", 8}, {"u_extra", 9}};
    const View view(64, 64);
    auto tile = TileWithMesh(*style);
    tile->rasters.push_back({TileID(5, 6, 4), PixelTexture()});
    // This raster belongs to an ancestor of the tile: 5 and 6 divided by 4 both give 1, two zooms
    // up.
    tile->rasters.push_back({TileID(1, 1, 2), PixelTexture()});

    // The frame has to begin before tiles are drawn on their own, since this binds the style's
    // texture and fixes the first unit that tiles may use.
    style->beginDrawFrame(cache, view);
    // The style's own texture keeps unit 1 for the frame.
    EXPECT_EQ(cache.currentTextureUnit(), 1);
    gl.ClearCalls();
    EXPECT_TRUE(style->drawTile(cache, *tile));
    // The two rasters took units 2 and 3 and gave them back. Without that each further tile would
    // climb to higher units until none were left.
    EXPECT_EQ(cache.currentTextureUnit(), 1);
    EXPECT_EQ(gl.Count("glDrawElements"), 1u);
    const std::vector<GlCall> units = gl.Named("glUniform1iv");
    ASSERT_EQ(units.size(), 1u);
    // Location 8, two units, the first of them 2, right after the unit of the style's own texture.
    EXPECT_EQ(units[0], (GlCall{"glUniform1iv", {8, 2, 2}}));
    // The proxy flag reaches the shader as 0 or 1; the same tile drawn again as a proxy sends 1
    // below.
    EXPECT_EQ(gl.Named("glUniform1f"), (std::vector<GlCall>{{"glUniform1f", {7, 0.0}}}));

    tile->proxy = true;
    gl.ClearCalls();
    EXPECT_TRUE(style->drawTile(cache, *tile));
    EXPECT_EQ(gl.Named("glUniform1f"), (std::vector<GlCall>{{"glUniform1f", {7, 1.0}}}));

    // A raster entry without its texture: nothing is drawn and no unit is taken.
    tile->rasters.push_back({TileID(5, 6, 4), nullptr});
    gl.ClearCalls();
    EXPECT_FALSE(style->drawTile(cache, *tile));
    EXPECT_EQ(cache.currentTextureUnit(), 1);
    EXPECT_EQ(gl.Count("glDrawElements"), 0u);
    EXPECT_EQ(gl.Count("glBindTexture"), 0u);

    // The next frame starts again from the first unit.
    style->beginDrawFrame(cache, view);
    // If the count carried on from the last frame, the style's texture would now be at unit 2.
    EXPECT_EQ(cache.currentTextureUnit(), 1);
}

TEST_F(StyleFakeGlTest, TranslucentStylesDrawTwiceAndRestoreDepthAndStencil)
{
    auto style = Built<PolygonStyle>("t", 0, false, BlendMode::translucent);
    const View view(64, 64);
    auto first = TileWithMesh(*style, TileID(0, 0, 1));
    auto second = TileWithMesh(*style, TileID(1, 0, 1));
    gl.ClearCalls();
    EXPECT_TRUE(style->draw(cache, view, {first, second}));
    // Two tiles in two passes, one for depth and one for colour, make four draws.
    EXPECT_EQ(gl.Count("glDrawElements"), 4u);
    const std::vector<GlCall> depth = gl.Named("glDepthFunc");
    ASSERT_EQ(depth.size(), 2u);
    // In the colour pass a fragment has to match the stored depth, so just the nearest surface is
    // blended. Afterwards GL_LESS returns for the styles that follow.
    EXPECT_EQ(depth[0].args[0], GL_EQUAL);
    EXPECT_EQ(depth[1].args[0], GL_LESS);
    // The stencil test must be off at the end, or it would go on masking later styles.
    EXPECT_EQ(gl.Named("glDisable").back(), (GlCall{"glDisable", {GL_STENCIL_TEST}}));
    // Depth only, then colour.
    const std::vector<GlCall> masks = gl.Named("glColorMask");
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].args, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(masks[1].args, (std::vector<double>{1, 1, 1, 1}));

    // When nothing could be drawn (here the program does not compile), colour writes still come
    // back on for the styles drawn after this one.
    GLStateCache fresh; // outlives what it draws
    // The marker occurs in the style's shader source, so the fake GL refuses to compile it. It is
    // set after the first half, whose program has already been built.
    gl.failingShaderText = "out_color";
    auto failing = Built<PolygonStyle>("u", 0, false, BlendMode::translucent);
    auto tile = TileWithMesh(*failing);
    gl.ClearCalls();
    EXPECT_FALSE(failing->draw(fresh, view, {tile}));
    // The depth function is left untouched because the colour pass is never reached.
    EXPECT_EQ(gl.Count("glDepthFunc"), 0u);
    ASSERT_FALSE(gl.Named("glColorMask").empty());
    EXPECT_EQ(gl.Named("glColorMask").back().args, (std::vector<double>{1, 1, 1, 1}));
}

TEST_F(StyleFakeGlTest, BlendStateByMode)
{
    struct Case
    {
        BlendMode mode;
        bool blending;
        GLenum source, destination;
        bool depthTest, depthMask;
    };
    // Opaque turns blending off but still sets a blend function. Add, multiply and inlay test
    // depth without writing it, so they hide nothing drawn later. Translucent writes depth because
    // its first pass relies on it, and overlay neither tests nor writes.
    const Case cases[] = {
        {BlendMode::opaque, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, true},
        {BlendMode::add, true, GL_ONE, GL_ONE, true, false},
        {BlendMode::multiply, true, GL_ZERO, GL_SRC_COLOR, true, false},
        {BlendMode::inlay, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, false},
        {BlendMode::translucent, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, true},
        {BlendMode::overlay, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false, false},
    };
    const View view(64, 64);
    for (const Case& c : cases)
    {
        // A cache drops calls that would not change what it remembers. A new one for each mode
        // knows nothing yet, so the full state shows up in the log.
        GLStateCache fresh;
        auto style = Built<PolygonStyle>("s", 0, false, c.mode);
        gl.ClearCalls();
        style->beginDrawFrame(fresh, view);
        const int mode = int(c.mode);
        // Blending is the first switch of the frame, so the first call of the expected kind must
        // name it.
        EXPECT_EQ(gl.Named(c.blending ? "glEnable" : "glDisable").front().args[0], GL_BLEND) << mode;
        EXPECT_EQ(gl.Named("glBlendFunc"),
                  (std::vector<GlCall>{{"glBlendFunc", {double(c.source), double(c.destination)}}}))
            << mode;
        // The depth test shares its kind of call with other switches, so the whole list is
        // searched instead of one position.
        bool sawDepthTest = false;
        for (const GlCall& call : gl.Named(c.depthTest ? "glEnable" : "glDisable"))
            sawDepthTest |= call.args[0] == GL_DEPTH_TEST;
        EXPECT_TRUE(sawDepthTest) << mode;
        EXPECT_EQ(gl.Named("glDepthMask"), (std::vector<GlCall>{{"glDepthMask", {double(c.depthMask)}}})) << mode;
    }
}
