#include "program_session.h"

#include "scene/scene_desc.h"
#include "ui/default_scene.h"
#include "ui/tile_range.h"

#include "support/city_tiles.h"
#include "support/http_server.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kTitle = "quillmarsh pro - v2.3.1";

// Screen points of the layout at 1400 x 800 and of the popups' buttons, centred on the screen.
constexpr int kSettingsX = 1150;
constexpr int kSettingsY = 200;
constexpr int kViewportX0 = 320;
constexpr int kViewportY0 = 160;
constexpr int kViewportX1 = 920;
constexpr int kViewportY1 = 630;
constexpr int kDownloadFailedNoX = 774;
constexpr int kDownloadFailedButtonY = 442;
constexpr int kSaveChangesYesX = 602;
constexpr int kSaveChangesNoX = 719;
constexpr int kSaveChangesCancelX = 835;
constexpr int kSaveChangesButtonY = 434;

SceneDesc DefaultScene()
{
    SceneDesc scene;
    EXPECT_TRUE(scene.LoadFromString(DefaultSceneJson));
    return scene;
}

// The program on the test's display, with its services on a loopback server (or none), its
// dialogs answered by a stand-in and its working folder a fresh one.
class ShellWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        dialog = WriteStandInDialog(dir, "zenity");
    }

    bool Start(bool servicesReachable = true)
    {
        // Port 1 on loopback refuses every connection.
        const std::string services = servicesReachable ? server.Url("") : "http://127.0.0.1:1";
        return session.Start(QM_PROGRAM_PATH, dir.path,
                             {{"QUILLMARSH_VECTOR_TILE_URL", services},
                              {"QUILLMARSH_STREETS_URL", services},
                              {"QUILLMARSH_BASEMAP_URL", services},
                              {"QUILLMARSH_UPDATE_URL", ""},
                              {"QUILLMARSH_DIALOG", dialog},
                              {"LP_NUM_THREADS", "0"}}) &&
               session.WaitForWindow(kTitle);
    }

    // The dialog's next answer; without one it answers as a cancelled dialog.
    void Answer(const std::string& path) { dir.Write("answer", path + "\n"); }
    void NoAnswer() { std::filesystem::remove(dir.File("answer")); }

    bool Shot(const std::string& name) { return session.Screenshot(dir.File(name), pixels, width, height); }

    bool WaitForTheDefaultScene();

    // Started without services, the failed first request's popup answered, then a new scene, which
    // is an unsaved change.
    bool StartWithUnsavedChanges()
    {
        if (!Start(false))
            return false;
        bool shown = false;
        for (int i = 0; i < 60 && !shown; ++i)
            shown = PopupShown();
        session.Click(kDownloadFailedNoX, kDownloadFailedButtonY);
        session.Key("ctrl+n");
        return shown;
    }

    // Screenshots until the popup is shown or gone as expected: a loaded machine draws slowly.
    bool WaitForPopup(bool shown)
    {
        for (int i = 0; i < 40; ++i)
        {
            if (PopupShown() == shown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    // A modal popup dims everything around it, the settings window's grey among it.
    bool PopupShown()
    {
        if (!Shot("popup.png"))
            return false;
        const MeanColour settings =
            Mean(pixels, width, kSettingsX - 20, kSettingsY - 20, kSettingsX + 20, kSettingsY + 20);
        return settings.r > 80.0;
    }

    HttpTestServer server;
    TempDir dir;
    std::string dialog;
    ProgramSession session;
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};
} // namespace

// The first request's tiles have arrived and the viewport shows more than the ground plane.
bool ShellWindowTest::WaitForTheDefaultScene()
{
    const TileRange range = ComputeTileRange(DefaultScene().selection);
    for (int i = 0; i < 120; ++i)
    {
        int vectorTiles = 0;
        for (const HttpTestRequest& request : server.Requests())
            vectorTiles += request.path.rfind(CityTiles::kVectorPath, 0) == 0;
        // The ground alone previews as one light grey; the buildings and roads break it up.
        if (vectorTiles >= range.TileCount() && Shot("scene.png") &&
            DistinctColours(pixels, width, kViewportX0, kViewportY0, kViewportX1, kViewportY1) > 8)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

TEST_F(ShellWindowTest, StartsLaidOutRendersTheDefaultLayersAndClosesAtOnce)
{
    CityTiles::Serve(server);
    ASSERT_TRUE(Start());
    int windowWidth = 0;
    int windowHeight = 0;
    ASSERT_TRUE(session.WindowSize(windowWidth, windowHeight));
    EXPECT_EQ(windowWidth, 1400);
    EXPECT_EQ(windowHeight, 800);

    ASSERT_TRUE(WaitForTheDefaultScene());
    // The albedo preview gives way to the path-traced passes once the first pass is done.
    const std::vector<uint8_t> preview = pixels;
    bool traced = false;
    for (int i = 0; i < 120 && !traced; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(Shot("startup.png"));
        traced = MeanDifference(preview, pixels, width, kViewportX0, kViewportY0, kViewportX1, kViewportY1) > 10.0;
    }
    EXPECT_TRUE(traced);
    // Kept beside the test program for a look.
    std::filesystem::copy_file(dir.File("startup.png"), "startup.png",
                               std::filesystem::copy_options::overwrite_existing);
    // The menu bar, a window of the layout, the tab bar of the layer node and the action bars.
    const MeanColour menu = Mean(pixels, width, 300, 2, 1300, 22);
    EXPECT_NEAR(menu.r, 0.15 * 255, 4.0);
    const MeanColour settings = Mean(pixels, width, kSettingsX - 20, kSettingsY - 20, kSettingsX + 20, kSettingsY + 20);
    EXPECT_NEAR(settings.r, 0.18 * 255, 4.0);
    // The base map's streets under the selection in the map window.
    EXPECT_GT(DistinctColours(pixels, width, 960, 430, 1390, 750), 4);
    EXPECT_GT(Mean(pixels, width, 960, 430, 1390, 750).r, 20.0);
    const MeanColour tab = Mean(pixels, width, 20, 398, 24, 410);
    EXPECT_GT(tab.b, 200.0);
    EXPECT_LT(tab.r, 100.0);

    // A fresh scene closes without asking.
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 30));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, UnreachableServicesReportAFailedDownloadAndTheProgramStaysUp)
{
    ASSERT_TRUE(Start(false));
    bool shown = false;
    for (int i = 0; i < 60 && !shown; ++i)
        shown = PopupShown();
    ASSERT_TRUE(shown);
    std::filesystem::copy_file(dir.File("popup.png"), "download_failed.png",
                               std::filesystem::copy_options::overwrite_existing);
    session.Click(kDownloadFailedNoX, kDownloadFailedButtonY);
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 30));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, SavedSceneReloadsEqualAndTheExportsRead)
{
    CityTiles::Serve(server);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForTheDefaultScene());

    const std::string saved = dir.File("saved.json");
    Answer(saved);
    session.Key("ctrl+s");
    const std::vector<std::string> arguments = TakeStandInArguments(dir);
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--title=Save quillmarsh scene to "), arguments.end());
    SceneDesc reloaded;
    ASSERT_TRUE(reloaded.LoadFromFile(saved.c_str()));
    EXPECT_TRUE(reloaded == DefaultScene());

    const std::string image = dir.File("render.png");
    Answer(image);
    session.Key("ctrl+e");
    int imageWidth = 0;
    int imageHeight = 0;
    int channels = 0;
    ASSERT_TRUE(stbi_info(image.c_str(), &imageWidth, &imageHeight, &channels));
    EXPECT_EQ(imageWidth, 800);
    EXPECT_EQ(imageHeight, 600);

    const std::string gltf = dir.File("scene.gltf");
    Answer(gltf);
    session.Key("ctrl+shift+e");
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error;
    std::string warning;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&model, &error, &warning, gltf)) << error;
    // A primitive per material of the default layers that the tiles hold, the ground left out.
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_GE(model.meshes[0].primitives.size(), 4u);
    EXPECT_GE(model.materials.size(), 4u);

    // Saved: closing asks nothing.
    NoAnswer();
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 30));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, UnsavedChangesAreAskedAboutAndKeptUntilSaved)
{
    ASSERT_TRUE(StartWithUnsavedChanges());
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    std::filesystem::copy_file(dir.File("popup.png"), "save_changes.png",
                               std::filesystem::copy_options::overwrite_existing);
    // Cancel: back to work, and the next frame does not ask again.
    session.Click(kSaveChangesCancelX, kSaveChangesButtonY);
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());

    // Yes, then a cancelled dialog: nothing was saved, so the program stays with the work.
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    NoAnswer();
    session.Click(kSaveChangesYesX, kSaveChangesButtonY);
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());

    // Yes with a file chosen: written, then closed.
    const std::string saved = dir.File("new.json");
    Answer(saved);
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    session.Click(kSaveChangesYesX, kSaveChangesButtonY);
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 30));
    EXPECT_EQ(status, 0);
    SceneDesc reloaded;
    ASSERT_TRUE(reloaded.LoadFromFile(saved.c_str()));
    EXPECT_TRUE(reloaded.layers.empty());
}

TEST_F(ShellWindowTest, NoLeavesUnsavedChangesAndExits)
{
    ASSERT_TRUE(StartWithUnsavedChanges());
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    session.Click(kSaveChangesNoX, kSaveChangesButtonY);
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 30));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("scene.json")));
}

TEST(ShellWithoutDisplay, ExitsWithMinusOne)
{
    TempDir dir;
    ProgramSession session;
    ASSERT_TRUE(session.Start(QM_PROGRAM_PATH, dir.path, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status, 60));
    // -1 as an exit status; a crash or a sanitizer report would end otherwise.
    EXPECT_EQ(status, 255);
}
