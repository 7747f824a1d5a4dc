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

    // One frame of the queued input; the name of the tab whose content was drawn.
    std::string Frame(UIContext& ui)
    {
        ui.FeedInput();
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

    static void Push(UIContext& ui, const InputEvent& event) { ui.input.Push(event); }
    static void MoveTo(UIContext& ui, ImVec2 at) { Push(ui, InputEvent{EInputEvent::Move, 0, false, at.x, at.y}); }
    static void Button(UIContext& ui, bool down) { Push(ui, InputEvent{EInputEvent::Button, 0, down}); }

    // A tap on the tab: the pointer jumps there and the button goes down before the next frame
    // (and up again unless held for a frame), as a touch screen or a pen gives it. The tab shown
    // after it.
    std::string Tap(UIContext& ui, int tab, bool held)
    {
        MoveTo(ui, centers[tab]);
        Button(ui, true);
        if (!held)
            Button(ui, false);
        Frame(ui);
        if (held)
            Button(ui, false);
        for (int i = 0; i < 3; ++i)
            Frame(ui);
        return Frame(ui);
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
    frames.Frame(ui);
    // The pointer rests on the first tab.
    TabFrames::MoveTo(ui, frames.centers[0]);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(frames.Frame(ui), "layer");

    for (const bool held : {false, true})
    {
        EXPECT_EQ(frames.Tap(ui, 1, held), "material") << held;
        EXPECT_EQ(frames.Tap(ui, 0, held), "layer") << held;
    }
    // A press where the last frame saw the pointer is not held back.
    TabFrames::MoveTo(ui, frames.centers[1]);
    frames.Frame(ui);
    TabFrames::Button(ui, true);
    TabFrames::Button(ui, false);
    frames.Frame(ui);
    EXPECT_TRUE(ImGui::GetIO().MouseDown[ImGuiMouseButton_Left]);
    frames.Frame(ui);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[ImGuiMouseButton_Left]);
    EXPECT_EQ(frames.Frame(ui), "material");
}
