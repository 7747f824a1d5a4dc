#pragma once

#include "map/engine/draw_rule.h"
#include "map/engine/gl.h"
#include "map/engine/uniform_value.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace MapEngine
{

class GLStateCache;
class ShaderProgram;
class ShaderSourceBuilder;
class StyleBuilder;
class Texture;
class Tile;
class VertexLayout;
class View;

// The scene's "blend" values; the numbers order the scene's styles.
enum class BlendMode : uint8_t
{
    opaque = 0,
    add = 1,
    multiply = 2,
    inlay = 3,
    translucent = 4,
    overlay = 5,
};

enum class RasterMode : uint8_t
{
    none = 0,
    color = 1,
    normal = 2,
    custom = 3,
};

// A uniform value read from the scene: a flag, a float, a vector, a list of floats, one texture or
// a list of textures. Null textures are skipped when drawing.
using ShaderUniformValue =
    std::variant<std::monostate, bool, float, glm::vec2, glm::vec3, glm::vec4, std::vector<float>,
                 std::shared_ptr<Texture>, std::vector<std::shared_ptr<Texture>>>;

struct StyleUniform
{
    UniformLocation location;
    ShaderUniformValue value;
};

// A named way of turning features into meshes and of drawing them: owns (or shares) the GL
// program, the vertex layout, the uniform handles, the blend behaviour and an optional default
// draw rule.
// Threads: configured and built on the main thread while the scene loads; afterwards tile-worker
// threads only read it (createBuilder, applyDefaultDrawRule, the fields builders read) and every
// drawing operation runs on the main thread with the map's GL context current.
class Style
{
public:
    Style(std::string name, BlendMode blendMode, GLenum drawMode);
    virtual ~Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Completes the style once, after every style of the scene has its id. sceneStyles are the
    // scene's styles in order (a program is taken from an earlier style with the same texts);
    // rasterSourceCount is the number of the scene's raster sources.
    virtual void build(const std::vector<std::unique_ptr<Style>>& sceneStyles, int32_t rasterSourceCount);
    virtual void update(float) {}
    virtual void beginFrame(GLStateCache&) {}
    virtual void createVertexLayout() = 0;
    virtual void createShaderSource() = 0;
    // Resets the texture units, sets the frame and style uniforms and the blend state.
    virtual void beginDrawFrame(GLStateCache& state, const View& view);
    virtual void endDrawFrame(GLStateCache&, const View&) {}
    // Draws the tile's mesh for this style; gives back every texture unit it takes. A tile
    // without a mesh for the style, or whose raster textures are missing, draws nothing.
    virtual bool drawTile(GLStateCache& state, const Tile& tile);
    // Touches no GL state when no tile has a mesh for the style.
    virtual bool draw(GLStateCache& state, const View& view, const std::vector<std::shared_ptr<Tile>>& tiles);
    virtual void setPixelScale(float scale) { pixelScale = scale; }
    virtual bool hasRasters() const { return rasterMode != RasterMode::none; }
    virtual std::unique_ptr<StyleBuilder> createBuilder() const = 0;

    // Takes ownership; the previous default rule is destroyed.
    void setDefaultDrawRule(std::unique_ptr<DrawRuleEntry> rule);
    // Fills the keys the rule does not set from the default rule, at depth 0.
    void applyDefaultDrawRule(DrawRule& rule) const;

    const std::string& getName() const { return name; }
    uint32_t getId() const { return id; }
    void setId(uint32_t value) { id = value; }
    float getPixelScale() const { return pixelScale; }
    BlendMode getBlendMode() const { return blendMode; }
    void setBlendMode(BlendMode mode) { blendMode = mode; }
    int32_t getBlendOrder() const { return blendOrder; }
    void setBlendOrder(int32_t order) { blendOrder = order; }
    GLenum getDrawMode() const { return drawMode; }
    bool isAnimated() const { return animated; }
    void setAnimated(bool value) { animated = value; }
    bool hasTexcoords() const { return texcoords; }
    void setTexcoords(bool value) { texcoords = value; }
    bool hasColorShaderBlocks() const { return colorShaderBlocks; }
    RasterMode getRasterMode() const { return rasterMode; }
    void setRasterMode(RasterMode mode) { rasterMode = mode; }
    // Null once the style is built.
    ShaderSourceBuilder* getShaderSource() const { return shaderSource.get(); }
    const std::shared_ptr<ShaderProgram>& getShaderProgram() const { return shaderProgram; }
    const std::shared_ptr<VertexLayout>& getVertexLayout() const { return vertexLayout; }
    const DrawRuleEntry* getDefaultDrawRule() const { return defaultDrawRule.get(); }
    std::vector<StyleUniform>& getStyleUniforms() { return styleUniforms; }
    const std::vector<StyleUniform>& getStyleUniforms() const { return styleUniforms; }

    // The raster offset triple of a raster at rasterZoom for tile (x, y, z): the part of a coarser
    // raster that covers the tile, (0, 0, 1) for a raster at the tile's zoom or finer.
    static glm::vec3 rasterOffset(int32_t x, int32_t y, int32_t z, int32_t rasterZoom);
    // The sampler declarations and macros a style with rasters gets as its "raster" block.
    static const char* rasterSamplerText();

protected:
    float pixelScale = 1.0f;
    std::string name;
    uint32_t id = 0;
    std::unique_ptr<ShaderSourceBuilder> shaderSource;
    std::shared_ptr<ShaderProgram> shaderProgram;
    std::shared_ptr<VertexLayout> vertexLayout;
    std::unique_ptr<DrawRuleEntry> defaultDrawRule;
    BlendMode blendMode;
    int32_t blendOrder = -1;
    GLenum drawMode;
    bool animated = false;
    bool texcoords = false;
    bool colorShaderBlocks = false;
    RasterMode rasterMode = RasterMode::none;

    UniformLocation uTime{"u_time"};
    UniformLocation uDevicePixelRatio{"u_device_pixel_ratio"};
    UniformLocation uResolution{"u_resolution"};
    UniformLocation uMapPosition{"u_map_position"};
    UniformLocation uNormalMatrix{"u_normal_matrix"};
    UniformLocation uInverseNormalMatrix{"u_inverse_normal_matrix"};
    UniformLocation uMetersPerPixel{"u_meters_per_pixel"};
    UniformLocation uView{"u_view"};
    UniformLocation uProj{"u_proj"};
    UniformLocation uModel{"u_model"};
    UniformLocation uTileOrigin{"u_tile_origin"};
    UniformLocation uProxyDepth{"u_proxy_depth"};
    UniformLocation uRasters{"u_rasters"};
    UniformLocation uRasterSizes{"u_raster_sizes"};
    UniformLocation uRasterOffsets{"u_raster_offsets"};

    std::vector<StyleUniform> styleUniforms;
};

// Names a user style may not take: "points", "lines", "polygons", "text", "debug", "debugtext".
const std::vector<std::string>& builtInStyleNames();

} // namespace MapEngine
