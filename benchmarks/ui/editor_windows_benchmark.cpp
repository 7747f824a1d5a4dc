// The main-thread cost of the five editor windows in one frame, with every header open and a
// selected layer that has a few conditions, for scenes of 11, 100 and 1000 layers. The layers
// window's list and the frame's undo comparison are the parts that grow with the layers.
#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"
#include "ui/windows/layer_window.h"
#include "ui/windows/layers_window.h"
#include "ui/windows/matcher_window.h"
#include "ui/windows/material_window.h"
#include "ui/windows/settings_window.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <malloc.h>

#include <vector>

namespace
{
void FillScene(SceneDesc& scene, int count)
{
    scene.layers.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        SceneDesc::LayerDesc& layer = scene.layers[static_cast<size_t>(i)];
        layer.name = "layer " + std::to_string(i);
        layer.builderType = i % 3 == 0 ? "Line" : "Polygon";
        for (const char* type : {"Equals", "Range", "Regex"})
        {
            SceneDesc::LayerDesc::MatcherDesc& matcher = layer.matchersAny.emplace_back();
            matcher.type = type;
            matcher.key = "kind";
            matcher.regex = "^(major|minor)_road$";
        }
    }
}

void OpenHeaders(const char* window, std::initializer_list<const char*> headers)
{
    ImGuiWindow* imguiWindow = ImGui::FindWindowByName(window);
    if (!imguiWindow)
        return;
    for (const char* header : headers)
        imguiWindow->StateStorage.SetInt(ImHashStr(header, 0, ImHashStr(window, 0, 0)), 1);
}

// A Dear ImGui context without back ends: a 1400 x 800 display at 60 frames a second, the default
// font built in memory.
ImGuiContext* CreateImGuiContext()
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1400.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return context;
}

void BM_EditorWindowsFrame(benchmark::State& state)
{
    ImGuiContext* context = CreateImGuiContext();
    WindowContext shell;
    FrameContext& frame = shell.frame;
    FillScene(frame.sceneDesc, static_cast<int>(state.range(0)));
    frame.selectedLayer = 0;
    frame.sceneDesc.layers[0].source = "nextzen-v1-mvt";
    frame.sceneDesc.layers[0].layerKind = "roads";
    UILayersWindow layers;
    UILayerWindow layer;
    UISettingsWindow settings;
    UIMaterialWindow material;
    UIMatcherWindow matchers;
    UIWindow* windows[] = {&layers, &layer, &settings, &material, &matchers};
    const auto drawFrame = [&] {
        ImGui::NewFrame();
        float x = 0.0f;
        for (UIWindow* window : windows)
        {
            window->placement = WindowPlacement{x, 0.0f, 280.0f, 790.0f, true, false};
            window->Draw(frame);
            x += 280.0f;
        }
        ImGui::Render();
        shell.ui.PushUndoHistory(frame);
    };
    drawFrame();
    OpenHeaders(layer.name, {"\xef\x86\xb2 Geometry Builder"});
    OpenHeaders(settings.name,
                {"\xef\x9b\x84 Sky", "\xef\x80\xb0 Camera", "\xee\x94\xaf Terrain", "\xee\x85\xa3 Render"});
    OpenHeaders(matchers.name, {"Match Any Of", "Match All Of", "Match None Of"});
    drawFrame();
    for (auto _ : state)
        drawFrame();
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_EditorWindowsFrame)->Arg(11)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
// Heap growth of one minute of slider dragging at 60 frames a second on a scene of 200 layers, the
// settings window drawn and the undo history recorded every frame as the interface does. Arg 0: one
// drag held for the whole minute; arg 1: a new drag every second (60 finished edits, which the
// history's byte bound holds). Counted with the allocator's own statistics, in MB.
void BM_UndoMemoryOfAMinuteOfDragging(benchmark::State& state)
{
    const bool dragEverySecond = state.range(0) != 0;
    for (auto _ : state)
    {
        ImGuiContext* context = CreateImGuiContext();
        ImGuiIO& io = ImGui::GetIO();
        {
            WindowContext shell;
            FrameContext& frame = shell.frame;
            FillScene(frame.sceneDesc, 200);
            UISettingsWindow settings;
            const auto drawFrame = [&] {
                ImGui::NewFrame();
                settings.placement = WindowPlacement{0.0f, 0.0f, 600.0f, 790.0f, true, false};
                settings.Draw(frame);
                ImGui::Render();
                shell.ui.PushUndoHistory(frame);
            };
            drawFrame();
            OpenHeaders(settings.name, {"\xef\x9b\x84 Sky"});
            drawFrame();
            const ImGuiID slider = ImHashStr("Sun Azimuth", 0, ImHashStr(settings.name, 0, 0));
            const size_t before = mallinfo2().uordblks;
            for (int frameIndex = 0; frameIndex < 3600; ++frameIndex)
            {
                if (frameIndex == 0 || (dragEverySecond && frameIndex % 60 == 0))
                {
                    io.MouseDown[0] = true;
                    io.MousePos = ImVec2(100.0f, 795.0f);
                    drawFrame();
                    ImGui::SetActiveID(slider, ImGui::FindWindowByName(settings.name));
                    context->ActiveIdSource = ImGuiInputSource_Mouse;
                }
                io.MousePos.x = 60.0f + static_cast<float>(frameIndex % 300);
                drawFrame();
                if (dragEverySecond && frameIndex % 60 == 59)
                {
                    io.MouseDown[0] = false;
                    drawFrame();
                }
            }
            io.MouseDown[0] = false;
            drawFrame();
            drawFrame();
            const size_t after = mallinfo2().uordblks;
            state.counters["heap_growth_MB"] = (static_cast<double>(after) - static_cast<double>(before)) / 1e6;
            state.counters["states"] = static_cast<double>(frame.undoHistory.size());
            state.counters["history_estimate_MB"] = static_cast<double>(frame.undoHistoryBytes) / 1e6;
        }
        ImGui::DestroyContext(context);
    }
}
BENCHMARK(BM_UndoMemoryOfAMinuteOfDragging)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// What one copy of a scene holds on the heap beside the undo history's estimate of it.
void BM_SceneCopyBytes(benchmark::State& state)
{
    SceneDesc scene;
    FillScene(scene, static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        const size_t before = mallinfo2().uordblks;
        SceneDesc* copy = new SceneDesc(scene);
        const size_t after = mallinfo2().uordblks;
        state.counters["heap_KB"] = static_cast<double>(after - before) / 1e3;
        state.counters["estimate_KB"] = static_cast<double>(EstimateSceneBytes(*copy)) / 1e3;
        delete copy;
    }
}
BENCHMARK(BM_SceneCopyBytes)->Arg(0)->Arg(1)->Arg(11)->Arg(200)->Arg(1000)->Iterations(1);
} // namespace
BENCHMARK_MAIN();
