#include "ui/loop/window_context.h"

#include "window_in_process.h"

#include "map/scene/base_map_scene.h"
#include "map/scene/map_view.h"
#include "render/denoise.h"
#include "ui/files/scene_file.h"
#include "ui/state/loop_wake.h"

#include "support/gate.h"
#include "support/http_server.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The loop's clock here: every reading moves it on a second, so that every frame lasts longer than
// the quarter second frames settle for after an input.
double slowNow = 0.0;
double SlowClock() { return slowNow += 1.0; }
// How the loop's waits for events go: counted, running out their time at once; the same
// uncounted; or uncounted on the window system's events until one comes (a wake), with a guard
// that only a missing wake reaches, after which the wait is counted as unwoken.
enum class Waits
{
    Counted,
    Uncounted,
    UntilWoken,
};
Waits waits = Waits::Counted;
int waitsSeen = 0;
int unwokenWaits = 0;
void CountedWait(double timeout)
{
    if (waits == Waits::UntilWoken)
    {
        const auto start = std::chrono::steady_clock::now();
        glfwWaitEventsTimeout(std::chrono::duration<double>(kGateTimeout).count());
        // Woken: the loop's clock moved on less than the timeout.
        if (std::chrono::steady_clock::now() - start < kGateTimeout)
            return;
        ++unwokenWaits;
    }
    waitsSeen += waits == Waits::Counted ? 1 : 0;
    slowNow += timeout;
}

// The frame counter of the first frame swapped before the loop's first wait that shows what the
// case looks for.
WindowContext* watched = nullptr;
std::function<bool()> looksFor;
int64_t firstShown = -1;
void WatchSwap(GLFWwindow* window)
{
    if (firstShown < 0 && waitsSeen == 0 && looksFor && looksFor())
        firstShown = static_cast<int64_t>(watched->frame.frameCounter);
    glfwSwapBuffers(window);
}

ImTextureID IconTexture(const FrameContext& frame, EIcon icon)
{
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(frame.icons[static_cast<size_t>(icon)].GetHandle()));
}

// Whether the last frame's interface draws the texture, and where: the middle of what it draws.
bool Draws(ImTextureID texture, ImVec2* middle = nullptr)
{
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i)
    {
        const ImDrawList& list = *data.CmdLists[i];
        for (const ImDrawCmd& command : list.CmdBuffer)
        {
            if (command.TextureId != texture || command.ElemCount == 0)
                continue;
            ImVec2 low(1e9f, 1e9f);
            ImVec2 high(-1e9f, -1e9f);
            for (unsigned e = 0; e < command.ElemCount; ++e)
            {
                const ImVec2 at =
                    list.VtxBuffer[static_cast<int>(command.VtxOffset +
                                                    list.IdxBuffer[static_cast<int>(command.IdxOffset + e)])]
                        .pos;
                low = ImVec2(std::min(low.x, at.x), std::min(low.y, at.y));
                high = ImVec2(std::max(high.x, at.x), std::max(high.y, at.y));
            }
            if (middle)
                *middle = ImVec2((low.x + high.x) / 2.0f, (low.y + high.y) / 2.0f);
            return true;
        }
    }
    return false;
}

// Whether the last frame showed the modal of that title.
bool ShowsPopup(const std::string& title)
{
    const ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
    return popup && popup->Active && !popup->Hidden && title == popup->Name;
}

