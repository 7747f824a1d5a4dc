/*
 * Registers a scene's textures with the Scene, each with its URL, filters and density.
 * readTextures isolates the entries from one another, readTexture checks one and adds it, and
 * readTextureFiltering turns a filter name into GL settings. The source reader uses that last one
 * for raster sources too.
 */
#include "map/scene/scene_reader.h"

#include "map/engine/url.h"
#include "map/engine/yaml_util.h"
#include "map/scene/scene.h"

#include <stdexcept>

namespace MapEngine
{

void SceneReader::readTextures(const YAML::Node& node, Scene& scene)
{
    if (!node.IsDefined() || !node.IsMap())
        return;
    for (auto it = node.begin(); it != node.end(); ++it)
    {
        try
        {
            readTexture(it->first.Scalar(), it->second, scene);
        }
        catch (const YAML::RepresentationException&)
        {
            // Skips this texture only.
        }
    }
}

void SceneReader::readTexture(const std::string& name, const YAML::Node& node, Scene& scene)
{
    if (!node.IsMap())
        return;
    const YAML::Node url = node["url"];
    if (!url.IsDefined() || !url.IsScalar() || url.Scalar().empty())
        return;

    TextureSettings settings;
    if (yamlHasKey(node, "filtering"))
        readTextureFiltering(node["filtering"], settings);
    if (yamlHasKey(node, "density"))
    {
        float density = 1.0f;
        // A density without a number keeps the default of 1.
        try
        {
            if (!yamlReadFloat(node["density"], density))
                density = 1.0f;
        }
        catch (const std::logic_error&)
        {
            density = 1.0f;
        }
        // Stored inverted: a density of 2 becomes 0.5.
        settings.density = 1.0f / density;
    }
    scene.addTexture(name, Url(url.Scalar()), settings);
}

// Returns false and leaves settings alone for an unknown name, so callers that ignore the result
// keep the defaults.
bool SceneReader::readTextureFiltering(const YAML::Node& node, TextureSettings& settings)
{
    // IsScalar raises the library's invalid-node error for a node that is not valid.
    if (!node.IsScalar())
        return false;
    const std::string& text = node.Scalar();
    if (text == "linear")
    {
        settings.minFilter = GL_LINEAR;
        settings.magFilter = GL_LINEAR;
        return true;
    }
    if (text == "mipmap")
    {
        // Magnification has no mipmap filters in GL, so magFilter stays as it was; this
        // minification filter needs the mip levels that the mipmaps flag asks for.
        settings.minFilter = GL_LINEAR_MIPMAP_LINEAR;
        settings.mipmaps = true;
        return true;
    }
    if (text == "nearest")
    {
        settings.minFilter = GL_NEAREST;
        settings.magFilter = GL_NEAREST;
        return true;
    }
    return false;
}

} // namespace MapEngine
