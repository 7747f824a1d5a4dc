/*
 * Checks that a DrawDataRecord reports a frame as changed when its draw data differs from the data
 * recorded just before, and as unchanged otherwise. Record both answers and remembers, so the
 * order of the calls is part of each test. The first test renders real Dear ImGui frames from a
 * Look and walks one record through a table of them. The second skips rendering and fills
 * ImDrawData by hand from a HandDrawn, which lets it alter single fields that widgets would not
 * change alone.
 */
#include "ui/draw_data_record.h"

#include "ui/widgets/progress_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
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
    // Kept apart from the font atlas's id, 1. The ids are plain numbers, as no back end looks a
    // texture up.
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
        // No layout file is read or written, so an earlier run cannot move the windows.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame needs when no back
        // end does so. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
    }
    ~LookFrames() { ImGui::DestroyContext(context); }
    // A copy would destroy the same context a second time.
    LookFrames(const LookFrames&) = delete;
    LookFrames& operator=(const LookFrames&) = delete;

    // The result belongs to Dear ImGui and holds only until the next Frame or the end of this
    // object, so it has to be recorded before another frame is drawn.
    const ImDrawData& Frame(const Look& look)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = look.display;
        // A fixed step keeps the machine's speed out of what is drawn.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 150.0f));
        ImGui::Begin("first");
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(look.textColour), "%s", look.text.c_str());
        ImGui::Image(reinterpret_cast<ImTextureID>(look.texture), ImVec2(look.imageWidth, 30.0f));
        ImGui::End();
        // The bar starts at y 200, below the first window, which ends at 10 + 150 = 160.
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

// Starts from the default Look, so a case names only what differs from it. A plain function
// pointer takes lambdas without captures only.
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

    // Made after the warm-up frames, so the first row meets a record that holds nothing yet.
    DrawDataRecord record;
    struct Case
    {
        const char* what;
        Look look;
        bool changed;
    };
    const Look same;
    // Each row is compared with the row before it, not with the default look: "the text back" is a
    // change although it draws the default. For the bar, 0.5 of 300 pixels is 150 and 0.5012 is
    // 150.36, the same whole pixel, while 0.504 is 151.2, the next one.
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

    // The last row was an unchanged frame, so the same look can count as changed here only because
    // the record was emptied.
    record.Forget();
    EXPECT_TRUE(record.Record(frames.Frame(same))) << "a frame after Forget";
    EXPECT_FALSE(record.Record(frames.Frame(same)));
}

namespace
{
// Draw data built by hand: every field of Dear ImGui's that can change what is drawn, each list a
// copy of one made of two quads in two commands.
struct HandDrawn
{
    ImVec2 displayPos{0.0f, 0.0f};
    ImVec2 displaySize{400.0f, 300.0f};
    ImVec2 scale{1.0f, 1.0f};
    // Every list is filled from the same vertices, indices and commands, so a change to one of
    // those appears in each list.
    int lists = 2;
    std::vector<ImDrawVert> vertices = {
        {{0.0f, 0.0f}, {0.0f, 0.0f}, IM_COL32_WHITE},   {{10.0f, 0.0f}, {1.0f, 0.0f}, IM_COL32_WHITE},
        {{10.0f, 10.0f}, {1.0f, 1.0f}, IM_COL32_WHITE}, {{0.0f, 10.0f}, {0.0f, 1.0f}, IM_COL32_WHITE},
        {{20.0f, 0.0f}, {0.0f, 0.0f}, IM_COL32_BLACK},  {{30.0f, 0.0f}, {1.0f, 0.0f}, IM_COL32_BLACK},
        {{30.0f, 10.0f}, {1.0f, 1.0f}, IM_COL32_BLACK}, {{20.0f, 10.0f}, {0.0f, 1.0f}, IM_COL32_BLACK},
    };
    // Both quads use 0 to 3 because a command's VtxOffset is added to its indices. The second
    // command starts at index 6 and adds 4, so the final 3 means vertex 7, the one the vertex
    // cases alter.
    std::vector<ImDrawIdx> indices = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    std::vector<ImDrawCmd> commands = MakeCommands();

    static std::vector<ImDrawCmd> MakeCommands()
    {
        std::vector<ImDrawCmd> made(2);
        for (size_t i = 0; i < made.size(); ++i)
        {
            made[i].ClipRect = ImVec4(0.0f, 0.0f, 400.0f, 300.0f);
            // Textures 1 and 2 differ, so giving the second command the first one's texture is a
            // real change.
            made[i].TextureId = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1 + i));
            made[i].VtxOffset = static_cast<unsigned>(4 * i);
            made[i].IdxOffset = static_cast<unsigned>(6 * i);
            made[i].ElemCount = 6;
        }
        return made;
    }
};