// The program's window in this process under the virtual X server, its services on a loopback
// server without tiles, no update check; the start's request failed and settled.
class SettlingWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        UseLoopbackServices(server);
        ASSERT_TRUE(context.Init(kWindowWidth, kWindowHeight));
        watched = &context;
        looksFor = nullptr;
        waits = Waits::Counted;
        unwokenWaits = 0;
        context.swapBuffers = WatchSwap;
        context.clock = SlowClock;
        context.waitEvents = CountedWait;
        previousTime = glfwGetTime();
        ASSERT_TRUE(StepUntil([&] { return context.ui.popups.downloadFailed.IsOpen(); }, [&] { Step(); }));
        context.ui.popups.downloadFailed.Close();
        ASSERT_TRUE(Settle());
    }

    void TearDown() override { context.Shutdown(); }

    void Step() { WindowContextTestPeer::LoopStep(context, previousTime); }

    // Loop steps, one at least, until nothing but the render is due.
    bool Settle()
    {
        Step();
        return StepUntil([&] { return !WindowContextTestPeer::HasWorkBesideTheRender(context); }, [&] { Step(); });
    }

    // The pointer goes to the point and stays there.
    void PointAt(ImVec2 at)
    {
        WindowContextTestPeer::MoveCursor(context, at.x, at.y);
        ASSERT_TRUE(Settle());
    }

    // One click where the pointer rests, and no other input: loop steps until the loop waits. The
    // frames from the one that took the release to the first swapped one that shows what the
    // click did, which must be two at most; -1 when the loop waited before one showed it.
    int64_t FramesToShow(ImVec2 at, std::function<bool()> shown)
    {
        firstShown = -1;
        looksFor = std::move(shown);
        for (const int action : {GLFW_PRESS, GLFW_RELEASE})
            WindowContextTestPeer::RouteMouseButton(context, context.window, GLFW_MOUSE_BUTTON_LEFT, action, 0, at.x,
                                                    at.y);
        const uint64_t release = context.ui.input.Pushed();
        int64_t taken = -1;
        waitsSeen = 0;
        const bool rested = StepUntil([] { return waitsSeen > 0; },
                                      [&] {
                                          const int64_t frameNow = static_cast<int64_t>(context.frame.frameCounter);
                                          Step();
                                          if (taken < 0 && context.ui.input.Taken() >= release)
                                              taken = frameNow;
                                      });
        looksFor = nullptr;
        EXPECT_TRUE(rested);
        EXPECT_GE(taken, 0) << "the click was never taken";
        return firstShown < 0 ? -1 : firstShown - taken;
    }

    // The render starts again at once, once the tracer's GL is done: the settings window assigns
    // the reset flag from its own edits every frame.
    void RestartRender()
    {
        {
            TracerContext::Scope scope(context.frame.tracer);
            context.frame.tiledRenderer->WaitIdle(context.frame.pathTracer, 600.0);
        }
        context.frame.resetRenderRequested = true;
        WindowContextTestPeer::StepPathTracer(context);
    }

    // Whether the progress bar shows the render's passes all traced.
    static bool BarFull(std::optional<float> progress) { return progress && *progress >= std::nextafter(1.0f, 0.0f); }

    HttpTestServer server;
    WindowContext context;
    double previousTime = 0.0;
    // The render's progress at the start of the last loop step, which its frame's interface drew.
    std::optional<float> progressDrawn;
};
} // namespace

