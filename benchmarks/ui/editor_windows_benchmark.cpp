// The main-thread cost of the five editor windows in one frame, with every header open and a
// selected layer that has a few conditions, for scenes of 11, 100 and 1000 layers. The layers
// window's list and the frame's undo comparison are the parts that grow with the layers.
#include "ui/frame_context.h"
#include "ui/layer_window.h"
#include "ui/layers_window.h"
#include "ui/material_window.h"
#include "ui/matcher_window.h"
#include "ui/settings_window.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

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

void BM_EditorWindowsFrame(benchmark::State& state)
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

    FrameContext frame;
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
        frame.ui.PushUndoHistory(frame);
    };
    drawFrame();
    OpenHeaders(layer.name, {"\xef\x86\xb2 Geometry Builder"});
    OpenHeaders(settings.name, {"\xef\x9b\x84 Sky", "\xef\x80\xb0 Camera", "\xee\x94\xaf Terrain", "\xee\x85\xa3 Render"});
    OpenHeaders(matchers.name, {"Match Any Of", "Match All Of", "Match None Of"});
    drawFrame();
    for (auto _ : state)
        drawFrame();
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_EditorWindowsFrame)->Arg(11)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
} // namespace
BENCHMARK_MAIN();
