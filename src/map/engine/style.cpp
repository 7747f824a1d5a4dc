/*
 * Assembles the shader texts of a scene style and draws tile meshes with the resulting program.
 * build() must run first: it uses up the source builder, so the texts are fixed from then on, and
 * it shares one program between styles whose texts are equal. For a frame, draw() calls
 * beginDrawFrame() once for the uniforms and blend state common to the tiles, then drawTile() per
 * tile, in two passes for translucent styles. Texture units are shared state: style textures keep
 * theirs through the frame, while drawTile() takes more for rasters and gives them back.
 */
#include "map/engine/style.h"

#include "map/engine/gl_state_cache.h"
#include "map/engine/mesh.h"
#include "map/engine/shader_program.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/vertex_layout.h"
#include "map/engine/view.h"

#include <glm/matrix.hpp>

#include <cmath>
#include <string>

namespace MapEngine
{

namespace
{
// One row of fixed GL state per blend mode, applied as a whole by beginDrawFrame(). The two
// factors matter only while blending is on, so the opaque row's values have no effect.
struct BlendState
{
    bool blending;
    GLenum source;
    GLenum destination;
    bool depthTest;
    bool depthMask;
};

// Indexed by BlendMode.
constexpr BlendState kBlendStates[] = {
    {false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, true},  // opaque
    {true, GL_ONE, GL_ONE, true, false},                        // add
    {true, GL_ZERO, GL_SRC_COLOR, true, false},                 // multiply
    {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, false},  // inlay
    {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, true},   // translucent
    {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false, false}, // overlay
};
// Each u_raster_offsets entry holds a shift in xy and a scale in z, as computed by
// Style::rasterOffset(); the macros map a tile position to uv * z + xy. The three arrays share one
// index per raster. currentRasterUV() needs v_modelpos_base_zoom to be declared by the surrounding
// shader.
const char kRasterSamplerText[] = R"(
#ifdef MAPENGINE_FRAGMENT_SHADER

uniform sampler2D u_rasters[MAPENGINE_NUM_RASTER_SOURCES];
uniform vec2 u_raster_sizes[MAPENGINE_NUM_RASTER_SOURCES];
uniform vec3 u_raster_offsets[MAPENGINE_NUM_RASTER_SOURCES];

#define adjustRasterUV(raster_index, uv) ((uv) * u_raster_offsets[raster_index].z + u_raster_offsets[raster_index].xy)

#define currentRasterUV(raster_index) (adjustRasterUV(raster_index, v_modelpos_base_zoom.xy))

#define rasterPixelSize(raster_index) (u_raster_sizes[raster_index])

#define currentRasterPixel(raster_index) (currentRasterUV(raster_index) * rasterPixelSize(raster_index))

#define sampleRasterAtPixel(raster_index, pixel) (texture(u_rasters[raster_index], (pixel) / rasterPixelSize(raster_index)))

#define sampleRaster(raster_index) (texture(u_rasters[raster_index], currentRasterUV(raster_index)))

#endif
)";
} // namespace

const char* Style::rasterSamplerText() { return kRasterSamplerText; }

// The source builder exists from construction so that the scene can add blocks to it until build()
// releases it.
Style::Style(std::string styleName, BlendMode mode, GLenum primitive)
    : name(std::move(styleName)), shaderSource(std::make_unique<ShaderSourceBuilder>()), blendMode(mode),
      drawMode(primitive)
{
}

// Defined here because the header only forward-declares ShaderSourceBuilder, and unique_ptr needs
// the complete type to destroy it.
Style::~Style() = default;

void Style::build(const std::vector<std::unique_ptr<Style>>& sceneStyles, int32_t rasterSourceCount)
{
    // A missing builder means the style is already built, so a repeated call changes nothing.
    if (!shaderSource)
        return;
    createVertexLayout();
    createShaderSource();

    if (blendMode == BlendMode::inlay)
        shaderSource->addBlock("defines", "#define MAPENGINE_BLEND_INLAY\n", false);
    else if (blendMode == BlendMode::overlay)
        shaderSource->addBlock("defines", "#define MAPENGINE_BLEND_OVERLAY\n", false);

    // The count becomes the length of GLSL arrays, which may not be zero, so a scene without
    // raster sources gets none of this text.
    if (rasterMode != RasterMode::none && rasterSourceCount > 0)
    {
        if (rasterMode == RasterMode::normal)
            shaderSource->addBlock("defines", "#define MAPENGINE_RASTER_TEXTURE_NORMAL\n", false);
        else if (rasterMode == RasterMode::color)
            shaderSource->addBlock("defines", "#define MAPENGINE_RASTER_TEXTURE_COLOR\n", false);
        shaderSource->addBlock(
            "defines", "#define MAPENGINE_NUM_RASTER_SOURCES " + std::to_string(rasterSourceCount) + "\n", false);
        shaderSource->addBlock("defines", "#define MAPENGINE_MODEL_POSITION_BASE_ZOOM_VARYING\n", false);
        shaderSource->addBlock("raster", rasterSamplerText(), true);
    }

    const auto& blocks = shaderSource->getBlocks();
    // Kept as a flag because the blocks are gone after this call; StyleBuilder::checkRule() uses
    // it to accept rules without a colour.
    colorShaderBlocks = blocks.count("color") || blocks.count("filter") || blocks.count("raster");

    std::string vertex = shaderSource->buildSource(shaderSource->getVertexSource(), false);
    std::string fragment = shaderSource->buildSource(shaderSource->getFragmentSource(), true);

    for (const auto& other : sceneStyles)
    {
        // Styles built in list order have programs up to this one, so the search stops at the
        // first style without a program and compares only earlier ones.
        if (!other || !other->shaderProgram)
            break;
        if (other->shaderProgram->getVertexSource() == vertex && other->shaderProgram->getFragmentSource() == fragment)
        {
            // Sharing is by shared_ptr, so the program lives as long as the last style using it.
            shaderProgram = other->shaderProgram;
            break;
        }
    }
    if (!shaderProgram)
    {
        shaderProgram = std::make_shared<ShaderProgram>();
        shaderProgram->setDescription("{style:" + name + "}");
        shaderProgram->setSources(std::move(vertex), std::move(fragment));
    }
    // Ends the configuration phase: getShaderSource() returns null from here on.
    shaderSource.reset();
}

