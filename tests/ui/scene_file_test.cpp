#include "ui/scene_file.h"

#include "support/capture.h"
#include "support/dead_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace
{
struct ClampCase
{
    std::string renderSettings; // JSON members of "render_settings"
    int zoom;
    glm::vec2 resolution;
    glm::vec2 tiles;
    int samples;
    int depth;
    int zoomAfter;
};

std::string SceneText(const std::string& renderSettings, int zoom)
{
    return "{\"render_settings\":{" + renderSettings + "},\"selection\":{\"zoom\":" + std::to_string(zoom) + "}}";
}
} // namespace

TEST(SceneFile, LoadBoundsRenderSettingsAndZoom)
{
    const std::vector<ClampCase> cases = {
        // The defaults pass unchanged.
        {"", 14, {800, 600}, {8, 4}, 64, 2, 14},
        {"\"resolution\":[100.0,9000.0]", 14, {256, 8096}, {8, 4}, 64, 2, 14},
        {"\"resolution\":[1e30,-1e30]", 14, {8096, 256}, {8, 4}, 64, 2, 14},
        {"\"resolution\":[800.7,600.2]", 14, {800, 600}, {8, 4}, 64, 2, 14},
        {"\"tiles\":[0.0,-3.0]", 14, {800, 600}, {1, 1}, 64, 2, 14},
        // Screen tiles are whole numbers, at most 64 on each axis.
        {"\"tiles\":[1e9,2.5]", 14, {800, 600}, {64, 2}, 64, 2, 14},
        {"\"tiles\":[64.0,63.9]", 14, {800, 600}, {64, 63}, 64, 2, 14},
        {"\"sample_count\":0", 14, {800, 600}, {8, 4}, 1, 2, 14},
        {"\"sample_count\":2147483647", 14, {800, 600}, {8, 4}, 1024, 2, 14},
        {"\"max_depth\":-1", 14, {800, 600}, {8, 4}, 64, 0, 14},
        {"\"max_depth\":100000", 14, {800, 600}, {8, 4}, 64, 16, 14},
        // A zoom that was possible before stays; beyond the map actions' range it is held to it.
        {"", -2147483647, {800, 600}, {8, 4}, 64, 2, 0},
        {"", 16, {800, 600}, {8, 4}, 64, 2, 16},
        {"", 17, {800, 600}, {8, 4}, 64, 2, 16},
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const ClampCase& c = cases[i];
        const std::string path = dir.Write("scene" + std::to_string(i) + ".json", SceneText(c.renderSettings, c.zoom));
        SceneDesc scene;
        std::string error;
        ASSERT_TRUE(LoadSceneFile(path, scene, error)) << "case " << i << ": " << error;
        const SceneDesc::RenderSettingsDesc& r = scene.renderSettings;
        EXPECT_EQ(r.resolution, c.resolution) << "case " << i;
        EXPECT_EQ(r.tiles, c.tiles) << "case " << i;
        EXPECT_EQ(r.sampleCount, c.samples) << "case " << i;
        EXPECT_EQ(r.maxDepth, c.depth) << "case " << i;
        EXPECT_EQ(scene.selection.zoom, c.zoomAfter) << "case " << i;
    }
}

TEST(SceneFile, RefusesASelectionWhoseGridExceedsTheMeshPool)
{
    TempDir dir;
    // At zoom 16 this area covers 34 x 34 = 1156 tiles; at zoom 15, 17 x 18 = 306.
    const std::string area = "\"min\":[-74.1,40.8],\"max\":[-73.92,40.66]";
    SceneDesc scene;
    scene.layers.resize(2);
    std::string error;
    LogCapture log;
    EXPECT_FALSE(LoadSceneFile(dir.Write("wide.json", "{\"selection\":{" + area + ",\"zoom\":16}}"), scene, error));
    EXPECT_NE(error.find("more than the 1024 tile meshes"), std::string::npos) << error;
    EXPECT_NE(log.Text().find("wide.json"), std::string::npos);
    // Refused means untouched.
    EXPECT_EQ(scene.layers.size(), 2u);
    EXPECT_EQ(scene.selection.zoom, 14);

    EXPECT_TRUE(LoadSceneFile(dir.Write("narrow.json", "{\"selection\":{" + area + ",\"zoom\":15}}"), scene, error));
    EXPECT_EQ(scene.selection.zoom, 15);
    EXPECT_TRUE(scene.layers.empty());
}

