#pragma once

#include "ui/tile_range.h"
#include "ui/ui_window.h"

// The 2D base map with the selected area over it: a translucent rectangle with four draggable
// corner handles and the outlines of the tiles the selection covers. Whenever the selection's tile
// grid changes it raises FrameContext::rescheduleRequested. A thin bar under it shows the running
// tiling request.
class UIMapWindow : public UIWindow
{
public:
    UIMapWindow() : UIWindow("map") {}
    void Draw(FrameContext& frame) override;

    static TileRange ComputeTileRange(const SceneDesc::MapSelectionDesc& selection);
    // Flies the map so that the whole tile grid fits the window with 16 units to spare on each
    // side of its shorter axis.
    static void FocusSelection(FrameContext& frame, const TileRange& range, float windowWidth, float windowHeight);

    // The size last given to MapView::Resize.
    int contentWidth = 0;
    int contentHeight = 0;
    // Bottom-left, bottom-right, top-left, top-right.
    bool cornerDrag[4] = {false, false, false, false};
    int progressDoneFrame = 0;
    // The first draw of the run focuses the map on the selection.
    bool firstDraw = true;
};

// The select-area button and the "Zoom" slider of the selection.
class UIMapActionWindow : public UIWindow
{
public:
    UIMapActionWindow() : UIWindow("map_actions") {}
    void Draw(FrameContext& frame) override;
};