void DrawNothing(const ImDrawList*, const ImDrawCmd*) {}

// Dear ImGui's draw data of a HandDrawn, alive while this is.
class HandDrawData
{
public:
    explicit HandDrawData(const HandDrawn& drawn)
    {
        for (int i = 0; i < drawn.lists; ++i)
        {
            // The null shared data is enough because the buffers are filled directly, with no
            // drawing calls. Each list has its own allocation, so the pointers to it stay good
            // when the vector grows.
            lists.push_back(std::make_unique<ImDrawList>(nullptr));
            ImDrawList& list = *lists.back();
            for (const ImDrawVert& vertex : drawn.vertices)
                list.VtxBuffer.push_back(vertex);
            for (const ImDrawIdx index : drawn.indices)
                list.IdxBuffer.push_back(index);
            for (const ImDrawCmd& command : drawn.commands)
                list.CmdBuffer.push_back(command);
            pointers.push_back(&list);
        }
        data.Valid = true;
        // Taken only after the loop, since adding a pointer can move the array. The data borrows
        // it and owns nothing.
        data.CmdLists = pointers.data();
        data.CmdListsCount = drawn.lists;
        data.DisplayPos = drawn.displayPos;
        data.DisplaySize = drawn.displaySize;
        data.FramebufferScale = drawn.scale;
    }

    ImDrawData data;

private:
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
};
} // namespace

// Each field that can change what is drawn, changed alone in the last list (a vertex: the last):
// the record tells of it, and of the way back, and then of nothing.
TEST(DrawDataRecord, TellsAChangeOfEachFieldOfTheDrawData)
{
    struct Case
    {
        const char* field;
        void (*change)(HandDrawn&);
    };
    const Case cases[] = {
        {"the display's place", [](HandDrawn& d) { d.displayPos.x = 1.0f; }},
        {"the display's size", [](HandDrawn& d) { d.displaySize.y = 301.0f; }},
        {"the framebuffer's scale", [](HandDrawn& d) { d.scale = ImVec2(2.0f, 2.0f); }},
        {"a list more", [](HandDrawn& d) { d.lists = 3; }},
        {"a vertex's place", [](HandDrawn& d) { d.vertices[7].pos.x = 20.5f; }},
        {"a vertex's texture place", [](HandDrawn& d) { d.vertices[7].uv.y = 0.5f; }},
        {"a vertex's colour", [](HandDrawn& d) { d.vertices[7].col = IM_COL32(255, 0, 0, 255); }},
        {"a vertex more", [](HandDrawn& d) { d.vertices.push_back(d.vertices.back()); }},
        {"an index", [](HandDrawn& d) { d.indices[11] = 1; }},
        {"an index more", [](HandDrawn& d) { d.indices.push_back(0); }},
        {"a command's clip rectangle", [](HandDrawn& d) { d.commands[1].ClipRect.z = 200.0f; }},
        {"a command's texture", [](HandDrawn& d) { d.commands[1].TextureId = d.commands[0].TextureId; }},
        {"a command's first vertex", [](HandDrawn& d) { d.commands[1].VtxOffset = 0; }},
        {"a command's first index", [](HandDrawn& d) { d.commands[1].IdxOffset = 0; }},
        {"a command's element count", [](HandDrawn& d) { d.commands[1].ElemCount = 3; }},
        {"a command's callback", [](HandDrawn& d) { d.commands[1].UserCallback = DrawNothing; }},
        {"a command's callback data", [](HandDrawn& d) { d.commands[1].UserCallbackData = &d; }},
        {"a command more", [](HandDrawn& d) { d.commands.push_back(d.commands.back()); }},
    };
    const HandDrawn same;
    DrawDataRecord record;
    // The temporary lives until the end of the statement, long enough for Record to read it. Later
    // calls build new lists, so equal frames have to be recognised by content, not by address.
    EXPECT_TRUE(record.Record(HandDrawData(same).data));
    for (const Case& c : cases)
    {
        // A fresh copy for each case keeps the changes from adding up.
        HandDrawn changed = same;
        c.change(changed);
        EXPECT_TRUE(record.Record(HandDrawData(changed).data)) << c.field;
        EXPECT_TRUE(record.Record(HandDrawData(same).data)) << c.field << " back";
        // Without this third call, a record that answered true every time would pass.
        EXPECT_FALSE(record.Record(HandDrawData(same).data)) << c.field << " back again";
    }
}
