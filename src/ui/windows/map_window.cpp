/*
 * Draws the base map with the selection over it and turns corner drags into new longitude/latitude
 * bounds. Each frame UIMapWindow::Draw measures the content area, serves a pending fit request,
 * places the corners on screen, draws the overlay, handles the drag and then draws the map
 * texture. MapArea converts between screen and map for all of these steps. The resulting tile
 * range is compared with the frame's current one, and a difference requests re-tiling once no
 * corner is held. UIMapActionWindow only changes the zoom or raises the fit request that the map
 * window serves.
 */
#include "ui/windows/map_window.h"

#include "map/scene/map_view.h"
#include "tile/mercator.h"
#include "ui/state/window_frame.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/progress_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

// The content area of the map window and the map view's size, for converting between the two.
struct MapArea
{
    // Origin and size are in ImGui screen units, mapWidth and mapHeight in the map view's own.
    // They can differ while MeasureArea holds back a resize, which is why both conversions scale.
    ImVec2 origin;
    ImVec2 size;
    float mapWidth = 0.0f;
    float mapHeight = 0.0f;

    // Scales map units to the area and adds its origin: with a map 800 wide and an area 400 wide,
    // x = 200 lands at origin.x + 100. On false, screen is left untouched.
    bool ToScreen(const MapView& map, double longitude, double latitude, ImVec2& screen) const
    {
        double x = 0.0;
        double y = 0.0;
        map.LngLatToScreen(longitude, latitude, x, y, false);
        if (!std::isfinite(x) || !std::isfinite(y) || mapWidth <= 0.0f || mapHeight <= 0.0f)
            return false;
        screen = ImVec2(origin.x + static_cast<float>(x / mapWidth * size.x),
                        origin.y + static_cast<float>(y / mapHeight * size.y));
        return true;
    }

    // The inverse of ToScreen, so here the area's size is the divisor that must be positive. On
    // false, lonLat keeps its value, which lets callers hold on to the old corner.
    bool ToLngLat(const MapView& map, const ImVec2& screen, glm::vec2& lonLat) const
    {
        if (size.x <= 0.0f || size.y <= 0.0f || !std::isfinite(screen.x) || !std::isfinite(screen.y))
            return false;
        const double x = (screen.x - origin.x) / size.x * mapWidth;
        const double y = (screen.y - origin.y) / size.y * mapHeight;
        double longitude = 0.0;
        double latitude = 0.0;
        if (!map.ScreenToLngLat(x, y, longitude, latitude) || !std::isfinite(longitude) || !std::isfinite(latitude))
            return false;
        lonLat = glm::vec2(static_cast<float>(longitude), static_cast<float>(latitude));
        return true;
    }
};

// The selection's corners on screen, as ECorner orders them; shown is false while either corner
// lies off the projection.
struct SelectionCorners
{
    // Meaningful only while shown is true; PlaceCorners returns before filling it otherwise.
    ImVec2 at[4];
    bool shown = false;
};

