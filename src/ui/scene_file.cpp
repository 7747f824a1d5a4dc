#include "ui/scene_file.h"

#include "core/json.h"
#include "core/log.h"
#include "tiler/tiler_mesh.h"
#include "ui/tile_range.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
float BoundFloat(float value, float low, float high)
{
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Why a file that passed the size test does not load as a scene: the JSON parser's error and
// where it stopped, or what the file holds instead of an object.
std::string ExplainUnreadableScene(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    std::string text;
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), file)) > 0 &&
                       text.size() <= static_cast<size_t>(kMaxSceneFileBytes);)
        text.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return "it could not be read";
    if (text.empty())
        return "it is empty";
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(text.c_str());
    if (document.HasParseError())
        return std::string(JsonParseErrorText(document.GetParseError())) + " (at byte " +
               std::to_string(document.GetErrorOffset()) + ")";
    return "it holds no JSON object";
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
    const TileRange range = ComputeTileRange(selection);
    if (range.TileCount() > static_cast<int64_t>(TileMeshPool::kSlotCount))
    {
        error = "The selected area covers " + std::to_string(range.tilesX) + " x " + std::to_string(range.tilesY) +
                " tiles at zoom " + std::to_string(range.zoom) + ", more than the " +
                std::to_string(TileMeshPool::kSlotCount) + " tile meshes the program can hold";
        return false;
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
        return Fail(error, "The scene file " + path + " is larger than " + std::to_string(kMaxSceneFileBytes) +
                               " bytes");
    SceneDesc loaded;
    if (!loaded.LoadFromFile(path.c_str()))
        return Fail(error, "The file " + path + " is not a scene file: " + ExplainUnreadableScene(path));
    if (!BoundLoadedScene(loaded, error))
        return Fail(error, error + " (" + path + ")");
    scene = std::move(loaded);
    return true;
}

bool SaveSceneFile(const std::string& path, const SceneDesc& scene, std::string& error)
{
    std::string text;
    if (!scene.ToJsonString(text))
        return Fail(error, "The scene holds a value that cannot be written; " + path + " was not written");

    // A device or a pipe under that name would be replaced by a plain file, never written.
    struct stat target = {};
    if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return Fail(error, "Cannot write the scene file " + path + ": it is not a regular file");

    // A name of our own beside the target (same folder, so the rename stays on one file system);
    // created exclusively, so nothing already there is ever opened. New files get 0666 less the
    // umask, as any file the user creates.
    static std::atomic<unsigned> counter{0};
    const std::string temporary = path + ".saving-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(error, "Cannot write the scene file " + path + ": " + std::strerror(errno));

    // The new file keeps the permissions of the one it replaces.
    struct stat info = {};
    const bool replacing = stat(path.c_str(), &info) == 0;

    bool written = (!replacing || fchmod(fd, info.st_mode & 07777) == 0) && WriteAll(fd, text) && fsync(fd) == 0;
    const int savedErrno = errno;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0)
    {
        const int reason = written ? errno : savedErrno;
        unlink(temporary.c_str());
        return Fail(error, "Cannot write the scene file " + path + ": " + std::strerror(reason));
    }
    return true;
}