void Style::beginDrawFrame(GLStateCache& state, const View& view)
{
    // Units are handed out afresh for this style; those taken below for style textures are not
    // released here, so tile rasters cannot reuse them while the tiles are drawn.
    state.resetTextureUnit();
    // drawTile() checks the program as well, so a style without one leaves the blend state alone
    // and draws nothing.
    if (!shaderProgram)
        return;
    ShaderProgram& program = *shaderProgram;
    program.setUniformf(state, uTime, state.sceneTime);
    program.setUniformf(state, uDevicePixelRatio, pixelScale);
    program.setUniformf(state, uResolution, float(view.getWidth()), float(view.getHeight()));
    const glm::dvec2 position = view.getPosition();
    program.setUniformf(state, uMapPosition, float(position.x), float(position.y), view.getZoom());
    program.setUniformMatrix3f(state, uNormalMatrix, view.getNormalMatrix());
    program.setUniformMatrix3f(state, uInverseNormalMatrix, glm::inverse(view.getNormalMatrix()));
    program.setUniformf(state, uMetersPerPixel, 1.0f / view.pixelsPerMeter());
    program.setUniformMatrix4f(state, uView, view.getViewMatrix());
    program.setUniformMatrix4f(state, uProj, view.getProjectionMatrix());

    for (StyleUniform& uniform : styleUniforms)
    {
        UniformLocation& location = uniform.location;
        // The visitor is compiled once per alternative of the variant, and the constexpr tests
        // pick the setter that fits the held type.
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same<T, std::shared_ptr<Texture>>::value)
                {
                    // Leaves only the visitor, not the loop: this uniform is not set, no unit is
                    // taken, and the remaining uniforms are still handled.
                    if (!value)
                        return;
                    const int unit = state.nextTextureUnit();
                    value->bind(state, GLuint(unit));
                    program.setUniformi(state, location, unit);
                }
                else if constexpr (std::is_same<T, std::vector<std::shared_ptr<Texture>>>::value)
                {
                    UniformTextureList list;
                    for (const auto& texture : value)
                    {
                        // Skipping closes the gap: for a list of A, null, B the shader finds A at
                        // index 0 and B at index 1.
                        if (!texture)
                            continue;
                        const int unit = state.nextTextureUnit();
                        texture->bind(state, GLuint(unit));
                        list.textures.push_back(texture);
                        list.units.push_back(unit);
                    }
                    program.setUniformi(state, location, list);
                }
                else if constexpr (std::is_same<T, bool>::value)
                {
                    program.setUniformi(state, location, value ? 1 : 0);
                }
                else if constexpr (std::is_same<T, std::monostate>::value)
                {
                }
                else
                {
                    program.setUniformf(state, location, value);
                }
            },
            uniform.value);
    }

    const auto mode = static_cast<size_t>(blendMode);
    // Guards the table lookup; a value beyond the last row keeps whatever blend state is current.
    if (mode < sizeof(kBlendStates) / sizeof(kBlendStates[0]))
    {
        const BlendState& blend = kBlendStates[mode];
        state.setBlending(blend.blending);
        state.setBlendFunc(blend.source, blend.destination);
        state.setDepthTest(blend.depthTest);
        state.setDepthMask(blend.depthMask);
    }
}

glm::vec3 Style::rasterOffset(int32_t x, int32_t y, int32_t z, int32_t rasterZoom)
{
    if (rasterZoom >= z)
        return glm::vec3(0.0f, 0.0f, 1.0f);
    // m is the number of tiles along one side of the raster. For tile (6, 2) at zoom 4 and a
    // raster at zoom 2, m is 4 and the result is (2/4, (4 - 1 - 2)/4, 1/4) = (0.5, 0.25, 0.25).
    // The y term counts from the opposite edge, in keeping with images stored bottom row first.
    const float m = powf(2.0f, float(z - rasterZoom));
    return glm::vec3(fmodf(float(x), m) / m, (m - 1.0f - fmodf(float(y), m)) / m, 1.0f / m);
}

