#pragma once

#include "map/engine/draw_param.h"
#include "map/engine/feature_filter.h"
#include "map/engine/style.h"
#include "map/engine/style_layer.h"
#include "map/engine/texture.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace MapEngine
{

class Platform;
class Scene;
class Stops;
class TileSource;
struct SceneCamera;

// Reads the sections of a YAML scene document into the scene's parts. The readers never log.
// A value that does not read leaves its default; an error inside one source, texture, style or
// top-level layer entry skips that entry, one inside a camera ends the reading of cameras. What
// the readers do not catch (the YAML library's errors outside those entries, "stof"/"stoi"
// conversion errors) is thrown to the caller, which is Scene::load: it catches everything.
// Recursion (sublayers, filters, nested draw parameters) follows the document's own depth, which
// Scene::load bounds with documentWithinBounds before any reader runs.
// Main thread only (the thread that loads the scene).
class SceneReader
{
public:
    // Limits of a scene document once aliases and global references are followed: nodes visited
    // (a node reached twice counts twice), nesting depth, and bytes: every text visited plus, for
    // every node, the keys on its path (what readers copy into names, sublayer names included).
    static constexpr size_t kMaxDocumentNodes = 1u << 18;
    static constexpr int kMaxDocumentDepth = 128;
    static constexpr size_t kMaxDocumentBytes = 16u << 20;

    // False when the document, walked through its aliases and references, has more nodes, deeper
    // nesting or more bytes than the limits (a reference cycle is infinitely deep). Stops at the
    // limit.
    static bool documentWithinBounds(const YAML::Node& root);
    // True when a "global." text, followed from scalar to scalar, comes back to itself: such a
    // reference never reaches a value. Walks the whole document, so only one that
    // documentWithinBounds accepts.
    static bool hasReferenceCycle(const YAML::Node& root);

    // Document, globals, sources, cameras and the scene block.
    // Makes every scalar "global.<path>" refer to the node at that path inside "global".
    static void readGlobals(YAML::Node& config);
    static std::vector<std::shared_ptr<TileSource>> readSources(const YAML::Node& config, Platform& platform);
    // Empty for an entry that makes no source.
    static std::shared_ptr<TileSource> readSource(const std::string& name, const YAML::Node& source,
                                                  Platform& platform);
    static std::shared_ptr<TileSource> findSource(const std::vector<std::shared_ptr<TileSource>>& sources,
                                                  const std::string& name);
    // The URL with the scalar pairs of the mapping inserted as query parameters, unescaped, each
    // followed by "&", before an existing query.
    static std::string applyUrlParams(const std::string& url, const YAML::Node& params);
    static void readCameras(const YAML::Node& config, SceneCamera& camera);
    static void readCamera(const YAML::Node& node, SceneCamera& camera);
    static void readSceneBlock(const YAML::Node& node, uint32_t& backgroundColor, Stops& backgroundStops,
                               int32_t& animated);

    // Textures.
    static void readTextures(const YAML::Node& node, Scene& scene);
    static void readTexture(const std::string& name, const YAML::Node& node, Scene& scene);
    // True when the text was "linear", "mipmap" or "nearest".
    static bool readTextureFiltering(const YAML::Node& node, TextureSettings& settings);

    // Styles: the built-in "polygons" and "raster" first, then the user styles in document order.
    static std::vector<std::unique_ptr<Style>> readStyles(const YAML::Node& node, Scene& scene);
    static std::unique_ptr<Style> createStyleFromBase(const std::string& name, const YAML::Node& node);
    static void readStyleOptions(const YAML::Node& node, Style& style, Scene& scene);
    static void readShaderBlocks(const YAML::Node& node, Style& style, Scene& scene);
    // False for a value that makes no uniform.
    static bool readUniform(const YAML::Node& node, std::string& type, ShaderUniformValue& value, Scene& scene);

    // Layers, filters and draw rules.
    static std::vector<DataLayer> readLayers(const YAML::Node& node, std::vector<std::string>& functions,
                                             std::list<Stops>& stops, std::vector<std::string>& names);
    static StyleLayer readLayer(const YAML::Node& node, const std::string& name, std::vector<std::string>& functions,
                                std::list<Stops>& stops, std::vector<std::string>& names);
    static FeatureFilter readFilter(const YAML::Node& node, std::vector<std::string>& functions);
    static FeatureFilter readFilterNone(const YAML::Node& node, std::vector<std::string>& functions);
    static FeatureFilter readFilterAny(const YAML::Node& node, std::vector<std::string>& functions);
    static FeatureFilter readFilterAll(const YAML::Node& node, std::vector<std::string>& functions);
    static FeatureFilter readPropertyFilter(const YAML::Node& node, const std::string& key);
    // A number, or a text holding "px2" after a number (the pixel-area mark).
    static bool readRangeBound(const YAML::Node& node, float& bound, bool& pixelArea);
    static void readDrawRuleParams(const YAML::Node& node, const std::string& prefix, std::list<Stops>& stops,
                                   std::vector<std::string>& functions, std::vector<DrawParam>& out);
    static void readTransition(const YAML::Node& node, const std::string& name, std::vector<DrawParam>& out);

    // The index of the text, appended when missing.
    static int32_t indexOfName(std::vector<std::string>& names, const std::string& name);
};

// A key is given when the mapping holds it with a defined node. A node that is no mapping holds
// no key; asking a scalar raises the YAML library's bad-subscript error, as the readers expect.
inline bool yamlHasKey(const YAML::Node& map, const char* key)
{
    const YAML::Node value = map[key];
    return value.IsDefined();
}

} // namespace MapEngine