namespace
{
constexpr ImU32 kSelectionColour = IM_COL32(255, 255, 255, 34);
constexpr ImU32 kTileOutlineColour = IM_COL32(56, 108, 255, 153);
constexpr ImU32 kHandleColour = IM_COL32(56, 108, 255, 255);
constexpr float kTileOutlineThickness = 3.0f;
constexpr float kHandleSize = 12.0f;
constexpr float kHandleRounding = 4.0f;
// Measured from the handle's centre on each axis. The drawn handle reaches only 6 units out, so a
// near miss still grabs it.
constexpr float kGrabDistance = 15.0f;
// Twice the grab distance, so at the smallest size a drag allows, the grab areas of neighbouring
// corners do not overlap.
constexpr float kMinSelectionSize = 30.0f;
constexpr float kFitFraction = 0.75f;
constexpr float kFocusMargin = 32.0f;
constexpr double kTilePixels = 256.0;

// These values index SelectionCorners::at as well as cornerDrag, cornerX and cornerY, so a new
// order would have to be applied to all of them.
enum ECorner
{
    BottomLeft = 0,
    BottomRight = 1,
    TopLeft = 2,
    TopRight = 3,
};

// A tile's corners in longitude/latitude: north-west, then south-east.
void TileLonLat(int32_t x, int32_t y, int32_t zoom, glm::dvec2& northWest, glm::dvec2& southEast)
{
    MercatorBounds bounds;
    MercatorTileBounds(x, y, zoom, kTilePixels, bounds);
    // The minimum y of the bounds is taken as the north edge, the maximum y as the south edge.
    const auto [west, north] = MercatorMetersToLonLat(bounds.minX, bounds.minY);
    const auto [east, south] = MercatorMetersToLonLat(bounds.maxX, bounds.maxY);
    northWest = glm::dvec2(west, north);
    southEast = glm::dvec2(east, south);
}

// The tiles drawn as outlines; a larger grid is refused by the loader anyway and would only slow
// the frame.
constexpr int64_t kMaxOutlinedTiles = 4096;

// The selection's rectangle and its corners, where the map shows them.
SelectionCorners PlaceCorners(const MapArea& area, const MapView& map, const SceneDesc::MapSelectionDesc& selection)
{
    SelectionCorners corners;
    ImVec2 first;
    ImVec2 second;
    corners.shown = area.ToScreen(map, selection.min.x, selection.min.y, first) &&
                    area.ToScreen(map, selection.max.x, selection.max.y, second);
    if (!corners.shown)
        return corners;
    // Sorted on screen, so it does not matter which of min and max holds the northern latitude.
    // Points (300, 100) and (100, 200) give top-left (100, 100) and bottom-right (300, 200).
    const ImVec2 topLeft(std::min(first.x, second.x), std::min(first.y, second.y));
    const ImVec2 bottomRight(std::max(first.x, second.x), std::max(first.y, second.y));
    corners.at[BottomLeft] = ImVec2(topLeft.x, bottomRight.y);
    corners.at[BottomRight] = bottomRight;
    corners.at[TopLeft] = topLeft;
    corners.at[TopRight] = ImVec2(bottomRight.x, topLeft.y);
    return corners;
}

// The select-area button's request: the selection becomes the middle of the map's view.
void FitSelectionToArea(const MapArea& area, const MapView& map, SceneDesc::MapSelectionDesc& selection)
{
    // Half of the remaining quarter on each side: an area 800 wide gets margins of 100 and a
    // selection 600 wide.
    const float marginX = area.size.x * (1.0f - kFitFraction) / 2.0f;
    const float marginY = area.size.y * (1.0f - kFitFraction) / 2.0f;
    glm::vec2 topLeft;
    glm::vec2 bottomRight;
    // Both corners must convert before anything is written; otherwise the selection keeps its
    // bounds and its zoom.
    if (area.ToLngLat(map, ImVec2(area.origin.x + marginX, area.origin.y + marginY), topLeft) &&
        area.ToLngLat(map, ImVec2(area.origin.x + area.size.x - marginX, area.origin.y + area.size.y - marginY),
                      bottomRight))
    {
        selection.min = topLeft;
        selection.max = bottomRight;
        selection.zoom = std::clamp(map.GetZoom(), 0, 16);
    }
}

// The outlines of the tiles of the grid, where the map shows them.
void DrawTileOutlines(ImDrawList* draw, const MapArea& area, const MapView& map, const TileRange& shown)
{
    if (shown.TileCount() <= 0 || shown.TileCount() > kMaxOutlinedTiles)
        return;
    for (int32_t column = 0; column < shown.tilesX; ++column)
    {
        for (int32_t row = 0; row < shown.tilesY; ++row)
        {
            glm::dvec2 northWest;
            glm::dvec2 southEast;
            TileLonLat(shown.tileX + column, shown.tileY + row, shown.zoom, northWest, southEast);
            ImVec2 a;
            ImVec2 b;
            // A tile with a corner off the projection is left out by itself; the others are still
            // drawn.
            if (area.ToScreen(map, northWest.x, northWest.y, a) && area.ToScreen(map, southEast.x, southEast.y, b))
                draw->AddRect(a, b, kTileOutlineColour, 0.0f, 0, kTileOutlineThickness);
        }
    }
}

// The dragged corner's new place, kept kMinSelectionSize from the opposite corner: the selection's
// top-left and bottom-right on screen.
void MoveCorner(const bool drag[4], const ImVec2& mouse, ImVec2& topLeft, ImVec2& bottomRight)
{
    // Expects one flag to be set, since the last branch takes whatever is left as the bottom-right
    // corner. Only the dragged corner's two edges move: with bottomRight.x at 200, a mouse at 190
    // puts topLeft.x at 170, while a mouse at 50 puts it at 50.
    if (drag[TopLeft])
    {
        topLeft.x = std::min(mouse.x, bottomRight.x - kMinSelectionSize);
        topLeft.y = std::min(mouse.y, bottomRight.y - kMinSelectionSize);
    }
    else if (drag[TopRight])
    {
        bottomRight.x = std::max(mouse.x, topLeft.x + kMinSelectionSize);
        topLeft.y = std::min(mouse.y, bottomRight.y - kMinSelectionSize);
    }
    else if (drag[BottomLeft])
    {
        topLeft.x = std::min(mouse.x, bottomRight.x - kMinSelectionSize);
        bottomRight.y = std::max(mouse.y, topLeft.y + kMinSelectionSize);
    }
    else
    {
        bottomRight.x = std::max(mouse.x, topLeft.x + kMinSelectionSize);
        bottomRight.y = std::max(mouse.y, topLeft.y + kMinSelectionSize);
    }
}
} // namespace

