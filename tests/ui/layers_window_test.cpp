/*
 * Draws the layers and layer windows in simulated ImGui frames, clicks the button that adds a
 * layer, and checks what changed in the FrameContext both windows share.
 */
#include "ui/layer_window.h"
#include "ui/layers_window.h"
#include "ui/icons.h"

#include "imgui_frame.h"

#include <gtest/gtest.h>

namespace
{
class LayersWindowTest : public ::testing::Test
{
protected:
    ImGuiID Button(int icon) const { return ImGuiFrames::IconButtonId("layers", {}, frame, icon); }
    void Frame() { frames.Frame(frame, windows); }
    void Click(ImGuiID id) { frames.Click(frame, windows, id); }

    ImGuiFrames frames;
    FrameContext frame;
    UILayersWindow layers;
    UILayerWindow layer;
    std::vector<UIWindow*> windows{&layers, &layer};
};
} // namespace

TEST_F(LayersWindowTest, AddAppendsADefaultLayerWithoutSelectingIt)
{
    // A frame is drawn before the baseline is taken. Clearing the flag and counting the history
    // afterwards means that the later reschedule and the one extra undo entry come from the click
    // alone.
    Frame();
    frame.rescheduleRequested = false;
    const size_t recorded = frame.undoHistory.size();
    Click(Button(static_cast<int>(EIcon::Plus)));
    ASSERT_EQ(frame.sceneDesc.layers.size(), 1u);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "layer");
    EXPECT_EQ(frame.selectedLayer, -1);
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_EQ(frame.undoHistory.size(), recorded + 1);
}
