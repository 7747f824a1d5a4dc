/*
 * Runs one interface frame from queued input to draw data. Update feeds the input, settles the
 * file dialog and places the windows, then draws the popups and windows on one FrameContext; undo
 * recording and the close request come last, so they see what the earlier steps changed. EndFrame
 * turns the result into draw data and notes what changed, and Draw sends that data to OpenGL. Work
 * for the main loop is asked for by flags on the frame, and NeedsFrames tells whether frames must
 * go on without new events.
 */
#include "ui/ui_context.h"

#include "core/log.h"
#include "core/settings.h"
#include "ui/look/fonts.h"
#include "ui/look/ui_style.h"
#include "ui/state/frame_context.h"
#include "ui/state/loop_wake.h"
#include "ui/widgets/progress_bar.h"
#include "ui/widgets/window_layout.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <iterator>

namespace
{
// The menu bar's height: the text font with the menu's frame padding above and below.
constexpr float kMenuBarPadding = 4.0f;
} // namespace

UIContext::UIContext() = default;

UIContext::~UIContext() = default;

bool UIContext::Init(GLFWwindow* window)
{
    fileActions.SetWindow(window);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Each stage sets its flag as soon as it succeeds, so after a failure further down Shutdown
    // ends just the stages that were reached.
    imguiReady = true;

    ImGuiIO& io = ImGui::GetIO();
    // No ini file: every start shows the built-in layout.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    // Without the back end's callbacks: the window's own callbacks queue every input (see
    // FeedInput), where the back end would give only the state at each frame's start.
    if (!ImGui_ImplGlfw_InitForOpenGL(window, false))
    {
        LOG_ERROR("The interface's window back end could not be set up\n");
        return false;
    }
    glfwBackendReady = true;
    if (!ImGui_ImplOpenGL3_Init("#version 150"))
    {
        LOG_ERROR("The interface's OpenGL back end could not be set up\n");
        return false;
    }
    glBackendReady = true;

    ApplyUiStyle();

    // The fonts live in the program for the whole run: the atlas must not free them.
    const EmbeddedFont text = GetTextFont();
    ImFontConfig textConfig;
    textConfig.FontDataOwnedByAtlas = false;
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(text.data), static_cast<int>(text.size), kTextFontSize,
                                   &textConfig);
    // Static because the atlas keeps the pointer and reads the ranges when it is built, after this
    // function has returned. The list is one first-to-last pair, ended by 0.
    static const ImWchar kIconRanges[] = {static_cast<ImWchar>(kIconGlyphFirst), static_cast<ImWchar>(kIconGlyphLast),
                                          0};
    const EmbeddedFont icons = GetIconFont();
    ImFontConfig iconConfig;
    iconConfig.FontDataOwnedByAtlas = false;
    // Merging adds the glyphs to the font added just before, so the text font has to come first;
    // text and icons can then stand in one string.
    iconConfig.MergeMode = true;
    iconConfig.PixelSnapH = true;
    iconConfig.GlyphMinAdvanceX = kIconFontMinAdvance;
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(icons.data), static_cast<int>(icons.size), kIconFontSize,
                                   &iconConfig, kIconRanges);

    updater.SetEndpoint(kProgramVersion, GetUpdateManifestUrl(GetSettings()));
    // The endpoint and the wake function are set before the check starts, so that its end can
    // already wake the loop.
    SetWakeFunction(WakeLoop);
    updater.CheckForUpdatesAsync();
    return true;
}

void UIContext::Update(FrameContext& frame)
{
    // The back ends go first because the GLFW one writes its own reading of the mouse into the IO;
    // FeedInput then overwrites it, and ImGui::NewFrame works from the result.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    FeedInput();
    ImGui::NewFrame();

    // The dialog's action goes on before anything is drawn, so this frame shows its outcome.
    fileActions.PollFileDialog(frame);
    fileActions.OpenPendingDrop(frame);
    LayOutWindows();
    // Before the popups: a status that opens one shows in this frame.
    popups.HandleUpdaterStatus(updater.TakeStatus());
    Popups(frame);

    viewportActionWindow.Draw(frame);
    viewportWindow.Draw(frame);
    mapActionWindow.Draw(frame);
    mapWindow.Draw(frame);
    layersWindow.Draw(frame);
    layerWindow.Draw(frame);
    settingsWindow.Draw(frame);
    materialWindow.Draw(frame);
    matcherWindow.Draw(frame);

    HandleShortcuts(frame);
    MainMenuBar(frame);
    PushUndoHistory(frame);
    HandleCloseRequest(frame);
}