TileRange UIMapWindow::ComputeTileRange(const SceneDesc::MapSelectionDesc& selection)
{
    // The leading :: picks the free function; without it the name would resolve to this member,
    // which would call itself without end.
    return ::ComputeTileRange(selection);
}

void UIMapWindow::FocusSelection(WindowFrame& frame, const TileRange& range, float windowWidth, float windowHeight)
{
    if (range.tilesX <= 0 || range.tilesY <= 0)
        return;
    glm::dvec2 northWest;
    glm::dvec2 unused;
    TileLonLat(range.tileX, range.tileY, range.zoom, northWest, unused);
    glm::dvec2 southEast;
    // The last tile of the grid is at the start plus the count minus one; its south-east corner
    // closes the rectangle.
    TileLonLat(range.tileX + range.tilesX - 1, range.tileY + range.tilesY - 1, range.zoom, unused, southEast);
    const double centreLongitude = (northWest.x + southEast.x) / 2.0;
    const double centreLatitude = (northWest.y + southEast.y) / 2.0;
    // How many tiles of 256 units fit along the shorter axis: a window of 1000 by 800 has room for
    // (800 - 32) / 256 = 3.
    const double room = (std::min(windowWidth, windowHeight) - kFocusMargin) / kTilePixels;
    // Written as a negation so that NaN returns too. Zero or less would break the division and the
    // logarithm below.
    if (!(room > 0.0))
        return;
    // Tiles of the longer grid side per tile of room. A grid of 6 by 4 with room for 3 gives 2,
    // and log2(2) = 1 flies one zoom level below the tiles' own.
    const double fit = std::max(range.tilesX, range.tilesY) / room;
    frame.Map().FlyTo(centreLongitude, centreLatitude, static_cast<float>(range.zoom - std::log2(fit)));
}

int UIMapWindow::CornerAt(float x, float y) const
{
    // Hidden handles leave the positions of an earlier draw in cornerX and cornerY, which must not
    // be grabbed.
    if (!handlesShown)
        return -1;
    for (int i = 0; i < 4; ++i)
    {
        // A square test rather than a round one. Where grab areas overlap, the lowest index wins.
        if (std::fabs(cornerX[i] - x) < kGrabDistance && std::fabs(cornerY[i] - y) < kGrabDistance)
            return i;
    }
    return -1;
}

void UIMapActionWindow::Draw(WindowFrame& frame)
{
    if (!Begin(ImGuiWindowFlags_NoScrollbar))
        return;
    // Only raises the request: the area and the map needed to serve it are at hand in
    // UIMapWindow::Draw.
    if (IconButton("select_area", frame, EIcon::SelectArea))
        frame.fitSelectionRequested = true;
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1.0f);
    int zoom = frame.sceneDesc.selection.zoom;
    if (ImGui::SliderInt("Zoom", &zoom, 0, 16, "%d"))
    {
        // ImGui's slider accepts typed values outside its range, so the result is clamped before
        // it is stored.
        frame.sceneDesc.selection.zoom = std::clamp(zoom, 0, 16);
        frame.hasUnsavedChanges = true;
    }
    End();
}