// A click's outcome is on screen within two frames of the frame that took it, before the loop
// rests, however long each frame takes: the pause button's new icon, and the refusal that "Yes"
// in "Save changes?" meets when the scene's file would pass the scene-file bound.
TEST_F(SettlingWindow, AClicksOutcomeIsShownWithinTwoFramesBeforeTheLoopRests)
{
    FrameContext& frame = context.frame;
    TempDir dir;
    ImVec2 pause;
    ASSERT_TRUE(Draws(IconTexture(frame, EIcon::Pause), &pause)) << "the render runs";
    PointAt(pause);

    const ImTextureID play = IconTexture(frame, EIcon::Play);
    const ImTextureID pauseIcon = IconTexture(frame, EIcon::Pause);
    const int64_t toPaused = FramesToShow(pause, [&] { return Draws(play) && !Draws(pauseIcon); });
    EXPECT_TRUE(toPaused >= 0 && toPaused <= 2) << "the paused icon: " << toPaused;
    EXPECT_FALSE(frame.renderingEnabled);

    // A scene whose file would pass the bound, never shown in a window (the conditions of a layer
    // not selected), unsaved, and the close asked for: "Save changes?".
    frame.selectedLayer = -1;
    SceneDesc::LayerDesc layer = frame.sceneDesc.layers.at(0);
    layer.matchersAll.resize(4200);
    for (SceneDesc::LayerDesc::MatcherDesc& matcher : layer.matchersAll)
        matcher.key.assign(4096, 'k');
    frame.sceneDesc.layers.push_back(layer);
    frame.scenePath = dir.File("scene.json");
    frame.RefreshUnsavedChanges();
    ASSERT_TRUE(frame.hasUnsavedChanges);
    glfwSetWindowShouldClose(context.window, GLFW_TRUE);
    ASSERT_TRUE(StepUntil([] { return ShowsPopup("Save changes?"); }, [&] { Step(); }));
    ASSERT_TRUE(Settle());

    // "Yes", the first of the popup's three buttons, on its row at the popup's foot: the pointer
    // goes up from there until it rests on it.
    const ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
    const ImGuiID yesId = ImHashStr("Yes", 0, popup->ID);
    ImVec2 yes(popup->Pos.x + popup->Size.x / 6.0f, popup->Pos.y + popup->Size.y);
    while (GImGui->HoveredId != yesId && yes.y > popup->Pos.y)
    {
        yes.y -= 2.0f;
        PointAt(yes);
    }
    ASSERT_EQ(GImGui->HoveredId, yesId) << "the pointer rests on Yes";

    const int64_t toRefusal = FramesToShow(yes, [] { return ShowsPopup("Could not save the scene###notice"); });
    EXPECT_TRUE(toRefusal >= 0 && toRefusal <= 2) << "the refusal: " << toRefusal;
    EXPECT_NE(context.ui.popups.NoticeText().find("was not written"), std::string::npos)
        << context.ui.popups.NoticeText();
    EXPECT_FALSE(frame.quitRequested);
}

namespace
{
// A stand-in file dialog that answers with the path at once.
std::string AnsweringDialog(const TempDir& dir, const std::string& path)
{
    const std::string script = dir.Write("dialog", "#!/bin/sh\necho '" + path + "'\n");
    chmod(script.c_str(), 0755);
    return script;
}
} // namespace

namespace
{
// Where the base map asks for its tiles, and the colour of every tile the server answers with.
constexpr const char* kBaseMapTilePath = "/styles/v1/mapbox/dark-v11/tiles/256/";
constexpr uint8_t kTileColour[3] = {40, 200, 90};

std::string TilePng()
{
    const std::vector<uint8_t> png = EncodePng(256, 256, [](int, int, uint8_t* rgba) {
        std::copy(kTileColour, kTileColour + 3, rgba);
        rgba[3] = 255;
    });
    return std::string(png.begin(), png.end());
}

// Whether the map's texture, as the window draws it now, shows the tiles all over: on a grid of
// points across it, every one in the tiles' colour.
bool MapShowsTheTiles(const MapView& map)
{
    glBindTexture(GL_TEXTURE_2D, map.GetTexture());
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!pixels.empty())
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (pixels.empty())
        return false;
    constexpr int kPoints = 5;
    for (int i = 0; i < kPoints; ++i)
        for (int j = 0; j < kPoints; ++j)
        {
            const size_t x = static_cast<size_t>(width - 1) * i / (kPoints - 1);
            const size_t y = static_cast<size_t>(height - 1) * j / (kPoints - 1);
            const uint8_t* pixel = &pixels[(y * static_cast<size_t>(width) + x) * 4];
            for (int c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - kTileColour[c]) > 2)
                    return false;
        }
    return true;
}
} // namespace