bool Style::drawTile(GLStateCache& state, const Tile& tile)
{
    const std::unique_ptr<StyledMesh>& mesh = tile.getMesh(*this);
    if (!mesh || !shaderProgram)
        return false;
    ShaderProgram& program = *shaderProgram;

    const bool rasters = hasRasters();
    if (rasters)
    {
        // A tile whose raster has not arrived (or was dropped) would sample whatever the unit
        // last held: it waits instead.
        for (const Raster& raster : tile.rasters)
        {
            // Tested for all rasters before any unit is taken, so this return has nothing to give
            // back.
            if (!raster.texture)
                return false;
        }
        UniformTextureList units;
        std::vector<glm::vec2> sizes;
        std::vector<glm::vec3> offsets;
        for (const Raster& raster : tile.rasters)
        {
            const int unit = state.nextTextureUnit();
            raster.texture->bind(state, GLuint(unit));
            units.textures.push_back(raster.texture);
            units.units.push_back(unit);
            sizes.emplace_back(float(raster.texture->getWidth()), float(raster.texture->getHeight()));
            // The lists grow in step: entry i of the units, sizes and offsets describes the same
            // raster.
            offsets.push_back(rasterOffset(tile.id.x, tile.id.y, tile.id.z, raster.tileID.z));
        }
        program.setUniformi(state, uRasters, units);
        program.setUniformf(state, uRasterSizes, sizes);
        program.setUniformf(state, uRasterOffsets, offsets);
    }

    program.setUniformMatrix4f(state, uModel, tile.modelMatrix);
    program.setUniformf(state, uProxyDepth, tile.proxy ? 1.0f : 0.0f);
    program.setUniformf(state, uTileOrigin, float(tile.origin.x), float(tile.origin.y), float(tile.id.s),
                        float(tile.id.z));

    // The result is held back so that the raster units are released whether or not the mesh drew.
    const bool result = mesh->draw(state, program);

    if (rasters)
    {
        // One release for each unit taken above, which lets the next tile, and the second
        // translucent pass, start from the same unit.
        for (size_t i = 0; i < tile.rasters.size(); ++i)
            state.releaseTextureUnit();
    }
    return result;
}

bool Style::draw(GLStateCache& state, const View& view, const std::vector<std::shared_ptr<Tile>>& tiles)
{
    bool anyMesh = false;
    for (const auto& tile : tiles)
    {
        if (tile && tile->getMesh(*this))
        {
            anyMesh = true;
            break;
        }
    }
    // Leaves before beginDrawFrame(), so endDrawFrame() is skipped too and the two stay paired.
    if (!anyMesh)
        return false;

    beginDrawFrame(state, view);
    const bool translucent = blendMode == BlendMode::translucent;
    // The first translucent pass writes depth alone, leaving the nearest surface of all tiles in
    // the depth buffer before any colour is blended.
    if (translucent)
        state.setColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);

    bool drawn = false;
    for (const auto& tile : tiles)
    {
        if (tile)
            drawn |= drawTile(state, *tile);
    }

    if (translucent && drawn)
    {
        // Second pass: colour each pixel once, only where the depth pass kept this surface.
        state.setColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Redrawing the same geometry gives the same depths, so equality picks exactly the surface
        // the first pass kept; the usual less-than test would reject it.
        glDepthFunc(GL_EQUAL);
        glEnable(GL_STENCIL_TEST);
        glClear(GL_STENCIL_BUFFER_BIT);
        glStencilFunc(GL_EQUAL, 0, 255);
        // A pixel passes while its stencil is 0 and is then raised to 1, so a second fragment of
        // equal depth, as where tiles overlap, is not blended again.
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        for (const auto& tile : tiles)
        {
            if (tile)
                drawTile(state, *tile);
        }
        // The stencil test and depth function were set by direct GL calls, so they are put back
        // here for the styles drawn afterwards.
        glDisable(GL_STENCIL_TEST);
        glDepthFunc(GL_LESS);
    }
    else if (translucent)
    {
        // With nothing drawn the second pass is skipped, but the colour mask must still be
        // restored or later drawing would stay invisible.
        state.setColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    endDrawFrame(state, view);
    return drawn;
}

void Style::setDefaultDrawRule(std::unique_ptr<DrawRuleEntry> rule) { defaultDrawRule = std::move(rule); }

void Style::applyDefaultDrawRule(DrawRule& rule) const
{
    if (!defaultDrawRule)
        return;
    for (const DrawParam& param : defaultDrawRule->params)
    {
        // Keys already present win, so a default only fills gaps: a rule with its own colour keeps
        // it and may still gain a default order.
        if (!rule.hasKey(param.key))
            rule.set(param, "default_style_draw_rule", 0);
    }
}

const std::vector<std::string>& builtInStyleNames()
{
    // A function-local static is initialised once, even with concurrent first calls, so the
    // returned reference stays valid.
    static const std::vector<std::string> names = {"points", "lines", "polygons", "text", "debug", "debugtext"};
    return names;
}

} // namespace MapEngine
