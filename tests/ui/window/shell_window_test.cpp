#include "program_session.h"

#include "scene/scene_desc.h"
#include "ui/files/default_scene.h"
#include "ui/state/tile_range.h"

#include "support/city_tiles.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
// The path tracer's progress bar under the viewport.
constexpr int kProgressX0 = 302;
constexpr int kProgressY0 = 758;
constexpr int kProgressX1 = 940;
constexpr int kProgressY1 = 770;
// "Download Failed" of the start without services: one line for the one source of the default
// scene, whose two tiles fail to connect.
constexpr int kDownloadFailedNoX = 828;
constexpr int kDownloadFailedButtonY = 451;
constexpr int kSaveChangesYesX = 602;
constexpr int kSaveChangesNoX = 719;
constexpr int kSaveChangesCancelX = 835;
constexpr int kSaveChangesButtonY = 434;
// Inside every popup's text and buttons, whatever its width.
constexpr int kPopupX0 = 590;
constexpr int kPopupY0 = 380;
constexpr int kPopupX1 = 810;
constexpr int kPopupY1 = 445;

// The editor windows' points: the layer list and its add button, the tabs under it and the rows
// of the layer and matchers windows, each a line of the default font apart.
constexpr int kAddLayerX = 15;
constexpr int kToolbarY = 38;
constexpr int kFirstLayerRowY = 66;
constexpr int kLayerRowStride = 18;
constexpr int kLayerTabX = 37;
constexpr int kMatchersTabX = 190;
constexpr int kTabY = 404;
constexpr int kFieldX = 60;
constexpr int kComboArrowX = 110;
constexpr int kHeaderArrowX = 22;
constexpr int kRow0Y = 438;
constexpr int kRowStride = 29;
constexpr int RowY(int row) { return kRow0Y + row * kRowStride; }
constexpr int kLabelX = 128;
// The layer kinds' list, opened on "earth", shows "roads" four of its lines lower.
constexpr int kRoadsItemY = RowY(2) + 134;
// The viewport's rows of the tiles' three roads in view, and a stretch of ground without roads.
constexpr int kRoadRowsY[] = {180, 268, 367};
constexpr int kRoadlessY0 = 450;
constexpr int kRoadlessY1 = 620;
constexpr int kRenderHeaderX = 1022;
constexpr int kRenderHeaderY = 133;
constexpr int kRenderWidthFieldX = 1050;
constexpr int kRenderWidthY = 191;
constexpr int kRenderLabelX = 1221;

