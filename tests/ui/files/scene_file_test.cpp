#include "ui/files/scene_file.h"

#include "core/temporary_files.h"
#include "support/backdate.h"
#include "support/capture.h"
#include "support/dead_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "ui/files/default_scene.h"
#include "ui/state/tile_range.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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

// Whatever Save writes opens back as it was saved; a scene past a bound is refused at the save, with
// the reason, and the file there stays as it was.
TEST(SceneFile, WhatSaveWritesOpensBackAndWhatItRefusesIsNotWritten)
{
    struct Case
    {
        const char* what;
        std::function<void(SceneDesc&)> make;
        bool saved;
        std::string refusal;
    };
    // Text of n characters in a layer name adds n bytes to the file.
    const auto sizedTo = [](size_t bytes) {
        return [bytes](SceneDesc& scene) {
            scene.layers.resize(1);
            std::string text;
            ASSERT_TRUE(scene.ToJsonString(text));
            ASSERT_LT(text.size(), bytes);
            scene.layers[0].name.append(bytes - text.size(), 'n');
        };
    };
    const auto layers = [](size_t count) { return [count](SceneDesc& scene) { scene.layers.resize(count); }; };
    // Conditions spread over four layers, each list within its own bound.
    const auto conditions = [](size_t count) {
        return [count](SceneDesc& scene) {
            scene.layers.resize(4);
            for (size_t i = 0; i < 4; ++i)
                scene.layers[i].matchersAll.resize(count / 4 + (i < count % 4 ? 1 : 0));
        };
    };
    // The most conditions the bound on all entries leaves room for, beside the scene's other lists.
    size_t low = kSerializableMaxListEntries - 256;
    size_t high = kSerializableMaxListEntries + 1;
    while (low + 1 < high)
    {
        const size_t middle = (low + high) / 2;
        SceneDesc scene;
        conditions(middle)(scene);
        std::string text;
        (scene.ToJsonString(text) ? low : high) = middle;
    }
    ASSERT_GT(low, kSerializableMaxListEntries - 256);
    const std::vector<Case> cases = {
        // Some 110 x 97 tiles at zoom 16, more than the tiler holds: it opens, and tiling it is refused.
        {"a wide selection",
         [](SceneDesc& scene) {
             scene.selection.min = {-74.3f, 40.9f};
             scene.selection.max = {-73.7f, 40.5f};
             scene.selection.zoom = 16;
         },
         true, ""},
        {"the most bytes", sizedTo(static_cast<size_t>(kMaxSceneFileBytes)), true, ""},
        {"a byte more", sizedTo(static_cast<size_t>(kMaxSceneFileBytes) + 1), false,
         "more than the " + std::to_string(kMaxSceneFileBytes) + " a scene file may hold"},
        {"the most layers", layers(kSerializableMaxListLength), true, ""},
        {"a layer more", layers(kSerializableMaxListLength + 1), false, "layers"},
        {"the most entries in all", conditions(low), true, ""},
        {"an entry more", conditions(low + 1), false, std::to_string(kSerializableMaxListEntries)},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SceneDesc scene;
        c.make(scene);
        const std::string path = dir.Write("scene.json", "old");
        std::string error;
        LogCapture log;
        ASSERT_EQ(SaveSceneFile(path, scene, error), c.saved) << c.what << ": " << error;
        if (!c.saved)
        {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(path + " was not written"), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(TempDir::Read(path), "old") << c.what;
            continue;
        }
        SceneDesc loaded;
        ASSERT_TRUE(LoadSceneFile(path, loaded, error)) << c.what << ": " << error;
        EXPECT_TRUE(loaded == scene) << c.what;
    }
    SceneDesc wide;
    cases[0].make(wide);
    const TileRange range = ComputeTileRange(wide.selection);
    EXPECT_GT(range.TileCount(), 1024);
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

// A file some editor began with a UTF-8 byte-order mark opens as without it; the save writes none.
// Only one mark at the very start is skipped, and a refusal counts its byte from the file's start.
TEST(SceneFile, LeadingByteOrderMarkIsSkippedAndNeverWritten)
{
    TempDir dir;
    SceneDesc scene;
    scene.layers.resize(1);
    scene.layers[0].name = "roads";
    const std::string saved = dir.File("saved.json");
    std::string error;
    ASSERT_TRUE(SaveSceneFile(saved, scene, error)) << error;
    const std::string text = TempDir::Read(saved);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '{');

    const std::string mark = "\xEF\xBB\xBF";
    SceneDesc loaded;
    ASSERT_TRUE(LoadSceneFile(dir.Write("marked.json", mark + text), loaded, error)) << error;
    EXPECT_TRUE(loaded == scene);

    const std::pair<std::string, const char*> refused[] = {
        {mark + mark + text, "(at byte 3)"},
        {" " + mark + text, "(at byte 1)"},
        {mark.substr(0, 2) + text, "(at byte 0)"},
        {mark + "{\"layers\":x}", "(at byte 13)"},
        {mark + "{\"layers\":[", "ends early (at byte 14)"},
        {mark, "(at byte 3)"},
    };
    for (const auto& [bytes, at] : refused)
    {
        LogCapture log;
        EXPECT_FALSE(LoadSceneFile(dir.Write("refused.json", bytes), loaded, error)) << bytes;
        EXPECT_NE(error.find(at), std::string::npos) << bytes << ": " << error;
    }
}

