#include "ui/files/scene_file.h"

#include "core/file.h"
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
float BoundFloat(float value, float low, float high)
{
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

bool Fail(std::string& error, const std::string& reason)
{
    error = reason;
    LOG_ERROR("%s\n", reason.c_str());
    return false;
}
} // namespace

bool BoundLoadedScene(SceneDesc& scene, std::string& error)
{
    SceneDesc::RenderSettingsDesc& render = scene.renderSettings;
    render.resolution.x = std::trunc(BoundFloat(render.resolution.x, kMinLoadedResolution, kMaxLoadedResolution));
    render.resolution.y = std::trunc(BoundFloat(render.resolution.y, kMinLoadedResolution, kMaxLoadedResolution));
    render.tiles.x = std::trunc(BoundFloat(render.tiles.x, 1.0f, std::min(kMaxLoadedTiles, render.resolution.x)));
    render.tiles.y = std::trunc(BoundFloat(render.tiles.y, 1.0f, std::min(kMaxLoadedTiles, render.resolution.y)));
    render.sampleCount = std::clamp(render.sampleCount, kMinLoadedSamples, kMaxLoadedSamples);
    render.maxDepth = std::clamp(render.maxDepth, 0, kMaxLoadedDepth);

    // An area of more tiles than the program can hold opens like any other, as the zoom slider can
    // make one: its tiling is refused aloud, and the layers stay within reach.
    SceneDesc::MapSelectionDesc& selection = scene.selection;
    selection.zoom = std::clamp(selection.zoom, 0, kMaxLoadedZoom);
    for (float value : {selection.min.x, selection.min.y, selection.max.x, selection.max.y})
    {
        if (!std::isfinite(value))
        {
            error = "The selected area of the scene is not a valid area";
            return false;
        }
    }
    return true;
}

bool LoadSceneFile(const std::string& path, SceneDesc& scene, std::string& error)
{
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0)
        return Fail(error, "Cannot open the scene file " + path + ": " + std::strerror(errno));
    // A pipe or a device could block or never end; only regular files are read.
    if (!S_ISREG(info.st_mode))
        return Fail(error, "The scene file " + path + " is not a regular file");
    if (info.st_size > kMaxSceneFileBytes)
        return Fail(error,
                    "The scene file " + path + " is larger than " + std::to_string(kMaxSceneFileBytes) + " bytes");
    SceneDesc loaded;
    std::string reason;
    size_t fieldsGiven = 0;
    if (!loaded.LoadFromFile(path.c_str(), &reason, &fieldsGiven))
        return Fail(error, "The file " + path + " is not a scene file: " + reason);
    // Any other JSON object would open as an empty scene, and a save would then write over it.
    if (fieldsGiven == 0)
        return Fail(error, "The file " + path + " is not a scene file: it holds none of a scene's members");
    if (!BoundLoadedScene(loaded, error))
        return Fail(error, error + " (" + path + ")");
    scene = std::move(loaded);
    return true;
}

bool SaveSceneFile(const std::string& path, const SceneDesc& scene, std::string& error)
{
    std::string text;
    std::string reason;
    if (!scene.ToJsonString(text, &reason))
        return Fail(error, "The scene cannot be saved, " + reason + "; " + path + " was not written");
    // What is written must open again.
    if (text.size() > static_cast<size_t>(kMaxSceneFileBytes))
        return Fail(error, "The scene cannot be saved: its file would take " + std::to_string(text.size()) +
                               " bytes, more than the " + std::to_string(kMaxSceneFileBytes) +
                               " a scene file may hold (shorter names or fewer layers or conditions would fit); " +
                               path + " was not written");

    int errorNumber = 0;
    if (!FileReplace(path, text, false, errorNumber))
        return Fail(error, "Cannot write the scene file " + path + ": " + FileErrorText(errorNumber));
    return true;
}