void UIMapWindow::DrawProgress(const WindowFrame& frame)
{
    // progressDoneTime starts at 0 rather than negative, so the first draw passes this test even
    // without loader progress.
    if (frame.LoaderProgress() <= 0.0f && progressDoneTime < 0.0)
        return;
    const float alpha = UpdateProgressFade(progressDoneTime, frame.TilingProgress(), ImGui::GetTime());
    DrawProgressBar("map_progress_bar", placement, frame.TilingProgress(), alpha, frame.RequestFailed());
}

MapArea UIMapWindow::MeasureArea(MapView& map)
{
    Begin();
    MapArea area;
    // Taken before the window has any content. An item added ahead of DrawMap's image would shift
    // the image away from this origin, which the overlay and both conversions rely on.
    area.origin = ImGui::GetCursorScreenPos();
    area.size = ImGui::GetContentRegionAvail();
    End();
    const int availableWidth = static_cast<int>(area.size.x);
    const int availableHeight = static_cast<int>(area.size.y);
    // Waiting for the mouse buttons spares the map a resize on every frame while a window edge is
    // pulled. Comparing with the last size given avoids repeating the same resize.
    if (!ImGui::IsAnyMouseDown() && availableWidth > 0 && availableHeight > 0 &&
        (availableWidth != contentWidth || availableHeight != contentHeight))
    {
        contentWidth = availableWidth;
        contentHeight = availableHeight;
        map.Resize(availableWidth, availableHeight, 1.0f);
    }
    area.mapWidth = static_cast<float>(map.GetWidth());
    area.mapHeight = static_cast<float>(map.GetHeight());
    return area;
}

bool UIMapWindow::DrawOverlay(const WindowFrame& frame, const MapArea& area, const MapView& map,
                              const SelectionCorners& corners)
{
    ImGui::SetNextWindowPos(area.origin);
    ImGui::SetNextWindowSize(area.size);
    // NoMove keeps a corner drag from moving the overlay itself, and NoSavedSettings suits a
    // window that is placed anew each frame.
    ImGui::Begin("map_overlay", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings);
    // Asks about the current window, so it must stand between Begin and End. The overlay lies over
    // the map's content and is the one that gets the hover.
    const bool hovered = ImGui::IsWindowHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (corners.shown)
    {
        draw->AddRectFilled(corners.at[TopLeft], corners.at[BottomRight], kSelectionColour);
        for (int i = 0; i < 4; ++i)
        {
            cornerX[i] = corners.at[i].x;
            cornerY[i] = corners.at[i].y;
        }
    }
    // Set on hidden frames too, so that CornerAt stops matching old positions.
    handlesShown = corners.shown;
    // This is the range stored by an earlier frame, as Draw updates it at its end; during a drag
    // the outlines therefore stay on the old grid.
    DrawTileOutlines(draw, area, map, frame.currentTileRange);
    // Painted last because a draw list paints in order, which puts the handles on top of fill and
    // outlines.
    if (corners.shown)
    {
        for (const ImVec2& corner : corners.at)
        {
            draw->AddRectFilled(ImVec2(corner.x - kHandleSize / 2.0f, corner.y - kHandleSize / 2.0f),
                                ImVec2(corner.x + kHandleSize / 2.0f, corner.y + kHandleSize / 2.0f), kHandleColour,
                                kHandleRounding);
        }
    }
    ImGui::End();
    return hovered;
}

