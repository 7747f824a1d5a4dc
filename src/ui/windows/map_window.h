#pragma once

#include "ui/state/tile_range.h"
#include "ui/widgets/ui_window.h"

class MapView;
struct ImVec2;
struct MapArea;
struct SelectionCorners;

// The 2D base map with the selected area over it: a translucent rectangle with four draggable
// corner handles and the outlines of the tiles the selection covers. Whenever the selection's tile
// grid changes it raises WindowFrame::rescheduleRequested. A thin bar under it shows the running
// tiling request.
class UIMapWindow : public UIWindow
{
public:
    UIMapWindow() : UIWindow("map") {}
    void Draw(WindowFrame& frame) override;

    static TileRange ComputeTileRange(const SceneDesc::MapSelectionDesc& selection);
    // Flies the map so that the whole tile grid fits the window with 16 units to spare on each
    // side of its shorter axis.
    static void FocusSelection(WindowFrame& frame, const TileRange& range, float windowWidth, float windowHeight);

    // The size last given to MapView::Resize.
    int contentWidth = 0;
    int contentHeight = 0;
    // Bottom-left, bottom-right, top-left, top-right.
    bool cornerDrag[4] = {false, false, false, false};
    // When the tiling progress reached 1 (Dear ImGui's time; none has run at the start); negative
    // while below.
    double progressDoneTime = 0.0;
    // The first draw of the run focuses the map on the selection.
    bool firstDraw = true;

    // The corner handle within grab distance of the point (screen units), as the last draw
    // placed them: 0 to 3 as in cornerDrag, -1 for none.
    int CornerAt(float x, float y) const;
    // The handles' screen positions of the last draw, when it showed them.
    float cornerX[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float cornerY[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool handlesShown = false;

private:
    // Draw's steps, in its order. The tiling progress under the map.
    void DrawProgress(const WindowFrame& frame);
    // The content area; the map view follows its size once no button is held.
    MapArea MeasureArea(MapView& map);
    // The overlay with the selection, the tiles and the handles, which it records for CornerAt.
    // Whether the mouse is over it.
    bool DrawOverlay(const WindowFrame& frame, const MapArea& area, const MapView& map,
                     const SelectionCorners& corners);
    // A corner grabbed, dragged or let go; the selection follows the dragged one. Whether a drag
    // holds the mouse this frame.
    bool DragCorners(WindowFrame& frame, const MapArea& area, const MapView& map, const SelectionCorners& corners,
                     bool hovered, const ImVec2& windowPos, const ImVec2& windowSize);
    // The map itself, which gets the cursor's place in its own units.
    void DrawMap(MapView& map, const MapArea& area);
};

// The select-area button and the "Zoom" slider of the selection.
class UIMapActionWindow : public UIWindow
{
public:
    UIMapActionWindow() : UIWindow("map_actions") {}
    void Draw(WindowFrame& frame) override;
};
