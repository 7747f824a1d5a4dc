#include "map/scene/scene_reader.h"

#include "core/numeric.h"
#include "map/engine/map_projection.h"
#include "map/engine/scene_camera.h"
#include "map/engine/stops.h"
#include "map/engine/view.h"
#include "map/engine/yaml_util.h"
#include "map/scene/tile_source.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace MapEngine
{

namespace
{

struct DocumentWalk
{
    size_t visited = 0;
    size_t bytes = 0;
};

// pathBytes is the length of the keys above the node: readers build sublayer names from them.
bool walkWithinBounds(const YAML::Node& node, int depth, size_t pathBytes, DocumentWalk& walk)
{
    walk.bytes += pathBytes + (node.IsScalar() ? node.Scalar().size() : 0);
    if (++walk.visited > SceneReader::kMaxDocumentNodes || depth > SceneReader::kMaxDocumentDepth ||
        walk.bytes > SceneReader::kMaxDocumentBytes)
        return false;
    if (node.IsMap())
    {
        for (auto it = node.begin(); it != node.end(); ++it)
        {
            const size_t keyBytes = it->first.IsScalar() ? it->first.Scalar().size() + 1 : 0;
            if (!walkWithinBounds(it->first, depth + 1, pathBytes, walk) ||
                !walkWithinBounds(it->second, depth + 1, pathBytes + keyBytes, walk))
                return false;
        }
    }
    else if (node.IsSequence())
    {
        for (const YAML::Node& element : node)
        {
            if (!walkWithinBounds(element, depth + 1, pathBytes, walk))
                return false;
        }
    }
    return true;
}

struct GlobalReference
{
    YamlNodePath place;
    std::string rest;
};

const std::string kGlobalPrefix = "global.";

// True for a reference, with rest set to its text after "global."; rest is kept otherwise.
bool referenceText(const YAML::Node& node, std::string& rest)
{
    if (!node.IsScalar())
        return false;
    const std::string& text = node.Scalar();
    if (text.size() <= kGlobalPrefix.size() || text.compare(0, kGlobalPrefix.size(), kGlobalPrefix) != 0)
        return false;
    rest = text.substr(kGlobalPrefix.size());
    return true;
}

void findGlobalReferences(const YAML::Node& node, YamlNodePathBuffer& path, std::vector<GlobalReference>& out)
{
    if (node.IsMap())
    {
        for (auto it = node.begin(); it != node.end(); ++it)
        {
            path.segments.push_back({0, &it->first.Scalar()});
            findGlobalReferences(it->second, path, out);
            path.segments.pop_back();
        }
    }
    else if (node.IsSequence())
    {
        uint64_t index = 0;
        for (const YAML::Node& element : node)
        {
            path.segments.push_back({index++, nullptr});
            findGlobalReferences(element, path, out);
            path.segments.pop_back();
        }
    }
    else
    {
        std::string rest;
        if (referenceText(node, rest))
            out.push_back({path.toPath(), std::move(rest)});
    }
}

// Chains of references from scalar to scalar inside "global", each text followed once.
struct ReferenceChains
{
    YAML::Node global;
    // A text maps to false while its chain is being followed and to true once the chain ends.
    std::unordered_map<std::string, bool> ends;
};

bool lookUpGlobal(const ReferenceChains& chains, const std::string& rest, YAML::Node& target)
{
    try
    {
        return YamlNodePath{rest}.get(chains.global, target) && target.IsDefined();
    }
    // A path that does not walk ends the chain.
    catch (const YAML::Exception&)
    {
        return false;
    }
    catch (const std::logic_error&)
    {
        return false;
    }
}

// False when the chain from the text comes back to a text on it.
bool chainEnds(std::string rest, ReferenceChains& chains)
{
    std::vector<std::string> followed;
    for (;;)
    {
        const auto known = chains.ends.find(rest);
        if (known != chains.ends.end())
        {
            if (!known->second)
                return false;
            break;
        }
        chains.ends.emplace(rest, false);
        followed.push_back(rest);
        YAML::Node target;
        if (!lookUpGlobal(chains, rest, target) || !referenceText(target, rest))
            break;
    }
    for (const std::string& text : followed)
        chains.ends[text] = true;
    return true;
}

bool referencesEnd(const YAML::Node& node, ReferenceChains& chains)
{
    if (node.IsMap())
    {
        for (auto it = node.begin(); it != node.end(); ++it)
            if (!referencesEnd(it->second, chains))
                return false;
        return true;
    }
    if (node.IsSequence())
    {
        for (const YAML::Node& element : node)
            if (!referencesEnd(element, chains))
                return false;
        return true;
    }
    std::string rest;
    return !referenceText(node, rest) || chainEnds(std::move(rest), chains);
}

// Zoom stops whose values are converted one by one.
template <typename Convert>
std::shared_ptr<Stops> convertedStops(const YAML::Node& node, Convert convert)
{
    auto stops = std::make_shared<Stops>(Stops::fromYamlNumbers(node));
    for (Stops::Frame& frame : stops->frames)
        frame.value = convert(frame.value.get<float>());
    return stops;
}

// A float that may carry trailing text; one without a number reads as 0.
float readLeadingFloat(const YAML::Node& node)
{
    float value = 0.0f;
    try
    {
        if (!yamlReadFloat(node, value))
            return 0.0f;
    }
    catch (const std::logic_error&)
    {
        return 0.0f;
    }
    return value;
}

// A field of view of 0 would put the camera at an infinite distance: a text with no number keeps
// the default instead of reading as 0.
bool hasLeadingNumber(const std::string& text)
{
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end != text.c_str();
}

double readDoubleOrZero(const YAML::Node& node)
{
    double value = 0.0;
    return yamlReadDouble(node, value) ? value : 0.0;
}

// A perspective camera's field of view, as a focal length or in degrees, and its vanishing point.
void readPerspective(const YAML::Node& node, SceneCamera& camera)
{
    if (yamlHasKey(node, "focal_length"))
    {
        const YAML::Node focal = node["focal_length"];
        double value = 0.0;
        if (focal.IsSequence())
            camera.fieldOfViewStops = convertedStops(focal, [](float f) { return focalLengthToFieldOfView(f); });
        else if (yamlReadDouble(focal, value))
            camera.fieldOfView = focalLengthToFieldOfView(narrowToFloat(value));
    }
    else if (yamlHasKey(node, "fov"))
    {
        const YAML::Node fov = node["fov"];
        if (fov.IsSequence())
            camera.fieldOfViewStops =
                convertedStops(fov, [](float degrees) { return static_cast<float>(degrees * kDegreesToRadians); });
        else if (fov.IsScalar() && hasLeadingNumber(fov.Scalar()))
            camera.fieldOfView = narrowToFloat(yamlReadDoubleOr(fov, 0.0) * kDegreesToRadians);
    }
    if (yamlHasKey(node, "vanishing_point"))
    {
        const YAML::Node point = node["vanishing_point"];
        if (point.IsSequence() && point.size() >= 2)
            camera.vanishingPoint = {readLeadingFloat(point[0]), readLeadingFloat(point[1])};
    }
}

// Where the camera starts, from its position and zoom, and how far it may tilt.
void readCameraPlace(const YAML::Node& node, SceneCamera& camera)
{
    double longitude = 0.0;
    double latitude = 0.0;
    double zoom = 0.0;
    if (yamlHasKey(node, "position"))
    {
        const YAML::Node position = node["position"];
        if (position.IsSequence())
        {
            const size_t count = position.size();
            if (count > 0)
                longitude = readDoubleOrZero(position[0]);
            if (count > 1)
                latitude = readDoubleOrZero(position[1]);
            if (count > 2)
                zoom = readDoubleOrZero(position[2]);
        }
    }
    if (yamlHasKey(node, "zoom"))
    {
        double value = 0.0;
        if (yamlReadDouble(node["zoom"], value))
            zoom = value;
    }
    if (yamlHasKey(node, "max_tilt"))
    {
        const YAML::Node tilt = node["max_tilt"];
        if (tilt.IsSequence())
        {
            camera.maxTiltStops = std::make_shared<Stops>(Stops::fromYamlNumbers(tilt));
        }
        else
        {
            // A text without a number keeps the default tilt rather than failing the scene.
            try
            {
                camera.maxTilt = yamlReadFloatOr(tilt, camera.maxTilt);
            }
            catch (const std::logic_error&)
            {
            }
        }
    }
    const glm::dvec2 meters = MapProjection::lngLatToMeters(longitude, latitude);
    camera.startPosition = {meters.x, meters.y, zoom};
}

} // namespace

bool SceneReader::documentWithinBounds(const YAML::Node& root)
{
    DocumentWalk walk;
    return walkWithinBounds(root, 0, 0, walk);
}

bool SceneReader::hasReferenceCycle(const YAML::Node& root)
{
    if (!root.IsMap())
        return false;
    const YAML::Node global = root["global"];
    if (!global.IsDefined() || !global.IsMap())
        return false;
    ReferenceChains chains{global, {}};
    return !referencesEnd(root, chains);
}

void SceneReader::readGlobals(YAML::Node& config)
{
    const YAML::Node& document = config;
    // A top-level scalar cannot be asked for a key: the library's error ends the load here.
    const YAML::Node global = document["global"];

    std::vector<GlobalReference> references;
    YamlNodePathBuffer path;
    findGlobalReferences(document, path, references);
    if (references.empty() || !global.IsDefined() || !global.IsMap())
        return;

    for (const GlobalReference& reference : references)
    {
        YAML::Node place;
        YAML::Node target;
        if (!reference.place.get(document, place) || !place.IsDefined())
            continue;
        if (!YamlNodePath{reference.rest}.get(global, target) || !target.IsDefined())
            continue;
        // Assignment makes the document's node refer to the global one, not a copy of it.
        place = target;
    }
}

void SceneReader::readCameras(const YAML::Node& config, SceneCamera& camera)
{
    try
    {
        const YAML::Node single = config["camera"];
        if (single.IsDefined())
        {
            readCamera(single, camera);
            return;
        }
        const YAML::Node cameras = config["cameras"];
        if (!cameras.IsDefined())
            return;
        for (auto it = cameras.begin(); it != cameras.end(); ++it)
            readCamera(it->second, camera);
    }
    catch (const YAML::RepresentationException&)
    {
        // A broken camera ends the reading of cameras; what was set stays.
    }
}

void SceneReader::readCamera(const YAML::Node& node, SceneCamera& camera)
{
    if (yamlHasKey(node, "active"))
    {
        bool active = false;
        if (!yamlGetBool(node["active"], active) || !active)
            return;
    }
    // A camera without "type" is the library's invalid-node error.
    const std::string& type = node["type"].Scalar();
    if (type == "perspective")
    {
        camera.type = CameraType::perspective;
        readPerspective(node, camera);
    }
    else if (type == "isometric")
    {
        camera.type = CameraType::isometric;
        if (yamlHasKey(node, "axis"))
        {
            float axis[2] = {camera.obliqueAxis.x, camera.obliqueAxis.y};
            if (yamlReadVec2(node["axis"], axis))
                camera.obliqueAxis = {axis[0], axis[1]};
        }
    }
    else if (type == "flat")
    {
        camera.type = CameraType::flat;
    }

    readCameraPlace(node, camera);
}

void SceneReader::readSceneBlock(const YAML::Node& node, uint32_t& backgroundColor, Stops& backgroundStops,
                                 int32_t& animated)
{
    (void)backgroundColor;
    (void)backgroundStops;
    if (!node.IsDefined() || !node.IsMap())
        return;
    // "background" is accepted: colour texts are not understood, so it changes nothing.
    if (yamlHasKey(node, "animated"))
    {
        bool value = false;
        animated = (yamlGetBool(node["animated"], value) && value) ? 0 : 1;
    }
}

int32_t SceneReader::indexOfName(std::vector<std::string>& names, const std::string& name)
{
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i] == name)
            return static_cast<int32_t>(i);
    }
    names.push_back(name);
    return static_cast<int32_t>(names.size() - 1);
}

std::shared_ptr<TileSource> SceneReader::findSource(const std::vector<std::shared_ptr<TileSource>>& sources,
                                                    const std::string& name)
{
    for (const std::shared_ptr<TileSource>& source : sources)
    {
        if (source && source->getName() == name)
            return source;
    }
    return nullptr;
}

std::string SceneReader::applyUrlParams(const std::string& url, const YAML::Node& params)
{
    const size_t query = url.find('?');
    const size_t fragment = url.find('#');
    size_t prefixEnd = 0;
    if (query != std::string::npos && (fragment == std::string::npos || query < fragment))
        prefixEnd = query + 1;
    else
        prefixEnd = fragment == std::string::npos ? url.size() : fragment;

    std::string result = url.substr(0, prefixEnd);
    if (query == std::string::npos)
        result += '?';
    if (params.IsMap())
    {
        for (auto it = params.begin(); it != params.end(); ++it)
        {
            if (!it->first.IsScalar() || !it->second.IsScalar())
                continue;
            result += it->first.Scalar();
            result += '=';
            result += it->second.Scalar();
            result += '&';
        }
    }
    result += url.substr(prefixEnd);
    return result;
}

} // namespace MapEngine