bool UIContext::EndFrame()
{
    // Render completes the draw data, which Record below compares and Draw later submits.
    ImGui::Render();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A window appearing is laid out in a frame that does not show it.
    const bool appearing = std::any_of(g.Windows.begin(), g.Windows.end(), [](const ImGuiWindow* window) {
        return window->Active && (window->Appearing || window->HiddenFramesCannotSkipItems > 0);
    });
    // Compared with the values of the previous frame, so this must come before activeId and
    // popupCount are overwritten.
    asksToFollow =
        tookInput || appearing || g.ActiveId != activeId || g.OpenPopupStack.Size != popupCount || !popups.Shown();
    activeId = g.ActiveId;
    popupCount = g.OpenPopupStack.Size;
    return drawn.Record(*ImGui::GetDrawData());
}

void UIContext::Draw() { ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData()); }

void UIContext::SetWakeFunction(void (*wake)())
{
    updater.SetWakeFunction(wake);
    fileActions.SetWakeFunction(wake);
    mainMenu.SetWakeFunction(wake);
}

void UIContext::Shutdown()
{
    // The back ends end before the context, the reverse of Init, since they keep their data in it.
    // With the flags cleared, a second call does nothing.
    if (glBackendReady)
        ImGui_ImplOpenGL3_Shutdown();
    if (glfwBackendReady)
        ImGui_ImplGlfw_Shutdown();
    if (imguiReady)
        ImGui::DestroyContext();
    glBackendReady = false;
    glfwBackendReady = false;
    imguiReady = false;
}

bool UIContext::NeedsFrames() const
{
    // A dialog's end is applied by the next frame.
    if (fileActions.DialogEnded())
        return true;
    // The dialog's end is asked about first because it needs no context; the clock and the IO
    // below do.
    if (!imguiReady)
        return false;
    if (IsProgressFading(mapWindow.progressDoneTime, ImGui::GetTime()) ||
        IsProgressFading(viewportWindow.progressDoneTime, ImGui::GetTime()))
        return true;
    const ImGuiIO& io = ImGui::GetIO();
    if (input.HasPending() || ImGui::IsAnyMouseDown())
        return true;
    // A held key sends no further events by itself, so its repeats need frames to be counted in.
    return std::any_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool down) { return down; });
}

bool UIContext::WantsTextInput() const { return imguiReady && ImGui::GetIO().WantTextInput; }

void UIContext::FeedInput()
{
    // The count before and after shows whether this frame's share held any event.
    const uint64_t taken = input.Taken();
    input.TakeFrame(inputState);
    tookInput = input.Taken() != taken;
    ImGuiIO& io = ImGui::GetIO();
    const bool pointer = inputState.mouseX != InputState::kNoPointer && inputState.mouseY != InputState::kNoPointer;
    // -FLT_MAX is how Dear ImGui is told that there is no mouse position, so nothing is hovered.
    io.MousePos = pointer ? ImVec2(inputState.mouseX, inputState.mouseY) : ImVec2(-FLT_MAX, -FLT_MAX);
    static_assert(InputState::kButtons <= IM_ARRAYSIZE(io.MouseDown), "a button Dear ImGui has no place for");
    static_assert(InputState::kKeys <= IM_ARRAYSIZE(io.KeysDown), "a key Dear ImGui has no place for");
    std::copy(std::begin(inputState.buttons), std::end(inputState.buttons), io.MouseDown);
    std::copy(std::begin(inputState.keys), std::end(inputState.keys), io.KeysDown);
    io.MouseWheel = inputState.wheelY;
    io.MouseWheelH = inputState.wheelX;
    // A modifier is down while either of its two keys is: holding both Ctrl keys and letting go of
    // one leaves KeyCtrl set.
    const auto held = [&](int left, int right) { return inputState.keys[left] || inputState.keys[right]; };
    io.KeyCtrl = held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
    for (const unsigned character : inputState.characters)
        io.AddInputCharacter(character);
}

void UIContext::Popups(FrameContext& frame)
{
    // The answers hold this frame by reference, so they are made anew on each call.
    UIPopups::Answers answers;
    answers.saveAndQuit = [this, &frame] { fileActions.SaveAndQuit(frame); };
    answers.cancelClose = [this, &frame] { fileActions.CancelClose(frame); };
    answers.quit = [&frame] { frame.quitRequested = true; };
    answers.retryDownload = [&frame] { frame.rescheduleRequested = true; };
    answers.restart = [this, &frame] { RequestRestart(frame); };
    answers.dialogOpen = fileActions.IsDialogOpen();
    answers.stopDialog = [this] { fileActions.StopDialog(); };
    popups.Draw(answers);
}