// How long a wait for the screen or a file goes on: far beyond what the slowest machine takes, so
// that only a fault runs into it; a wait for a pass of the path tracer (a loaded machine of few
// cores, llvmpipe on one thread) longer still. A click that the program may not have seen is
// repeated after a shorter while.
constexpr std::chrono::minutes kScreenTimeout{3};
constexpr std::chrono::minutes kPassTimeout{15};
constexpr std::chrono::seconds kClickTimeout{30};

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
        const bool started = session.Start(QM_PROGRAM_PATH, dir.path,
                                           {{"QUILLMARSH_VECTOR_TILE_URL", services},
                                            {"QUILLMARSH_STREETS_URL", services},
                                            {"QUILLMARSH_BASEMAP_URL", services},
                                            {"QUILLMARSH_UPDATE_URL", ""},
                                            {"QUILLMARSH_DIALOG", dialog},
                                            {"LP_NUM_THREADS", "0"}}) &&
                             session.WaitForWindow(kTitle);
        // The first frames have drawn the layout, dimmed or not: no longer the black of a new window.
        return started && WaitUntil([&] {
                   return Mean(pixels, width, kSettingsX - 20, kSettingsY - 20, kSettingsX + 20, kSettingsY + 20).r >
                          20.0;
               });
    }

    // The dialog's next answer; without one it answers as a cancelled dialog.
    void Answer(const std::string& path) { dir.Write("answer", path + "\n"); }
    void NoAnswer() { std::filesystem::remove(dir.File("answer")); }

    bool Shot(const std::string& name) { return session.Screenshot(dir.File(name), pixels, width, height); }

    bool WaitForTheDefaultScene();
    bool RoadsShown() const;
    bool RoadsCovered(const std::vector<uint8_t>& shot) const;
    // After WaitForTheDefaultScene: screenshots until the albedo preview has given way to the
    // path-traced passes (the first pass is done); the last one is kept as keepAs.
    bool WaitForTheTracedPasses(const std::string& keepAs);

    // Started without services, the failed first request's popup answered, then a new scene, which
    // is an unsaved change: its layer list is empty.
    bool StartWithUnsavedChanges()
    {
        if (!Start(false) || !WaitForPopup(true))
            return false;
        session.Click(kDownloadFailedNoX, kDownloadFailedButtonY);
        if (!WaitForPopup(false))
            return false;
        session.Key("ctrl+n");
        return WaitUntil([&] { return !TextAt(21, kFirstLayerRowY, 30); });
    }

    // Screenshots until the popup is shown or gone as expected: a loaded machine draws slowly.
    bool WaitForPopup(bool shown)
    {
        return WaitUntil([&] { return PopupShown(pixels) == shown; });
    }

    // A modal popup dims everything around it, the settings window's grey among it.
    bool PopupShown(const std::vector<uint8_t>& shot) const
    {
        const MeanColour settings =
            Mean(shot, width, kSettingsX - 20, kSettingsY - 20, kSettingsX + 20, kSettingsY + 20);
        return settings.r > 80.0;
    }
    bool PopupShown() { return Shot("state.png") && PopupShown(pixels); }

    // Something is drawn in the rectangle of the last screenshot: an empty field or header is one flat colour.
    bool Drawn(int x0, int y0, int x1, int y1) const { return DistinctColours(pixels, width, x0, y0, x1, y1) > 2; }
    // A text line's rectangle from the label's left edge and the row's centre.
    bool TextAt(int x, int y, int length = 60) const { return Drawn(x, y - 6, x + length, y + 6); }

    // Screenshots until the condition holds of the last one, for a bounded while.
    template <class Condition>
    bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = kScreenTimeout)
    {
        return StepUntil([&] { return Shot("state.png") && condition(); },
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }, timeout);
    }

    // Clicks until the condition shows. Each click is given long enough that only one the program
    // never saw is repeated; only for clicks whose repeat does no harm once the condition holds.
    template <class Condition>
    bool ClickUntil(int x, int y, Condition condition)
    {
        for (int i = 0; i < 4; ++i)
        {
            session.Click(x, y);
            if (WaitUntil(condition, kClickTimeout))
                return true;
        }
        return false;
    }

    // Waits until the file is there and the reader takes it: the program writes a file beside its
    // place and then moves it there, so what is there is whole.
    template <class Read>
    static bool WaitForFile(const std::string& path, Read read)
    {
        return StepUntil([&] { return std::filesystem::exists(path) && read(); },
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, kScreenTimeout);
    }
    static bool WaitForScene(const std::string& path, SceneDesc& scene)
    {
        return WaitForFile(path, [&] { return scene.LoadFromFile(path.c_str()); });
    }

    // Kept for a look when QM_TEST_SHOTS names a folder; the run's own folders stay as they were.
    void KeepShot(const std::string& name, const std::string& as) const
    {
        const char* folder = std::getenv("QM_TEST_SHOTS");
        std::error_code ignored;
        if (folder && *folder)
            std::filesystem::copy_file(dir.File(name), std::filesystem::path(folder) / as,
                                       std::filesystem::copy_options::overwrite_existing, ignored);
    }

    // Replaces a field's text with the one given and commits it with Return.
    void TypeInto(int x, int y, const std::string& text)
    {
        session.Click(x, y);
        session.Key("ctrl+a");
        session.Type(text);
        session.Key("Return");
    }

    // Ctrl+S into the answered file, read back once it is written.
    bool Save(SceneDesc& saved)
    {
        const std::string path = dir.File("edited.json");
        std::filesystem::remove(path);
        Answer(path);
        session.Key("ctrl+s");
        return WaitForScene(path, saved);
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

// The roads of the first request's tiles are in the viewport: their tan rows stand out from the
// grey ground in the preview and in the traced passes, while the start-up scene's ground alone,
// however noisy its passes, has none.
bool ShellWindowTest::RoadsShown() const
{
    const MeanColour ground = Mean(pixels, width, kViewportX0, kRoadlessY0, kViewportX1, kRoadlessY1);
    for (int y : kRoadRowsY)
    {
        const MeanColour road = Mean(pixels, width, kViewportX0, y - 2, kViewportX1, y + 3);
        if ((road.r - road.b) - (ground.r - ground.b) < 15.0)
            return false;
    }
    return true;
}

// Black strips over the roads: the roads' rows, tan or grey and at most somewhat darker than the
// roadless ground in the default layers' preview and passes, turn nearly black beside it.
bool ShellWindowTest::RoadsCovered(const std::vector<uint8_t>& shot) const
{
    const auto Brightness = [&](int y0, int y1) {
        const MeanColour mean = Mean(shot, width, kViewportX0, y0, kViewportX1, y1);
        return (mean.r + mean.g + mean.b) / 3.0;
    };
    const double ground = Brightness(kRoadlessY0, kRoadlessY1);
    double roads = 0.0;
    for (int y : kRoadRowsY)
        roads += Brightness(y - 2, y + 3);
    roads /= static_cast<double>(std::size(kRoadRowsY));
    return ground > 60.0 && roads < 0.45 * ground;
}

bool ShellWindowTest::WaitForTheDefaultScene()
{
    const TileRange range = ComputeTileRange(DefaultScene().selection);
    return WaitUntil([&] {
        int vectorTiles = 0;
        for (const HttpTestRequest& request : server.Requests())
            vectorTiles += request.path.rfind(CityTiles::kVectorPath, 0) == 0;
        return vectorTiles >= range.TileCount() && RoadsShown();
    });
}

bool ShellWindowTest::WaitForTheTracedPasses(const std::string& keepAs)
{
    // The albedo preview's roadless ground is one flat grey; the passes' samples make it noisy.
    // Judged by the image alone: the scene's first pass may end before any screenshot sees its
    // preview.
    const bool traced = WaitUntil(
        [&] {
            return RoadsShown() &&
                   DistinctColours(pixels, width, kViewportX0, kRoadlessY0, kViewportX1, kRoadlessY1) > 8;
        },
        kPassTimeout);
    KeepShot("state.png", keepAs);
    return traced;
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
    EXPECT_TRUE(WaitForTheTracedPasses("startup.png"));
    // The menu bar (right of the menus; without an update server no check is made and no status shows),
    // a window of the layout, the tab bar of the layer node and the action bars.
    const MeanColour menu = Mean(pixels, width, 900, 2, 1300, 22);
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
    ASSERT_TRUE(session.WaitForExit(status));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, UnreachableServicesReportAFailedDownloadAndTheProgramStaysUp)
{
    ASSERT_TRUE(Start(false));
    ASSERT_TRUE(WaitForPopup(true));
    KeepShot("state.png", "download_failed.png");
    session.Click(kDownloadFailedNoX, kDownloadFailedButtonY);
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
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
    SceneDesc reloaded;
    ASSERT_TRUE(WaitForScene(saved, reloaded));
    EXPECT_TRUE(reloaded == DefaultScene());
    // The stand-in recorded its arguments before it answered.
    const std::vector<std::string> arguments = TakeStandInArguments(dir);
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--title=Save quillmarsh scene to "), arguments.end());

    // An export before the first pass ends says there is nothing yet.
    ASSERT_TRUE(WaitForTheTracedPasses("traced.png"));
    const std::string image = dir.File("render.png");
    Answer(image);
    session.Key("ctrl+e");
    int imageWidth = 0;
    int imageHeight = 0;
    int channels = 0;
    ASSERT_TRUE(WaitForFile(image, [&] { return stbi_info(image.c_str(), &imageWidth, &imageHeight, &channels); }));
    EXPECT_EQ(imageWidth, 800);
    EXPECT_EQ(imageHeight, 600);

    const std::string gltf = dir.File("scene.gltf");
    Answer(gltf);
    session.Key("ctrl+shift+e");
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error;
    std::string warning;
    ASSERT_TRUE(WaitForFile(gltf, [&] { return loader.LoadASCIIFromFile(&model, &error, &warning, gltf); })) << error;
    // A primitive per material of the default layers that the tiles hold, the ground left out.
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_GE(model.meshes[0].primitives.size(), 4u);
    EXPECT_GE(model.materials.size(), 4u);

    // Saved: closing asks nothing.
    NoAnswer();
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, ASlowFileDialogKeepsTheWindowDrawingAndRendering)
{
    CityTiles::Serve(server);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForTheDefaultScene());
    // A render of few tiles of few samples: its progress bar moves a long way with each tile, so
    // the tracer is seen going on within a few frames, however slow the machine; enough samples
    // that a fast machine has not ended it before the popup shows.
    SceneDesc quick = DefaultScene();
    quick.renderSettings.resolution = glm::vec2(256.0f, 256.0f);
    quick.renderSettings.tiles = glm::vec2(4.0f, 2.0f);
    quick.renderSettings.sampleCount = 8;
    const std::string quickFile = dir.File("quick.json");
    ASSERT_TRUE(quick.SaveToFile(quickFile.c_str()));
    // The stand-in answers only once the test lets it: the dialog's popup is up until then, and
    // goes in the frame the dialog's file is opened, before any later dialog can start.
    WriteHeldStandInDialog(dir, "zenity");
    Answer(quickFile);
    session.Key("ctrl+o");
    ASSERT_TRUE(WaitForPopup(true));
    dir.Write("release", "");
    ASSERT_TRUE(WaitForPopup(false));

    std::filesystem::remove(dir.File("release"));
    const std::string saved = dir.File("slow.json");
    Answer(saved);
    session.Key("ctrl+shift+s");
    ASSERT_TRUE(WaitForPopup(true));
    // The path tracer goes on behind the waiting popup: its progress or its image changes.
    const std::vector<uint8_t> before = pixels;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return PopupShown(pixels) &&
                   (MeanDifference(before, pixels, width, kProgressX0, kProgressY0, kProgressX1, kProgressY1) > 1.0 ||
                    MeanDifference(before, pixels, width, kViewportX0, kViewportY0, kViewportX1, kViewportY1) > 1.0);
        },
        kPassTimeout));
    EXPECT_TRUE(PopupShown());
    EXPECT_FALSE(std::filesystem::exists(saved));

    dir.Write("release", "");
    EXPECT_TRUE(WaitForPopup(false));
    SceneDesc reloaded;
    ASSERT_TRUE(WaitForScene(saved, reloaded));
    // The opened scene's render, as the program holds it.
    EXPECT_TRUE(reloaded.renderSettings == quick.renderSettings) << TempDir::Read(saved);
    EXPECT_EQ(reloaded.layers.size(), quick.layers.size());
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
    EXPECT_EQ(status, 0);
}

