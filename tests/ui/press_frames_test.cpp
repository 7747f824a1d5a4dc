#include "ui/ui_context.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

namespace
{
// Frames of a window with two tabs, stepped as the program steps them.
class TabFrames
{
public:
    TabFrames() : context(ImGui::CreateContext())
    {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~TabFrames() { ImGui::DestroyContext(context); }
    TabFrames(const TabFrames&) = delete;
    TabFrames& operator=(const TabFrames&) = delete;

    // One frame, with the button as the window system's back end reports it; the name of the tab
    // whose content was drawn.
    std::string Frame(UIContext& ui, bool button)
    {
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = button;
        ui.ApplyPendingPress();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
        std::string shown;
        ImGui::Begin("tabs");
        if (ImGui::BeginTabBar("bar"))
        {
            for (int i = 0; i < 2; ++i)
            {
                const bool open = ImGui::BeginTabItem(kNames[i]);
                centers[i] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2.0f,
                                    (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f);
                if (open)
                {
                    shown = kNames[i];
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
        ImGui::End();
        ImGui::EndFrame();
        return shown;
    }

    // A tap on the tab: the pointer jumps there and the button goes down before the next frame
    // (and up again unless held), as a touch screen or a pen gives it. The tab shown after it.
    std::string Tap(UIContext& ui, int tab, bool held)
    {
        ui.NoteLeftPress(centers[tab].x, centers[tab].y);
        ImGui::GetIO().MousePos = centers[tab];
        Frame(ui, true);
        for (int i = 0; i < 3; ++i)
            Frame(ui, held && i == 0);
        return Frame(ui, false);
    }

    static constexpr const char* kNames[2] = {"layer", "material"};
    ImVec2 centers[2];

private:
    ImGuiContext* context;
};
} // namespace

// A tap on another tab selects it, as a click of a mouse that moved there first does: the tab
// takes a press only where the frame before saw the pointer.
TEST(PressFrames, ATapOnAnotherTabSelectsIt)
{
    TabFrames frames;
    UIContext ui;
    frames.Frame(ui, false);
    // The pointer rests on the first tab.
    ImGui::GetIO().MousePos = frames.centers[0];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(frames.Frame(ui, false), "layer");

    for (const bool held : {false, true})
    {
        EXPECT_EQ(frames.Tap(ui, 1, held), "material") << held;
        EXPECT_EQ(frames.Tap(ui, 0, held), "layer") << held;
    }
    // A press where the last frame saw the pointer is not held back.
    ImGui::GetIO().MousePos = frames.centers[1];
    frames.Frame(ui, false);
    ui.NoteLeftPress(frames.centers[1].x, frames.centers[1].y);
    frames.Frame(ui, true);
    EXPECT_FALSE(ui.IsPressPending());
    frames.Frame(ui, false);
    EXPECT_EQ(frames.Frame(ui, false), "material");
}