// A save first removes the old temporaries that killed saves of that file left beside it; a running
// save's, a recent one's and other files' stay.
TEST(SceneFile, SaveRemovesStaleTemporariesOfItsFileOnly)
{
    TempDir dir;
    const std::string gone = std::to_string(DeadProcessId());
    ASSERT_NE(gone, "-1");
    const long old = kStaleTemporarySeconds + 60;
    dir.Write("scene.json.saving-" + gone + "-2", "recent");
    std::set<std::string> kept = {"scene.json.saving-" + gone + "-2"};
    for (const std::string& name : {"scene.json.saving-" + std::to_string(getpid()) + "-900",
                                    "other.json.saving-" + gone + "-7", "scene.json.saving-" + gone + "-draft"})
    {
        ASSERT_TRUE(Backdate(dir.Write(name, name), old)) << name;
        kept.insert(name);
    }
    ASSERT_TRUE(Backdate(dir.Write("scene.json.saving-" + gone + "-1", "stale"), old));
    std::string error;
    ASSERT_TRUE(SaveSceneFile(dir.File("scene.json"), SceneDesc(), error)) << error;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.insert(entry.path().filename().string());
    std::set<std::string> expected = kept;
    expected.insert("scene.json");
    EXPECT_EQ(names, expected);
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

// A JSON object that names none of a scene's members is no scene, however it nests: it would open
// as an empty scene, and a save would write over it. The built-in scene's text, and a file of one
// member, open.
TEST(SceneFile, AFileHoldingNoSceneMemberIsRefused)
{
    TempDir dir;
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "{\"a\":";
    deep += "1" + std::string(100000, '}');
    const std::string refused[] = {
        "{}", "{\"name\": \"shopping\", \"items\": [1, 2]}", "{\"scene\": {\"layers\": []}}", "\xEF\xBB\xBF{}", deep,
    };
    for (const std::string& text : refused)
    {
        SceneDesc scene;
        scene.layers.resize(1);
        scene.layers[0].name = "kept";
        std::string error;
        LogCapture log;
        const std::string path = dir.Write("other.json", text);
        EXPECT_FALSE(LoadSceneFile(path, scene, error)) << text.substr(0, 40);
        EXPECT_EQ(error, "The file " + path + " is not a scene file: it holds none of a scene's members")
            << text.substr(0, 40);
        ASSERT_EQ(scene.layers.size(), 1u);
        EXPECT_EQ(scene.layers[0].name, "kept");
    }

    for (const std::string& text : {std::string(DefaultSceneJson), std::string("{\"layers\": []}")})
    {
        SceneDesc scene;
        scene.layers.resize(1);
        std::string error;
        EXPECT_TRUE(LoadSceneFile(dir.Write("scene.json", text), scene, error)) << error;
        EXPECT_EQ(scene.layers.size(), text == DefaultSceneJson ? 11u : 0u);
    }
}
