#include "ui/windows/viewport_window.h"

#include "render/camera.h"
#include "ui/state/window_frame.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/progress_bar.h"
#include "ui/widgets/view_cube.h"
#include "ui/widgets/viewport_rect.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace
{
constexpr float kPanPerPixel = 0.01f;
constexpr float kZoomPerWheelStep = 0.3f;
constexpr float kViewCubeSize = 60.0f;
constexpr float kViewCubeRightInset = 66.0f;
constexpr float kViewCubeTopInset = 6.0f;
} // namespace

bool UIViewportWindow::HandleCameraInput(Camera& camera, bool wheelZooms)
{
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantCaptureMouse)
        return false;
    const bool left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool right = ImGui::IsMouseDown(ImGuiMouseButton_Right);
    const float wheel = wheelZooms ? io.MouseWheel : 0.0f;
    if (!left && !right && wheel == 0.0f)
        return false;

    const ImVec2 leftDelta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
    const ImVec2 rightDelta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Right, 0.0f);
    if (left)
    {
        camera.Pan(leftDelta.x * kPanPerPixel, leftDelta.y * kPanPerPixel);
        ImGui::ResetMouseDragDelta(ImGuiMouseButton_Left);
    }
    else if (right)
    {
        camera.Rotate(rightDelta.x, rightDelta.y);
        ImGui::ResetMouseDragDelta(ImGuiMouseButton_Right);
    }
    if (wheel != 0.0f)
    {
        camera.Zoom(wheel * kZoomPerWheelStep);
        ImGui::ResetMouseDragDelta(ImGuiMouseButton_Middle);
    }
    const bool moved = std::fabs(leftDelta.x) >= 1.0f || std::fabs(leftDelta.y) >= 1.0f ||
                       std::fabs(rightDelta.x) >= 1.0f || std::fabs(rightDelta.y) >= 1.0f;
    return moved || wheel != 0.0f;
}

void UIViewportWindow::Draw(WindowFrame& frame)
{
    if (!Begin(ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar))
        return;
    Camera* camera = frame.ViewCamera();
    bool changed = false;
    const bool hovered = ImGui::IsWindowHovered();
    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseDown(ImGuiMouseButton_Right);
    if (hovered && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)))
        dragging = true;
    dragging = dragging && held;
    if (camera && (hovered || dragging))
        changed = HandleCameraInput(*camera, hovered);
    if (camera)
        camera->changed = changed ? 1 : 0;

    const ImVec2 position = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const unsigned int texture = frame.FitViewport(
        ComputeViewportRect(std::trunc(size.x), std::trunc(size.y), frame.sceneDesc.renderSettings.resolution));
    const ImVec2 available = ImGui::GetContentRegionAvail();
    if (texture != 0)
        ImGui::Image(TextureId(texture), available, ImVec2(0, 1), ImVec2(1, 0));
    End();

    bool cubeChanged = false;
    if (camera)
    {
        // Drawn over the image, in the viewport's own draw list's foreground.
        ImGui::SetNextWindowPos(ImVec2(position.x + size.x - kViewCubeRightInset, position.y + kViewCubeTopInset));
        ImGui::SetNextWindowSize(ImVec2(kViewCubeSize, kViewCubeSize));
        ImGui::Begin("viewport_cube", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoNav);
        glm::mat4 view = camera->GetViewMatrix();
        if (DrawViewCube(view, position.x + size.x - kViewCubeRightInset, position.y + kViewCubeTopInset,
                         kViewCubeSize))
        {
            camera->SetViewMatrix(view);
            camera->changed = 1;
            cubeChanged = true;
        }
        ImGui::End();
    }

    // Paused, the bar stays: it shows how far the render got.
    if (changed || cubeChanged)
        return;
    if (const std::optional<float> progress = frame.RenderProgress())
    {
        const float alpha = UpdateProgressFade(progressDoneTime, *progress, ImGui::GetTime());
        DrawProgressBar("viewport_progress_bar", placement, *progress, alpha, false);
    }
}

void UIViewportActionWindow::Draw(WindowFrame& frame)
{
    if (!Begin(ImGuiWindowFlags_NoScrollbar))
        return;
    const float width = ImGui::GetContentRegionAvail().x;
    if (frame.renderingEnabled)
    {
        if (IconButton("pause", frame, EIcon::Pause))
            frame.renderingEnabled = false;
    }
    else if (IconButton("play", frame, EIcon::Play))
    {
        frame.renderingEnabled = true;
    }
    ImGui::SameLine(width - 32.0f);
    if (IconButton("export", frame, EIcon::Camera))
        frame.exportPngRequested = true;
    End();
}