TEST_F(ShellWindowTest, UnsavedChangesAreAskedAboutAndKeptUntilSaved)
{
    ASSERT_TRUE(StartWithUnsavedChanges());
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    KeepShot("state.png", "save_changes.png");
    // Cancel: back to work, and the next frame does not ask again.
    session.Click(kSaveChangesCancelX, kSaveChangesButtonY);
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());

    // Yes, then a cancelled dialog: nothing was saved, so the program stays with the work. The
    // dialog is held until its own popup has replaced the question.
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    const std::vector<uint8_t> question = pixels;
    WriteHeldStandInDialog(dir, "zenity");
    NoAnswer();
    session.Click(kSaveChangesYesX, kSaveChangesButtonY);
    ASSERT_TRUE(WaitUntil([&] {
        return PopupShown(pixels) &&
               MeanDifference(question, pixels, width, kPopupX0, kPopupY0, kPopupX1, kPopupY1) > 4.0;
    }));
    dir.Write("release", "");
    EXPECT_TRUE(WaitForPopup(false));
    EXPECT_TRUE(session.IsRunning());
    dialog = WriteStandInDialog(dir, "zenity");

    // Yes with a file chosen: written, then closed.
    const std::string saved = dir.File("new.json");
    Answer(saved);
    session.Close();
    ASSERT_TRUE(WaitForPopup(true));
    session.Click(kSaveChangesYesX, kSaveChangesButtonY);
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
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
    ASSERT_TRUE(session.WaitForExit(status));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("scene.json")));
}