// What the loop's frames change without an input, from the loop's own work or another thread's, is
// on screen within two frames of the frame that took it, before the loop rests: each source
// started, its outcome waited for as the loop's frames take it. Until a frame has taken it, the
// loop rests only until a wake.
TEST_F(SettlingWindow, WhatAFrameChangesWithoutInputIsShownWithinTwoFrames)
{
    FrameContext& frame = context.frame;
    UIContext& ui = context.ui;
    TempDir dir;
    // A small render that ends soon, the scene the dialog opens one too.
    frame.sceneDesc.renderSettings.resolution = glm::vec2(64.0f, 48.0f);
    frame.sceneDesc.renderSettings.sampleCount = 2;
    const std::string opened = dir.File("opened.json");
    ASSERT_TRUE(frame.sceneDesc.SaveToFile(opened.c_str()));
    frame.refitRenderRequested = true;
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(StepUntil([&] { return frame.tiledRenderer->Denoised(); }, [&] { Step(); }));

    struct Case
    {
        const char* source;
        std::function<void()> start;
        // Whether the program has taken the outcome, looked at after each loop step.
        std::function<bool()> taken;
        // Whether a swapped frame shows it.
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"a failed request's notice from the loader's threads", [&] { frame.RetileWholeScene(); },
         [&] { return !WindowContextTestPeer::TilingRunning(context); }, [] { return ShowsPopup("Download Failed"); }},
        {"a dialog's end",
         [&] {
             ui.popups.downloadFailed.Close();
             ui.fileActions.dialogProgram = AnsweringDialog(dir, opened);
             ui.OpenScene(frame);
         },
         [&] { return frame.scenePath == opened; },
         [&] { return frame.scenePath == opened && !ShowsPopup("Waiting for the file dialog"); }},
        {"an update check's failure",
         [&] {
             ui.updater.SetEndpoint(kProgramVersion, "http://127.0.0.1:1/manifest.json");
             ui.updater.CheckForUpdatesAsync();
         },
         [&] { return !ui.statusLine.Text().empty(); },
         [&] { return ui.statusLine.Text().find("Checking for updates failed") != std::string::npos; }},
        {"a render's last step, the bar full", [&] { RestartRender(); },
         [&] { return BarFull(frame.RenderProgress()); }, [&] { return BarFull(progressDrawn); }},
        {"the denoise's end", [] {}, [&] { return frame.tiledRenderer->Denoised(); },
         [&] { return frame.tiledRenderer->Denoised(); }},
        // The map on the server's tiles, which it holds until the loop rests with them pending.
        {"the base map's tiles arriving",
         [&] {
             server.RoutePrefix(kBaseMapTilePath, HttpTestResponse::Ok(TilePng()));
             server.HoldPrefix(kBaseMapTilePath);
             WindowContextTestPeer::RestartMapView(context, BaseMapSceneText(server.Url(""), ""));
             ASSERT_TRUE(StepUntil([&] { return server.HeldCount(kBaseMapTilePath) > 0; }, [&] { Step(); }));
             waitsSeen = 0;
             ASSERT_TRUE(StepUntil([] { return waitsSeen > 0; }, [&] { Step(); }));
             ASSERT_NE(WindowContextTestPeer::MapState(context) & MapViewState::kTilesLoading, 0u)
                 << "the loop rests with the tiles pending";
             ASSERT_FALSE(MapShowsTheTiles(frame.mapView));
             server.ReleasePrefix(kBaseMapTilePath);
         },
         [&] { return (WindowContextTestPeer::MapState(context) & MapViewState::kTilesLoading) == 0; },
         [&] {
             const ImTextureID map = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(frame.mapView.GetTexture()));
             return Draws(map) && MapShowsTheTiles(frame.mapView);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        c.start();
        int64_t takenAt = -1;
        firstShown = -1;
        looksFor = c.shown;
        // Until the outcome is in, the loop may wait for it, as long as its wake does not come;
        // once a frame has taken it, not.
        waitsSeen = 0;
        unwokenWaits = 0;
        waits = Waits::UntilWoken;
        const auto step = [&] {
            const int64_t frameNow = static_cast<int64_t>(frame.frameCounter);
            progressDrawn = frame.RenderProgress();
            Step();
            if (takenAt < 0 && c.taken())
                takenAt = frameNow;
            waits = takenAt >= 0 ? Waits::Counted : Waits::UntilWoken;
        };
        ASSERT_TRUE(StepUntil([&] { return takenAt >= 0; }, step));
        ASSERT_TRUE(StepUntil([] { return waitsSeen > 0; }, step, std::chrono::seconds(60)))
            << WindowContextTestPeer::RenderStepDue(context) << WindowContextTestPeer::HasWorkBesideTheRender(context)
            << ui.NeedsFrames() << ui.AsksToFollow() << ui.popups.AnyOpen() << ui.popups.Shown()
            << WindowContextTestPeer::TilingRunning(context)
            << (ImGui::GetTopMostPopupModal() ? ImGui::GetTopMostPopupModal()->Name : "-");
        looksFor = nullptr;
        EXPECT_TRUE(firstShown >= 0 && firstShown - takenAt <= 2)
            << "taken in frame " << takenAt << ", shown in " << firstShown;
        EXPECT_EQ(unwokenWaits, 0) << "the loop rested without a wake while the outcome was due";
    }
}

