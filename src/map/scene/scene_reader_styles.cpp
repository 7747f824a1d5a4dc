/*
 * Builds the drawing styles of a scene from its styles block. readStyles takes each entry through
 * createStyleFromBase, which picks the class, then readStyleOptions, which sets the flags and
 * blending and hands the shaders to readShaderBlocks. That one writes defines, uniforms and code
 * blocks into the style's ShaderSourceBuilder and asks readUniform for the type and value of each
 * uniform. A style joins the result only once its parts are read, so an entry that throws on the
 * way leaves no half-built style behind.
 */
#include "map/scene/scene_reader.h"

#include "map/engine/polygon_style.h"
#include "map/engine/raster_style.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/yaml_util.h"
#include "map/scene/scene.h"

#include <algorithm>
#include <utility>

namespace MapEngine
{

namespace
{
bool blendModeFromName(const std::string& text, BlendMode& mode)
{
    static const std::pair<const char*, BlendMode> table[] = {
        {"opaque", BlendMode::opaque},           {"add", BlendMode::add},
        {"multiply", BlendMode::multiply},       {"inlay", BlendMode::inlay},
        {"translucent", BlendMode::translucent}, {"overlay", BlendMode::overlay},
    };
    for (const auto& entry : table)
    {
        if (text == entry.first)
        {
            mode = entry.second;
            return true;
        }
    }
    return false;
}

// The text of each scalar: the node itself, or the elements of a sequence.
template <typename Use>
void forEachText(const YAML::Node& node, Use use)
{
    if (node.IsScalar())
    {
        use(node.Scalar());
    }
    else if (node.IsSequence())
    {
        for (const YAML::Node& element : node)
            use(element.Scalar());
    }
}

template <typename Vec, int N>
bool readVector(const YAML::Node& node, ShaderUniformValue& value)
{
    float components[N] = {};
    bool read = false;
    if (N == 2)
        read = yamlReadVec2(node, components);
    else if (N == 3)
        read = yamlReadVec3(node, components);
    else
        read = yamlReadVec4(node, components);
    if (!read)
        return false;
    Vec vector;
    for (int i = 0; i < N; ++i)
        vector[i] = components[i];
    // Assigned last, so a failed read leaves value untouched and readUniform can try the node as
    // textures.
    value = vector;
    return true;
}
} // namespace

std::vector<std::unique_ptr<Style>> SceneReader::readStyles(const YAML::Node& node, Scene& scene)
{
    std::vector<std::unique_ptr<Style>> styles;
    // The two built-in styles come first and are there even when the scene has no styles block.
    styles.push_back(std::make_unique<PolygonStyle>("polygons", BlendMode::opaque, GL_TRIANGLES));
    styles.push_back(std::make_unique<RasterStyle>("raster", BlendMode::opaque, GL_TRIANGLES));
    if (!node.IsDefined() || !node.IsMap())
        return styles;

    for (auto it = node.begin(); it != node.end(); ++it)
    {
        try
        {
            const std::string& name = it->first.Scalar();
            std::unique_ptr<Style> style = createStyleFromBase(name, it->second);
            if (!style)
                continue;
            readStyleOptions(it->second, *style, scene);
            if (yamlHasKey(it->second, "draw"))
            {
                std::vector<DrawParam> params;
                readDrawRuleParams(it->second["draw"], "", scene.getStops(), scene.getFunctions(), params);
                const int32_t id = indexOfName(scene.getNames(), name);
                style->setDefaultDrawRule(std::make_unique<DrawRuleEntry>(name, id, std::move(params)));
            }
            styles.push_back(std::move(style));
        }
        catch (const YAML::RepresentationException&)
        {
            // Skips this style only.
        }
    }
    return styles;
}

std::unique_ptr<Style> SceneReader::createStyleFromBase(const std::string& name, const YAML::Node& node)
{
    // A scene cannot replace a built-in style: an entry with a reserved name is dropped.
    const std::vector<std::string>& reserved = builtInStyleNames();
    if (std::find(reserved.begin(), reserved.end(), name) != reserved.end())
        return nullptr;

    // The base has to be one of the two names tested below. A custom style cannot serve as base,
    // and an entry without one is skipped by readStyles.
    const YAML::Node base = node["base"];
    const std::string baseName = base.IsDefined() && base.IsScalar() ? base.Scalar() : std::string();
    std::unique_ptr<Style> style;
    if (baseName == "polygons")
        style = std::make_unique<PolygonStyle>(name, BlendMode::opaque, GL_TRIANGLES);
    else if (baseName == "raster")
        style = std::make_unique<RasterStyle>(name, BlendMode::opaque, GL_TRIANGLES);
    else
        return nullptr;

    const YAML::Node raster = node["raster"];
    if (raster.IsDefined() && raster.IsScalar())
    {
        const std::string& mode = raster.Scalar();
        if (mode == "color")
            style->setRasterMode(RasterMode::color);
        else if (mode == "normal")
            style->setRasterMode(RasterMode::normal);
        else if (mode == "custom")
            style->setRasterMode(RasterMode::custom);
    }
    return style;
}

void SceneReader::readStyleOptions(const YAML::Node& node, Style& style, Scene& scene)
{
    // Shared by two options below; it is used only after a successful read, so the value of one
    // does not reach the other.
    bool flag = false;
    const YAML::Node animated = node["animated"];
    if (animated.IsDefined() && animated.IsScalar() && yamlGetBool(animated, flag))
        style.setAnimated(flag);

    const YAML::Node blend = node["blend"];
    BlendMode mode = BlendMode::opaque;
    if (blend.IsDefined() && blend.IsScalar() && blendModeFromName(blend.Scalar(), mode))
        style.setBlendMode(mode);

    if (yamlHasKey(node, "blend_order"))
    {
        int order = 0;
        if (yamlReadInt(node["blend_order"], order))
            style.setBlendOrder(order);
    }
    if (yamlHasKey(node, "texcoords") && yamlGetBool(node["texcoords"], flag))
        style.setTexcoords(flag);
    if (yamlHasKey(node, "shaders"))
        readShaderBlocks(node["shaders"], style, scene);
}

void SceneReader::readShaderBlocks(const YAML::Node& node, Style& style, Scene& scene)
{
    // Without a builder the whole shaders block is passed over, its uniforms included.
    ShaderSourceBuilder* source = style.getShaderSource();
    if (!source)
        return;

    if (yamlHasKey(node, "extensions_mixed"))
        forEachText(node["extensions_mixed"], [&](const std::string& text) { source->addExtension(text); });

    const YAML::Node defines = node["defines"];
    if (defines.IsDefined() && defines.IsMap())
    {
        for (auto it = defines.begin(); it != defines.end(); ++it)
        {
            const std::string& name = it->first.Scalar();
            // The #undef comes first because GLSL rejects a macro defined again with another body,
            // and it takes the bare name: SQ(x) gives #undef SQ. Without a parenthesis find
            // returns npos and substr keeps the whole name.
            source->addBlock("defines", "#undef " + name.substr(0, name.find('(')), true);
            bool flag = false;
            if (yamlGetBool(it->second, flag))
            {
                // True gives a define without a value; false adds nothing, so that the #undef
                // above stands and an #ifdef on the name fails.
                if (flag)
                    source->addBlock("defines", "#define " + name, true);
            }
            else
            {
                // Another scalar is the macro's body, so NAME with 0.5 becomes #define NAME 0.5. A
                // map or a sequence gives an empty body.
                const std::string& text = it->second.IsScalar() ? it->second.Scalar() : std::string();
                source->addBlock("defines", "#define " + name + " " + text, true);
            }
        }
    }

    const YAML::Node uniforms = node["uniforms"];
    if (uniforms.IsDefined() && uniforms.IsMap())
    {
        for (auto it = uniforms.begin(); it != uniforms.end(); ++it)
        {
            const std::string& name = it->first.Scalar();
            std::string type;
            ShaderUniformValue value;
            // A uniform that cannot be read gets neither a declaration nor a value, so the two
            // stay in step.
            if (!readUniform(it->second, type, value, scene))
                continue;
            std::string declaration;
            // The arrays are told by the value held, since type names only their element: five
            // numbers give uniform float u[5]; and two textures uniform sampler2D u[2];
            if (const auto* floats = std::get_if<std::vector<float>>(&value))
                declaration = "uniform float " + name + "[" + std::to_string(floats->size()) + "];";
            else if (const auto* textures = std::get_if<std::vector<std::shared_ptr<Texture>>>(&value))
                declaration = "uniform sampler2D " + name + "[" + std::to_string(textures->size()) + "];";
            else
                declaration = "uniform " + type + " " + name + ";";
            source->addBlock("uniforms", declaration, true);
            // The value is moved away here, so the array sizes have to be read before this point.
            style.getStyleUniforms().push_back(StyleUniform{UniformLocation(name), std::move(value)});
        }
    }

    const YAML::Node blocks = node["blocks_mixed"];
    if (blocks.IsDefined() && blocks.IsMap())
    {
        for (auto it = blocks.begin(); it != blocks.end(); ++it)
        {
            const std::string& block = it->first.Scalar();
            forEachText(it->second, [&](const std::string& text) { source->addBlock(block, text, false); });
        }
    }
}

bool SceneReader::readUniform(const YAML::Node& node, std::string& type, ShaderUniformValue& value, Scene& scene)
{
    if (node.IsScalar())
    {
        // The order of the tries decides the type: 0.5 is a float, true a bool, and text that is
        // neither is taken as a texture name.
        double number = 0.0;
        bool flag = false;
        if (yamlReadDouble(node, number))
        {
            type = "float";
            value = narrowToFloat(number);
        }
        else if (yamlGetBool(node, flag))
        {
            type = "bool";
            value = flag;
        }
        else
        {
            type = "sampler2D";
            value = scene.getTexture(node.Scalar());
        }
        return true;
    }
    if (!node.IsSequence())
        return false;

    const size_t count = node.size();
    // Two to four numbers become a vector, so [1, 0, 0] is a vec3 and not an array of three
    // floats. When the vector read fails, the elements are taken as texture names.
    if (count >= 2 && count <= 4)
    {
        bool read = false;
        if (count == 3)
            read = readVector<glm::vec3, 3>(node, value);
        else if (count == 4)
            read = readVector<glm::vec4, 4>(node, value);
        else
            read = readVector<glm::vec2, 2>(node, value);
        if (read)
        {
            type = "vec" + std::to_string(count);
            return true;
        }
        std::vector<std::shared_ptr<Texture>> textures;
        for (const YAML::Node& element : node)
            textures.push_back(scene.getTexture(element.Scalar()));
        type = "sampler2D";
        value = std::move(textures);
        return true;
    }

    // The remaining lengths hold numbers only: one element that is no number rejects the whole
    // uniform, and value is written only after the last has been read.
    std::vector<float> floats;
    floats.reserve(count);
    for (const YAML::Node& element : node)
    {
        double number = 0.0;
        if (!yamlReadDouble(element, number))
            return false;
        floats.push_back(narrowToFloat(number));
    }
    type = "float";
    value = std::move(floats);
    return true;
}

} // namespace MapEngine