// A user's session in the editor windows, checked through what they show and what Ctrl+S saves.
TEST_F(ShellWindowTest, EditedSessionAddsALineLayerWithAMatcherAndUndoesASourceChange)
{
    CityTiles::Serve(server);
    // The second vector source gets the same tiles: its layers hold none of the kinds it asks for.
    server.RoutePrefix("/v4/mapbox.mapbox-streets-v8", HttpTestResponse::Ok(CityTiles::VectorTile()));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForTheDefaultScene());
    ASSERT_FALSE(RoadsCovered(pixels));
    const size_t defaultLayers = DefaultScene().layers.size();

    // Added last in the list, then selected: the layer window shows its source.
    const int newRowY = kFirstLayerRowY + kLayerRowStride * static_cast<int>(defaultLayers);
    ASSERT_TRUE(ClickUntil(kAddLayerX, kToolbarY, [&] { return TextAt(21, newRowY, 30); }));
    const auto layerShown = [&] { return TextAt(kLabelX, RowY(0)); };
    ASSERT_TRUE(ClickUntil(40, newRowY, layerShown));
    ASSERT_TRUE(ClickUntil(kLayerTabX, kTabY, layerShown));

    // A new layer builds polygons: "Minimum Height" under the builder type; as a line, "Width".
    ASSERT_TRUE(ClickUntil(kHeaderArrowX, RowY(3), [&] { return TextAt(kLabelX, RowY(4)); }));
    ASSERT_TRUE(TextAt(kLabelX + 45, RowY(5))) << "a polygon's minimum height";
    bool line = false;
    for (int i = 0; i < 4 && !line; ++i)
    {
        session.Click(kComboArrowX, RowY(4));
        session.Click(30, RowY(5) - 1);
        line = WaitUntil([&] { return TextAt(kLabelX, RowY(5), 35) && !TextAt(kLabelX + 45, RowY(5)); }, kClickTimeout);
    }
    ASSERT_TRUE(line) << "the line builder's width option";

    // A matcher of the default kind in "Match Any Of": its row comes under the add row.
    // The layer window labels its first row; the matchers window's first header ends before that.
    const auto matchersShown = [&] { return !layerShown() && TextAt(50, RowY(0), 50); };
    ASSERT_TRUE(ClickUntil(kMatchersTabX, kTabY, matchersShown));
    ASSERT_TRUE(ClickUntil(kHeaderArrowX, RowY(0), [&] { return TextAt(163, RowY(1), 50); }));
    const auto matcherRow = [&] { return TextAt(150, RowY(2), 65); };
    ASSERT_FALSE(matcherRow());
    ASSERT_TRUE(ClickUntil(kHeaderArrowX, RowY(1), matcherRow));
    SceneDesc saved;
    ASSERT_TRUE(Save(saved));
    ASSERT_EQ(saved.layers.size(), defaultLayers + 1);
    EXPECT_EQ(saved.layers.back().builderType, "Line");
    EXPECT_EQ(saved.layers.back().matchersAny.size(), 1u);

    // Another source: its own layer kinds, so the matchers are emptied.
    ASSERT_TRUE(ClickUntil(kLayerTabX, kTabY, layerShown));
    bool changed = false;
    for (int i = 0; i < 4 && !changed; ++i)
    {
        session.Click(kComboArrowX, RowY(0));
        session.Click(80, RowY(0) + 50);
        ASSERT_TRUE(Save(saved));
        changed = saved.layers.back().source == "mapbox-streets-v8-mvt";
    }
    ASSERT_TRUE(changed);
    EXPECT_TRUE(saved.layers.back().matchersAny.empty());
    ASSERT_TRUE(ClickUntil(kMatchersTabX, kTabY, matchersShown));
    EXPECT_TRUE(WaitUntil([&] { return !matcherRow(); }));

    // One undo, a tap, brings back the source and the matcher row.
    session.Key("ctrl+z");
    ASSERT_TRUE(WaitUntil(matcherRow));
    ASSERT_TRUE(Save(saved));
    EXPECT_EQ(saved.layers.back().source, "nextzen-v1-mvt");
    EXPECT_EQ(saved.layers.back().builderType, "Line");
    ASSERT_EQ(saved.layers.back().matchersAny.size(), 1u);

    // Without the matcher the layer takes every feature of its kind; then the roads instead of the earth.
    ASSERT_TRUE(ClickUntil(kHeaderArrowX, RowY(2), [&] { return !matcherRow(); }));
    ASSERT_TRUE(ClickUntil(kLayerTabX, kTabY, layerShown));
    bool roads = false;
    for (int i = 0; i < 4 && !roads; ++i)
    {
        session.Click(kComboArrowX, RowY(2));
        session.Click(30, kRoadsItemY);
        ASSERT_TRUE(Save(saved));
        roads = saved.layers.back().layerKind == "roads";
    }
    ASSERT_TRUE(roads);
    EXPECT_TRUE(saved.layers.back().matchersAny.empty());

    // Wide, and raised above the earth's top at 40, the new layer's black strips cover the roads.
    TypeInto(kFieldX, RowY(5), "60");
    TypeInto(kFieldX, RowY(6), "30");
    TypeInto(kFieldX, RowY(7), "40");
    ASSERT_TRUE(Save(saved));
    EXPECT_EQ(saved.layers.back().builderOptions.width, 60.0f);
    EXPECT_EQ(saved.layers.back().builderOptions.heightExtrusion, 30.0f);
    EXPECT_EQ(saved.layers.back().builderOptions.heightOffset, 40.0f);
    // Judged within one image: the preview and the passes differ in brightness, and the edited
    // scene's preview may be gone before a screenshot sees it.
    EXPECT_TRUE(WaitUntil([&] { return RoadsCovered(pixels); }, kPassTimeout)) << "the new layer in the traced image";
    KeepShot("state.png", "edited_layer.png");

    // A render width below the smallest is raised to it.
    ASSERT_TRUE(ClickUntil(kRenderHeaderX, kRenderHeaderY, [&] { return TextAt(kRenderLabelX, kRenderWidthY); }));
    TypeInto(kRenderWidthFieldX, kRenderWidthY, "100");
    ASSERT_TRUE(Save(saved));
    EXPECT_EQ(saved.renderSettings.resolution.x, 256.0f);
    EXPECT_EQ(saved.renderSettings.resolution.y, DefaultScene().renderSettings.resolution.y);

    // Saved: closing asks nothing.
    NoAnswer();
    session.Close();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
    EXPECT_EQ(status, 0);
}

TEST(ShellWithoutDisplay, ExitsWithMinusOne)
{
    TempDir dir;
    ProgramSession session;
    ASSERT_TRUE(session.Start(QM_PROGRAM_PATH, dir.path, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(status));
    // -1 as an exit status; a crash or a sanitizer report would end otherwise.
    EXPECT_EQ(status, 255);
}