// FeedInput has run by now, so Taken already counts this frame's share; events beyond it wait for
// the frame that takes their input.
void UIContext::HandleShortcuts(FrameContext& frame) { mainMenu.HandleShortcuts(frame, keyEvents.Take(input.Taken())); }

void UIContext::PushUndoHistory(FrameContext& frame) { undo.Push(frame, EditInProgress()); }

void UIContext::Undo(FrameContext& frame) { undo.Undo(frame); }

void UIContext::Redo(FrameContext& frame) { undo.Redo(frame); }

void UIContext::HandleCloseRequest(FrameContext& frame)
{
    // The window's close flag stays set, so the request comes back once the dialog has ended.
    if (!frame.closeRequested || fileActions.IsDialogOpen())
        return;
    // The popups of this frame are already drawn, so the question is shown from the next frame on.
    if (frame.hasUnsavedChanges)
        popups.saveChanges.Open();
    else
        frame.quitRequested = true;
}

void UIContext::RequestRestart(FrameContext& frame)
{
    // An answer given in Popups is met by HandleCloseRequest later in the same Update.
    frame.restartRequested = true;
    frame.closeRequested = true;
}

void UIContext::LayOutWindows()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // A font 16 high gives a bar of 24.
    const float menuBarHeight = ImGui::GetFontSize() + 2.0f * kMenuBarPadding;
    const WindowLayout layout = ComputeWindowLayout(viewport->Size.x, viewport->Size.y, menuBarHeight);
    // The layout is computed from sizes alone, with its origin at the window's corner; this moves
    // a placement to where the viewport really starts. With the viewport at x 100, a window at 10
    // goes to 110.
    const auto at = [&](const WindowPlacement& place) {
        WindowPlacement moved = place;
        moved.x += viewport->Pos.x;
        moved.y += viewport->Pos.y;
        return moved;
    };
    layersWindow.placement = at(layout.layers);
    viewportWindow.placement = at(layout.viewport);
    viewportActionWindow.placement = at(layout.viewportActions);
    settingsWindow.placement = at(layout.settings);
    mapWindow.placement = at(layout.map);
    mapActionWindow.placement = at(layout.mapActions);

    // The three tabs of one node: a tab bar on top, the chosen tab's window below it.
    const WindowPlacement node = at(layout.layerTabs);
    // The bar's window covers the bar only: windows without bring-to-front are created behind
    // the others, so a bar window over the whole node would hide the tabs' windows below it.
    const ImGuiStyle& style = ImGui::GetStyle();
    // One row of tabs with the padding above and the spacing below, but never taller than the node
    // itself.
    const float barHeight =
        std::min(node.height, style.WindowPadding.y + ImGui::GetFrameHeight() + style.ItemSpacing.y);
    ImGui::SetNextWindowPos(ImVec2(node.x, node.y));
    ImGui::SetNextWindowSize(ImVec2(node.width, barHeight));
    ImGui::Begin("##layer_tabs", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    UIWindow* tabs[] = {&layerWindow, &materialWindow, &matcherWindow};
    if (ImGui::BeginTabBar("layer_tab_bar"))
    {
        for (int i = 0; i < 3; ++i)
        {
            // True for the selected tab alone, so layerTab follows the user's choice.
            if (ImGui::BeginTabItem(tabs[i]->name))
            {
                layerTab = i;
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }
    const float barBottom = node.y + barHeight;
    // End is due whatever Begin returned, unlike EndTabBar and EndTabItem, which are called only
    // after a true result.
    ImGui::End();
    // Done after the tab bar, so a tab clicked in this frame already decides which window Update
    // draws next. All three get the same place; only visible differs.
    for (int i = 0; i < 3; ++i)
    {
        WindowPlacement& place = tabs[i]->placement;
        place = node;
        place.y = barBottom;
        // A node 400 high with a bar of 34 leaves 366 for the window. When the bar fills the node,
        // rounding may fall just below zero, hence the clamp.
        place.height = node.height - (barBottom - node.y);
        if (place.height < 0.0f)
            place.height = 0.0f;
        place.visible = i == layerTab;
        place.tabbed = true;
    }
}

bool UIContext::EditInProgress() const
{
    const bool cornerHeld =
        mapWindow.cornerDrag[0] || mapWindow.cornerDrag[1] || mapWindow.cornerDrag[2] || mapWindow.cornerDrag[3];
    // The context is checked first because IsAnyItemActive reads it, and there is none before Init
    // or after Shutdown.
    return cornerHeld || (ImGui::GetCurrentContext() && ImGui::IsAnyItemActive());
}
