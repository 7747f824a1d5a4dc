#include "ui/draw_data_record.h"

#include "ui/widgets/progress_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// What a frame of the test draws: a window at a fixed place with a text and an image, a progress
// bar, and maybe a second window.
struct Look
{
    float progress = 0.5f;
    std::string text = "Tracing";
    uintptr_t texture = 7;
    float imageWidth = 40.0f;
    ImU32 textColour = IM_COL32(255, 255, 255, 255);
    bool secondWindow = false;
    ImVec2 display{400.0f, 300.0f};
};

// Dear ImGui frames without a back end, each drawing a Look.
class LookFrames
{
public:
    LookFrames()
    {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
    }
    ~LookFrames() { ImGui::DestroyContext(context); }
    LookFrames(const LookFrames&) = delete;
    LookFrames& operator=(const LookFrames&) = delete;

    const ImDrawData& Frame(const Look& look)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = look.display;
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 150.0f));
        ImGui::Begin("first");
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(look.textColour), "%s", look.text.c_str());
        ImGui::Image(reinterpret_cast<ImTextureID>(look.texture), ImVec2(look.imageWidth, 30.0f));
        ImGui::End();
        DrawProgressBar("bar", WindowPlacement{10.0f, 200.0f, 300.0f, 50.0f}, look.progress, 1.0f, false);
        if (look.secondWindow)
        {
            ImGui::SetNextWindowPos(ImVec2(220.0f, 10.0f));
            ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
            ImGui::Begin("second");
            ImGui::End();
        }
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

private:
    ImGuiContext* context = nullptr;
};

Look With(void (*change)(Look&))
{
    Look look;
    change(look);
    return look;
}
} // namespace

TEST(DrawDataRecord, TellsEveryChangeOfWhatIsDrawnAndNothingElse)
{
    LookFrames frames;
    // A window's first frames lay it out: the table starts once it stands.
    for (int i = 0; i < 3; ++i)
        frames.Frame(Look());

    DrawDataRecord record;
    struct Case
    {
        const char* what;
        Look look;
        bool changed;
    };
    const Look same;
    const std::vector<Case> cases = {
        {"the first record", same, true},
        {"the same frame", same, false},
        {"the same frame again", same, false},
        {"a text", With([](Look& l) { l.text = "Traced"; }), true},
        {"the text back", same, true},
        {"an image's texture", With([](Look& l) { l.texture = 8; }), true},
        {"a size of a fraction of a pixel", With([](Look& l) { l.imageWidth = 40.25f; }), true},
        {"a colour", With([](Look& l) { l.textColour = IM_COL32(255, 0, 0, 255); }), true},
        {"the colour back", same, true},
        // The bar is 300 pixels wide: it grows in whole pixels, not in every frame of a render.
        {"a progress within the same pixel", With([](Look& l) { l.progress = 0.5012f; }), false},
        {"a progress a pixel on", With([](Look& l) { l.progress = 0.504f; }), true},
        {"a second window", With([](Look& l) { l.secondWindow = true; }), true},
        {"the display", With([](Look& l) { l.display = ImVec2(401.0f, 300.0f); }), true},
        {"as it was", same, true},
        {"as it was again", same, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(record.Record(frames.Frame(c.look)), c.changed) << c.what;

    record.Forget();
    EXPECT_TRUE(record.Record(frames.Frame(same))) << "a frame after Forget";
    EXPECT_FALSE(record.Record(frames.Frame(same)));
}
