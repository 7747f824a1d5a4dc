#include "ui/windows/settings_window.h"

#include "core/numeric.h"
#include "render/camera.h"
#include "scene/tiler_state.h"
#include "ui/files/scene_file.h"
#include "ui/state/window_frame.h"
#include "ui/widgets/window_widgets.h"
#include "ui/windows/material_window.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kMinRenderSize = static_cast<int>(kMinLoadedResolution);
constexpr int kMaxRenderSize = static_cast<int>(kMaxLoadedResolution);

bool DrawSky(SceneDesc::SkyDesc& sky)
{
    bool changed = ColorEditFinite("Sky Color0", &sky.skyColor0);
    changed |= ColorEditFinite("Sky Color1", &sky.skyColor1);
    changed |= SliderBoundedFloat("Sky Intensity", &sky.skyIntensity, 0.0f, 1.0f);
    changed |= SliderBoundedFloat("Sky Horizon Blend", &sky.skyHorizonBlend, 0.0f, 5.0f);
    changed |= ColorEditFinite("Sun Color", &sky.sunColor);
    changed |= SliderBoundedFloat("Sun Intensity", &sky.sunIntensity, 0.0f, 5.0f);
    changed |= SliderBoundedFloat("Sun Radii", &sky.sunRadii, 0.0f, 180.0f);
    changed |= SliderBoundedFloat("Sun Altitude", &sky.sunAltitude, -90.0f, 90.0f);
    changed |= SliderBoundedFloat("Sun Azimuth", &sky.sunAzimuth, 0.0f, 360.0f);
    return changed;
}

bool DrawCamera(SceneDesc::RenderSettingsDesc& settings)
{
    bool changed = SliderBoundedFloat("Field Of View", &settings.fov, 0.5f, 90.0f);
    changed |= SliderBoundedFloat("Aperture", &settings.aperture, 0.0f, 100.0f);
    changed |= SliderBoundedFloat("Focal Distance", &settings.focalDistance, 0.01f, 50.0f);
    return changed;
}

bool DrawTerrain(SceneDesc::TerrainDesc& terrain)
{
    bool changed = SliderBoundedFloat("Extrusion", &terrain.extrusion, 0.0f, 100.0f);
    terrain.enabled = terrain.extrusion > 0.0f;
    changed |= ImGui::Checkbox("Include Base", &terrain.includeBase);
    changed |= DrawMaterialControls(terrain.material);
    return changed;
}

// Terrain asked for at a zoom its source does not serve would silently build none: say so.
void DrawTerrainZoomNote(const WindowFrame& frame)
{
    const SceneDesc& scene = frame.sceneDesc;
    if (!scene.terrain.enabled)
        return;
    for (const DataSource& source : frame.Tiler().dataSources)
    {
        if (source.type != EDataSourceType::Terrain)
            continue;
        if (scene.selection.zoom >= 0 && static_cast<uint64_t>(scene.selection.zoom) > source.maxZoom)
            ImGui::TextWrapped("No terrain at zoom %d: its source serves zoom %d at most. Lower the zoom to see it.",
                               scene.selection.zoom, static_cast<int>(source.maxZoom));
        return;
    }
}

// Truncated towards zero as the field shows it; a size that is not finite counts as the smallest.
int RenderSizeField(float size)
{
    if (!std::isfinite(size))
        return kMinRenderSize;
    return static_cast<int>(std::clamp(size, static_cast<float>(kMinRenderSize), static_cast<float>(kMaxRenderSize)));
}

// True when either size field was edited this frame.
bool DrawRender(SceneDesc::RenderSettingsDesc& settings)
{
    int samples = settings.sampleCount;
    if (ImGui::SliderInt("Samples", &samples, kMinLoadedSamples, kMaxLoadedSamples, "%d", ImGuiSliderFlags_AlwaysClamp))
        settings.sampleCount = std::clamp(samples, kMinLoadedSamples, kMaxLoadedSamples);
    int width = RenderSizeField(settings.resolution.x);
    int height = RenderSizeField(settings.resolution.y);
    bool sizeEdited = ImGui::InputInt("Render Width", &width, 0, 100);
    sizeEdited |= ImGui::InputInt("Render Height", &height, 0, 100);
    settings.resolution.x = static_cast<float>(std::clamp(width, kMinRenderSize, kMaxRenderSize));
    settings.resolution.y = static_cast<float>(std::clamp(height, kMinRenderSize, kMaxRenderSize));
    return sizeEdited;
}
} // namespace

UISettingsWindow::UISettingsWindow() : UIWindow("settings") {}

void UISettingsWindow::Draw(WindowFrame& frame)
{
    SceneDesc& scene = frame.sceneDesc;
    const SceneDesc::SkyDesc skyBefore = scene.sky;
    const SceneDesc::TerrainDesc terrainBefore = scene.terrain;
    const SceneDesc::RenderSettingsDesc settingsBefore = scene.renderSettings;
    bool skyChanged = false;
    bool cameraChanged = false;
    bool terrainChanged = false;

    PushEditorWindowStyle();
    if (Begin())
    {
        ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.6f);
        if (ImGui::CollapsingHeader("\xef\x9b\x84 Sky"))
            skyChanged = DrawSky(scene.sky);
        if (ImGui::CollapsingHeader("\xef\x80\xb0 Camera"))
        {
            cameraChanged = DrawCamera(scene.renderSettings);
            if (Camera* camera = frame.ViewCamera())
            {
                camera->fov = scene.renderSettings.fov * kDegreesToRadiansFloat;
                camera->aperture = scene.renderSettings.aperture / 1000.0f;
                camera->focalDist = scene.renderSettings.focalDistance;
            }
        }
        if (ImGui::CollapsingHeader("\xee\x94\xaf Terrain"))
        {
            terrainChanged = DrawTerrain(scene.terrain);
            DrawTerrainZoomNote(frame);
        }
        if (ImGui::CollapsingHeader("\xee\x85\xa3 Render") && DrawRender(scene.renderSettings))
            frame.refitRenderRequested = true;
        ImGui::PopItemWidth();
    }
    End();
    PopEditorWindowStyle();

    frame.resetRenderRequested = skyChanged || cameraChanged;
    if (terrainChanged)
        frame.rescheduleRequested = true;
    if (scene.sky != skyBefore || scene.terrain != terrainBefore || scene.renderSettings != settingsBefore)
        frame.RefreshUnsavedChanges();
}