namespace
{
// The window's loop steps counted from the frame that takes a change.
class SettlingChanges : public SettlingWindow
{
protected:
    // Loop steps until one has taken what the case looks for (from then on the waits count), then
    // on until the loop waits: the frames from the one that took it to the first swapped one that
    // shows the outcome, -1 when the loop waited before one showed it.
    int64_t FramesUntilShown(const std::function<bool()>& taken, std::function<bool()> shown)
    {
        int64_t takenAt = -1;
        firstShown = -1;
        looksFor = std::move(shown);
        waitsSeen = 0;
        waits = Waits::Uncounted;
        const auto step = [&] {
            const int64_t frameNow = static_cast<int64_t>(context.frame.frameCounter);
            Step();
            if (takenAt < 0 && taken())
                takenAt = frameNow;
            waits = takenAt >= 0 ? Waits::Counted : Waits::Uncounted;
        };
        const bool rested =
            StepUntil([&] { return takenAt >= 0; }, step) && StepUntil([] { return waitsSeen > 0; }, step);
        looksFor = nullptr;
        waits = Waits::Counted;
        EXPECT_TRUE(rested);
        return firstShown < 0 ? -1 : firstShown - takenAt;
    }
};
} // namespace

// The program's own changes to its popups, made between frames without an input or a wake, are
// on screen within two frames of the frame that took them, before the loop rests: a notice
// opened, the same closed, and a notice queued behind another modal that shows once that one goes.
TEST_F(SettlingChanges, PopupsTheProgramOpensAndClosesAreShownWithinTwoFrames)
{
    UIContext& ui = context.ui;
    // Paused: no render step keeps the loop from resting.
    context.frame.renderingEnabled = false;
    const auto noticeShown = [] { return ShowsPopup("Scene too large###notice"); };
    struct Case
    {
        const char* change;
        std::function<void()> make;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"a notice opened", [&] { ui.ShowFailure("Scene too large", "A notice of the program's own."); }, noticeShown},
        {"the notice closed", [&] { ui.popups.notice.Close(); },
         [] {
             // The frame that closes a popup still draws it.
             const ImGuiWindow* notice = ImGui::FindWindowByName("Scene too large###notice");
             return !notice || !notice->Active;
         }},
        {"a notice queued behind a modal that then closes",
         [&] {
             ui.popups.downloadFailed.Open();
             ASSERT_TRUE(StepUntil([] { return ShowsPopup("Download Failed"); }, [&] { Step(); }));
             ui.ShowFailure("Scene too large", "A notice behind the other modal.");
             ASSERT_TRUE(Settle());
             ASSERT_TRUE(ShowsPopup("Download Failed")) << "the notice waits its turn";
             ui.popups.downloadFailed.Close();
         },
         noticeShown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        ASSERT_TRUE(Settle());
        c.make();
        const int64_t frames = FramesUntilShown([] { return true; }, c.shown);
        EXPECT_TRUE(frames >= 0 && frames <= 2) << frames;
    }
}