TEST(SceneFile, RefusesWhatIsNoRegularSceneFileOfBoundedSize)
{
    TempDir dir;
    std::vector<std::string> refused = {
        dir.path,                                            // a folder
        dir.File("missing.json"),                            // nothing there
        dir.Write("empty.json", ""),                         // empty
        dir.Write("array.json", "[]"),                       // not an object
        dir.Write("cut.json", "{\"layers\":[{\"name\":\"a"), // truncated
        dir.Write("text.txt", "just some notes\n"),
        "/dev/zero", // endless: must not be read at all
    };
    const std::string huge = dir.File("huge.json");
    {
        std::ofstream out(huge, std::ios::binary);
        out << "{\"layers\":[";
        out.seekp(kMaxSceneFileBytes + 16);
        out << "]}";
    }
    refused.push_back(huge);
    ASSERT_EQ(mkfifo(dir.File("pipe.json").c_str(), 0600), 0);
    refused.push_back(dir.File("pipe.json"));

    for (const std::string& path : refused)
    {
        SceneDesc scene;
        scene.layers.resize(1);
        scene.layers[0].name = "kept";
        std::string error;
        LogCapture log;
        EXPECT_FALSE(LoadSceneFile(path, scene, error)) << path;
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_FALSE(log.entries.empty()) << path;
        ASSERT_EQ(scene.layers.size(), 1u) << path;
        EXPECT_EQ(scene.layers[0].name, "kept") << path;
    }
}

TEST(SceneFile, SavedFileReloadsEqualAndKeepsPermissions)
{
    TempDir dir;
    SceneDesc scene;
    scene.layers.resize(2);
    scene.layers[1].name = "roads";
    scene.layers[1].matchersAny.resize(1);
    scene.layers[1].matchersAny[0].key = "kind";
    scene.sky.sunAltitude = 33.25f;
    const std::string path = dir.Write("scene.json", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    std::string error;
    ASSERT_TRUE(SaveSceneFile(path, scene, error)) << error;
    SceneDesc loaded;
    ASSERT_TRUE(LoadSceneFile(path, loaded, error)) << error;
    EXPECT_TRUE(loaded == scene);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Nothing is left beside it.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

// A save first removes the temporaries that killed saves left beside it; a running save's stay.
TEST(SceneFile, SaveRemovesStaleTemporariesBesideIt)
{
    TempDir dir;
    const std::string gone = std::to_string(DeadProcessId());
    const std::string live = "scene.json.saving-" + std::to_string(getpid()) + "-900";
    ASSERT_NE(gone, "-1");
    dir.Write("scene.json.saving-" + gone + "-1", "stale");
    dir.Write("other.json.saving-" + gone + "-7", "stale");
    dir.Write(live, "live");
    std::string error;
    ASSERT_TRUE(SaveSceneFile(dir.File("scene.json"), SceneDesc(), error)) << error;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"scene.json", live}));
}

// The tests run as root, which no permission bit stops; so the failures are made in ways root
// cannot bypass: a folder that is a file, and a file size limit that cuts the write short.
TEST(SceneFile, FailedWriteIsReportedAndLeavesTheOldFileWhole)
{
    TempDir dir;
    SceneDesc scene;
    scene.layers.resize(20);
    std::string error;
    LogCapture log;

    const std::string notAFolder = dir.Write("plain-file", "x");
    EXPECT_FALSE(SaveSceneFile(notAFolder + "/scene.json", scene, error));
    EXPECT_NE(error.find("Cannot write the scene file"), std::string::npos) << error;
    EXPECT_EQ(TempDir::Read(notAFolder), "x");

    // An existing scene file, and a write that fails half-way through its replacement.
    const std::string old = "{\"layers\":[]}";
    const std::string path = dir.Write("scene.json", old);
    error.clear();
    {
        FileSizeLimit limit(512);
        EXPECT_FALSE(SaveSceneFile(path, scene, error));
    }
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_NE(log.Text().find(path), std::string::npos);
    EXPECT_EQ(TempDir::Read(path), old);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2); // the plain file and the old scene, no temporary left

    // A read-only folder stops the write of a user as well: one who may read the scene there,
    // but not write beside it (a child of the test, no root).
    {
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        const std::string locked = dir.File("locked");
        ASSERT_TRUE(std::filesystem::create_directory(locked));
        const std::string lockedScene = dir.Write("locked/scene.json", old);
        ASSERT_EQ(chmod(lockedScene.c_str(), 0644), 0);
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
        EXPECT_TRUE(RunUnprivileged([&] {
            std::string refusal;
            return TempDir::Read(lockedScene) == old && !SaveSceneFile(lockedScene, scene, refusal) &&
                   !refusal.empty() && TempDir::Read(lockedScene) == old;
        }));
        EXPECT_EQ(TempDir::Read(lockedScene), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), std::filesystem::directory_iterator()), 1);
        chmod(locked.c_str(), 0755);
    }

    // A target that is a folder is not replaced either.
    const std::string folder = dir.File("folder.json");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_FALSE(SaveSceneFile(folder, scene, error));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}