bool UIMapWindow::DragCorners(WindowFrame& frame, const MapArea& area, const MapView& map,
                              const SelectionCorners& corners, bool hovered, const ImVec2& windowPos,
                              const ImVec2& windowSize)
{
    SceneDesc::MapSelectionDesc& selection = frame.sceneDesc.selection;
    ImVec2 mouse = ImGui::GetIO().MousePos;
    // Keeps a drag inside the window even when the mouse leaves it.
    mouse.x = std::clamp(mouse.x, windowPos.x, windowPos.x + windowSize.x);
    mouse.y = std::clamp(mouse.y, windowPos.y, windowPos.y + windowSize.y);
    bool dragging = false;
    // The state before this frame's input; together with stillDragging it tells the frames of
    // grab, hold and release apart.
    const bool anyCorner = cornerDrag[0] || cornerDrag[1] || cornerDrag[2] || cornerDrag[3];
    if (anyCorner)
    {
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
            std::fill(std::begin(cornerDrag), std::end(cornerDrag), false);
        // The frame the drag ends counts as dragging too: re-tiling waits for the next one.
        dragging = true;
    }
    else if (corners.shown && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hovered)
    {
        // Where the button went down: a quick flick has left the corner by the time of the frame.
        const ImVec2 press = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
        const int grabbed = CornerAt(press.x, press.y);
        if (grabbed >= 0)
            cornerDrag[grabbed] = true;
        // The grab's own frame keeps the map from the mouse too.
        dragging = grabbed >= 0;
    }
    const bool stillDragging = cornerDrag[0] || cornerDrag[1] || cornerDrag[2] || cornerDrag[3];
    // The corner moves only while held: on the grab's frame anyCorner is still false, on the
    // release's frame stillDragging is. If the corners are not shown, the grab stays but the
    // selection waits.
    if (!anyCorner || !stillDragging || !corners.shown)
        return dragging;
    ImVec2 topLeft = corners.at[TopLeft];
    ImVec2 bottomRight = corners.at[BottomRight];
    MoveCorner(cornerDrag, mouse, topLeft, bottomRight);
    const glm::vec2 before[2] = {selection.min, selection.max};
    glm::vec2 lonLat;
    // Each corner converts on its own, and a failed one keeps its old value. Afterwards min holds
    // the screen's top-left and max its bottom-right.
    if (area.ToLngLat(map, topLeft, lonLat))
        selection.min = lonLat;
    if (area.ToLngLat(map, bottomRight, lonLat))
        selection.max = lonLat;
    if (selection.min != before[0] || selection.max != before[1])
        frame.hasUnsavedChanges = true;
    return dragging;
}

void UIMapWindow::DrawMap(MapView& map, const MapArea& area)
{
    // The wheel zooms the map, not the window.
    Begin(ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
    map.SetCursorPosition(ImGui::GetIO().MousePos.x - area.origin.x, ImGui::GetIO().MousePos.y - area.origin.y);
    const unsigned texture = map.GetTexture();
    // Texture 0 means there is nothing to show. The v coordinates run from 1 to 0 because OpenGL
    // textures start at the bottom row.
    if (texture != 0)
        ImGui::Image(TextureId(texture), area.size, ImVec2(0, 1), ImVec2(1, 0));
    End();
}

void UIMapWindow::Draw(WindowFrame& frame)
{
    MapView& map = frame.Map();
    SceneDesc::MapSelectionDesc& selection = frame.sceneDesc.selection;

    // Where the window is this frame.
    if (!Begin())
        return;
    // Both refer to the current window and so are read before End; they later bound the drag and
    // size the first focus.
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const ImVec2 windowSize = ImGui::GetWindowSize();
    End();

    DrawProgress(frame);
    const MapArea area = MeasureArea(map);
    // Served before PlaceCorners, so the new selection shows in this same frame. The request is
    // cleared even if the fit failed, so one click makes one attempt.
    if (frame.fitSelectionRequested)
    {
        FitSelectionToArea(area, map, selection);
        frame.fitSelectionRequested = false;
    }
    const SelectionCorners corners = PlaceCorners(area, map, selection);
    // Comes before DragCorners, whose CornerAt call needs the handle positions recorded here. A
    // moved corner is therefore drawn at its new place on the next frame.
    const bool hovered = DrawOverlay(frame, area, map, corners);
    const bool dragging = DragCorners(frame, area, map, corners, hovered, windowPos, windowSize);
    DrawMap(map, area);

    // Mouse input goes to the map only while no corner is dragged; re-tiling waits for the drag
    // to end.
    frame.mapHovered = hovered && !dragging;
    // Computed after the drag step so that it includes this frame's corner change.
    const TileRange range = ComputeTileRange(selection);
    if (!dragging && range != frame.currentTileRange)
    {
        frame.rescheduleRequested = true;
        frame.currentTileRange = range;
        frame.scheduledTileRange = range;
    }

    // The first draw shows the selection.
    if (firstDraw)
    {
        FocusSelection(frame, range, windowSize.x, windowSize.y);
        firstDraw = false;
    }
}