// A status of the updater that opens a popup is taken before the popups are drawn: the frame that
// takes it begins the popup, as it shows its notices.
TEST_F(SettlingChanges, AnUpdaterStatusOpensItsPopupInTheFrameThatTakesIt)
{
    UIContext& ui = context.ui;
    context.frame.renderingEnabled = false;
    ui.updater.WaitIdle();
    struct Case
    {
        EUpdaterStatus status;
        UIPopup* popup;
        const char* title;
    };
    const Case cases[] = {
        {EUpdaterStatus::UpdateAvailable, &ui.popups.newUpdate, "New update available"},
        {EUpdaterStatus::PackageDownloadFailed, &ui.popups.updateFailed, "Downloading Update Failed"},
        {EUpdaterStatus::UpdateInstalled, &ui.popups.updateSuccessful, "Update successful"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(Settle());
        WindowContextTestPeer::SetUpdaterStatus(context, c.status);
        Step();
        EXPECT_EQ(ui.updater.TakeStatus(), EUpdaterStatus::None) << "the frame took the status";
        const ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
        EXPECT_TRUE(popup && popup->Active && std::string(popup->Name) == c.title)
            << "the frame began " << (popup ? popup->Name : "no popup");
        c.popup->Close();
    }
    ASSERT_TRUE(Settle());
}

// While the denoise's filter runs on its thread nothing is due: the loop waits for the filter's
// wake instead of running frames that change nothing, and a frame after the wake shows its image.
TEST_F(SettlingWindow, WhileTheDenoiseFiltersTheLoopWaits)
{
    FrameContext& frame = context.frame;
    frame.sceneDesc.renderSettings.resolution = glm::vec2(64.0f, 48.0f);
    frame.sceneDesc.renderSettings.sampleCount = 2;
    frame.refitRenderRequested = true;
    ASSERT_TRUE(Settle());
    // Shared with the filter's thread, which may outlive the test's body when it fails early.
    const auto started = std::make_shared<Gate>();
    const auto release = std::make_shared<Gate>();
    frame.tiledRenderer->denoiseFilter = [started, release](const float* pixels, int width, int height,
                                                            const DenoiseGuides& guides,
                                                            const std::atomic<bool>* cancel) {
        started->Open();
        release->Wait();
        return DenoiseGuided(pixels, width, height, guides, cancel);
    };
    struct Released
    {
        ~Released() { gate->Open(); }
        std::shared_ptr<Gate> gate;
    } released{release};
    RestartRender();
    ASSERT_TRUE(StepUntil([&] { return started->IsOpen(); }, [&] { Step(); }));

    // The frames that show the denoise's start settle within a few steps; from then on each step
    // waits before its frame.
    waits = Waits::Counted;
    waitsSeen = 0;
    int settling = 0;
    for (; settling < 8 && waitsSeen == 0; ++settling)
        Step();
    ASSERT_GT(waitsSeen, 0) << "the loop ran " << settling << " frames without waiting";
    for (int i = 0; i < 6; ++i)
    {
        const int before = waitsSeen;
        Step();
        EXPECT_EQ(waitsSeen, before + 1) << "step " << i << " ran a frame without waiting";
    }
    EXPECT_FALSE(frame.tiledRenderer->Denoised());
    release->Open();
    EXPECT_TRUE(StepUntil([&] { return frame.tiledRenderer->Denoised(); }, [&] { Step(); }));
}

// Each of the interface's reasons to draw the next frame asks for it on its own, in a frame where
// nothing else changed: the frames are the program's, with a window and its button of the test's
// own beside the program's windows.
TEST_F(SettlingChanges, EachReasonToFollowAsksForTheNextFrameAlone)
{
    UIContext& ui = context.ui;
    FrameContext& frame = context.frame;
    frame.renderingEnabled = false;
    ASSERT_TRUE(Settle());
    const auto window = [](const std::function<void()>& inside) {
        ImGui::SetNextWindowPos(ImVec2(600.0f, 300.0f));
        ImGui::Begin("Settling row", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Button("Row button");
        if (inside)
            inside();
        ImGui::End();
    };
    // One frame of the program with the test's window in it, and whether it asks for the next.
    const auto runFrame = [&](const std::function<void()>& inside) {
        ui.Update(frame);
        window(inside);
        ui.EndFrame();
        return ui.AsksToFollow();
    };
    struct Case
    {
        const char* change;
        // Before the frame, and inside the test's window in it.
        std::function<void()> before;
        std::function<void()> inside;
        bool follows;
    };
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"an input taken that changes nothing drawn",
         [&] {
             const ImVec2 at = ImGui::GetIO().MousePos;
             WindowContextTestPeer::MoveCursor(context, at.x, at.y);
         },
         {},
         true},
        // Laid out first, shown in the next frame.
        {"a window appearing",
         {},
         [] {
             ImGui::Begin("Settling appearing", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
             ImGui::TextUnformatted("Appearing");
             ImGui::End();
         },
         true},
        {"the active item changed without an input",
         {},
         // An item of no widget: the next frame lets it go.
         [] { ImGui::SetActiveID(ImGui::GetID("Row item"), ImGui::GetCurrentWindow()); },
         true},
        // Opened after the popups were drawn: only the next frame draws it.
        {"the program's modal opened after the popups were drawn",
         {},
         [&] { ui.ShowFailure("Scene too large", "Opened late in the frame."); },
         true},
        // The popup's window comes in the next frame.
        {"a popup opened", {}, [] { ImGui::OpenPopup("Settling popup"); }, true},
    };
    // Two quiet frames in a row: an item active in one frame is let go in the one after the next.
    const auto quiet = [&] {
        ui.popups.notice.Close();
        return StepUntil([&] { return !runFrame({}) && !runFrame({}); }, [] {});
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        ASSERT_TRUE(quiet());
        if (c.before)
            c.before();
        EXPECT_EQ(runFrame(c.inside), c.follows);
    }
    ASSERT_TRUE(quiet());
}

namespace
{
// A clock that stands still, and the sleeps after frames, recorded instead of slept.
double StillClock() { return 50.0; }
std::vector<double> sleeps;
void RecordSleep(double seconds) { sleeps.push_back(seconds); }
} // namespace

// A frame that drew nothing did not wait for the display: the loop sleeps out the display's
// period after it, whatever the swap of the last frame that drew took.
TEST_F(SettlingWindow, AFrameThatDrewNothingSleepsOutTheDisplaysPeriod)
{
    context.frame.renderingEnabled = false;
    ASSERT_TRUE(Settle());
    context.clock = StillClock;
    context.sleepFor = RecordSleep;
    sleeps.clear();
    // The last drawn frame's swap waited for the display.
    WindowContextTestPeer::SetSwapSeconds(context, context.displayPeriod);
    Step();
    context.sleepFor = nullptr;
    context.clock = SlowClock;
    EXPECT_EQ(sleeps, std::vector<double>{context.displayPeriod});
}

// A wake whose event a poll between frames takes, with the window's own events, still asks for a
// frame, and that frame answers it: the loop rests again after it.
TEST_F(SettlingWindow, AWakeAPollTookStillAsksForAFrame)
{
    context.frame.renderingEnabled = false;
    ASSERT_TRUE(Settle());
    std::thread([] { WakeLoop(); }).join();
    glfwPollEvents();
    EXPECT_TRUE(WindowContextTestPeer::HasWorkBesideTheRender(context));
    EXPECT_TRUE(Settle());
}
