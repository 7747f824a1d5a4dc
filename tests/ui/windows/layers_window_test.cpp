/*
 * Drives the layer list window and the layer window together through headless ImGui frames that
 * share one FrameContext. A test seeds the scene with UseLayers, then clicks, picks or types into
 * an item found by its id, and checks the scene, the selection, the re-tile flag and the undo
 * history. The windows report an edit through that flag and history, so a test that writes to the
 * scene directly first draws a frame and clears the flag; otherwise its own setup would count as
 * an edit.
 */
#include "ui/look/icons.h"
#include "ui/windows/layer_window.h"
#include "ui/windows/layers_window.h"

#include "imgui_frame.h"
#include "window_test_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The leading glyph bytes belong to the names by which the window and the header are looked up, so
// these strings must match the drawn ones byte for byte.
const char* const kLayerWindow = "\xef\x97\xbd layer";
const char* const kBuilderHeader = "\xef\x86\xb2 Geometry Builder";

// Holds both windows over one context, so an edit in the layer window can be checked in the list
// and the reverse. The helpers below fix the window names and pass the context and window list on
// to ImGuiFrames.
class LayerWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override { AddTestSources(frame.tilerState); }

    // Replaces the whole list with default layers that differ only in name. The frame drawn here
    // takes in the new scene, and the flag is cleared after it, so a later request comes from the
    // step under test. An index of -1 selects nothing.
    void UseLayers(const std::vector<std::string>& names, int selected)
    {
        frame.sceneDesc.layers.clear();
        for (const std::string& name : names)
        {
            frame.sceneDesc.layers.emplace_back();
            frame.sceneDesc.layers.back().name = name;
        }
        frame.selectedLayer = selected;
        Frame();
        frame.rescheduleRequested = false;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
            names.push_back(layer.name);
        return names;
    }
    // Needs a selection inside the list: -1 would turn into a huge index. The layer is looked up
    // again at each call, so tests stay correct after an undo replaces the scene.
    SceneDesc::LayerDesc& Selected() { return frame.sceneDesc.layers[static_cast<size_t>(frame.selectedLayer)]; }

    ImGuiID Button(EIcon icon) const { return ImGuiFrames::IconButtonId("layers", {}, frame, static_cast<int>(icon)); }
    ImGuiID LayerItem(std::initializer_list<ImGuiFrames::IdPart> parts) const
    {
        return ImGuiFrames::ItemId(kLayerWindow, parts);
    }
    std::string Frame() { return frames.Frame(context, windows); }
    std::string Click(ImGuiID id) { return frames.Click(context, windows, id); }
    void Pick(ImGuiID combo, const char* label)
    {
        frames.Pick(context, windows, combo, ImGuiFrames::ComboItemId(label));
    }
    bool Type(ImGuiID id, const std::string& text) { return frames.Type(context, windows, id, text); }
    // The builder's options are drawn only under an open header, so the header state is set first
    // and a frame is drawn with it before a test looks for them.
    void OpenBuilderHeader()
    {
        ImGuiFrames::SetHeaderOpen(kLayerWindow, kBuilderHeader, true);
        Frame();
    }

    ImGuiFrames frames;
    WindowContext context;
    // Members initialise in declaration order, so context must stay above this reference, and both
    // windows above the list that points to them.
    FrameContext& frame = context.frame;
    UILayersWindow layersWindow;
    UILayerWindow layerWindow;
    std::vector<UIWindow*> windows{&layersWindow, &layerWindow};
};

// A plain substring search over the whole frame's text: a label also counts as shown when it is
// only part of a longer text, which matters when choosing labels that must be absent.
bool Shows(const std::string& texts, const std::string& label) { return texts.find(label) != std::string::npos; }
} // namespace

// Each button does its list edit; the list change alone decides whether the scene re-tiles, is
// marked unsaved and gets a new undo state.
TEST_F(LayerWindowsTest, ButtonsEditTheListAndReportOnlyRealChanges)
{
    struct Case
    {
        EIcon button;
        int selected;
        std::vector<std::string> names;
        int selectedAfter;
    };
    // Names and selection are those expected after one click on a, b, c. Deleting the last entry
    // (2) moves the selection to the new last one (1), while deleting entry 1 keeps index 1, which
    // now means c. A copy goes to the end and leaves the selection on its original; a moved layer
    // takes the selection along. With -1 only the plus button changes anything, and moves past
    // either end do nothing.
    const Case cases[] = {
        {EIcon::Plus, -1, {"a", "b", "c", "layer"}, -1},
        {EIcon::Trash, 2, {"a", "b"}, 1},
        {EIcon::Trash, 1, {"a", "c"}, 1},
        {EIcon::Trash, -1, {"a", "b", "c"}, -1},
        {EIcon::Layers, 0, {"a", "b", "c", "a_copy"}, 0},
        {EIcon::Layers, -1, {"a", "b", "c"}, -1},
        {EIcon::ChevronUp, 2, {"a", "c", "b"}, 1},
        {EIcon::ChevronUp, 0, {"a", "b", "c"}, 0},
        {EIcon::ChevronDown, 0, {"b", "a", "c"}, 1},
        {EIcon::ChevronDown, 2, {"a", "b", "c"}, 2},
        {EIcon::ChevronDown, -1, {"a", "b", "c"}, -1},
    };
    for (const Case& c : cases)
    {
        const std::string label = std::to_string(static_cast<int>(c.button)) + " at " + std::to_string(c.selected);
        UseLayers({"a", "b", "c"}, c.selected);
        // Both are taken after UseLayers has drawn its frame, so the seeding is not counted as
        // part of the click.
        const SceneDesc before = frame.sceneDesc;
        const size_t recorded = frame.undoHistory.size();
        Click(Button(c.button));
        EXPECT_EQ(Names(), c.names) << label;
        EXPECT_EQ(frame.selectedLayer, c.selectedAfter) << label;
        // Derived from the scene rather than listed in the table: moving entry 0 up leaves the
        // scene equal, so neither a re-tile nor an undo state may follow.
        const bool changed = frame.sceneDesc != before;
        EXPECT_EQ(frame.rescheduleRequested, changed) << label;
        EXPECT_EQ(frame.undoHistory.size(), recorded + (changed ? 1 : 0)) << label;
        // Compared with the saved scene, not with the one before the click, because a click that
        // changes nothing still leaves the seeded layers unsaved.
        EXPECT_EQ(frame.hasUnsavedChanges, frame.sceneDesc != frame.savedSceneDesc) << label;
    }
}

TEST_F(LayerWindowsTest, AddingToAnEmptyListGivesTheDefaultLayerUnselected)
{
    UseLayers({}, -1);
    Click(Button(EIcon::Plus));
    ASSERT_EQ(frame.sceneDesc.layers.size(), 1u);
    const SceneDesc::LayerDesc& layer = frame.sceneDesc.layers[0];
    EXPECT_EQ(layer.name, "layer");
    EXPECT_EQ(layer.source, "nextzen-v1-mvt");
    EXPECT_EQ(layer.layerKind, "earth");
    EXPECT_EQ(layer.builderType, "Polygon");
    EXPECT_EQ(frame.selectedLayer, -1);
    // Nothing selected: the layer window does not exist.
    EXPECT_FALSE(ImGuiFrames::IsShown(kLayerWindow));
    // The scene has no file yet; the edit is still unsaved work.
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_TRUE(frame.hasUnsavedChanges);
}

TEST_F(LayerWindowsTest, PickingAnEntrySelectsItWithoutEditingTheScene)
{
    UseLayers({"a", "b", "c"}, -1);
    frame.sceneDesc.layers[1].builderType = "Line";
    // The builder type was written directly, so this frame absorbs that edit before the history
    // size is read; the click must then add nothing to it.
    Frame();
    frame.rescheduleRequested = false;
    const size_t recorded = frame.undoHistory.size();
    // The entry's id is built from its position and its exact text, so the label has to use the
    // builder type and name that layer 1 holds now.
    Click(ImGuiFrames::ListBoxItemId("layers", {"##label"}, 1, LayerListLabel("Line", "b").c_str()));
    EXPECT_EQ(frame.selectedLayer, 1);
    EXPECT_FALSE(frame.rescheduleRequested);
    EXPECT_EQ(frame.undoHistory.size(), recorded);
    EXPECT_TRUE(ImGuiFrames::IsShown(kLayerWindow));
}

TEST_F(LayerWindowsTest, ListEntriesShowTheBuilderGlyph)
{
    // The expected text is the glyph's three UTF-8 bytes, a space and the name. A type without a
    // glyph gives the bare name, with no leading space.
    EXPECT_EQ(LayerListLabel("Line", "roads"), "\xef\x9e\xa4 roads");
    EXPECT_EQ(LayerListLabel("Polygon", "water"), "\xef\x97\x8b water");
    EXPECT_EQ(LayerListLabel("Point", "poi"), "\xef\x88\xac poi");
    // Another builder type still gets an entry, so list positions stay layer positions.
    EXPECT_EQ(LayerListLabel("Mesh", "odd"), "odd");
}

// Every source kind: a known vector source offers its source layers, a document source takes
// "geojson" and offers none, an unknown source name offers none and keeps the layer kind.
TEST_F(LayerWindowsTest, LayerTypeFollowsTheSource)
{
    struct Case
    {
        const char* source;
        bool offersLayerType;
        const char* layerKind;
    };
    const Case cases[] = {
        {"test-mvt", true, "earth"},
        {"test-document", false, "geojson"},
        {"no-such-source", false, "earth"},
    };
    for (const Case& c : cases)
    {
        UseLayers({"a"}, 0);
        Selected().source = c.source;
        // Drawing is what adjusts the layer kind: the document source's "geojson" is written
        // during this frame, over the default "earth".
        const std::string texts = Frame();
        EXPECT_EQ(Shows(texts, "Layer Type"), c.offersLayerType) << c.source;
        EXPECT_TRUE(Shows(texts, "Data Source")) << c.source;
        EXPECT_EQ(Selected().layerKind, c.layerKind) << c.source;
    }
}

TEST_F(LayerWindowsTest, ChangingTheSourceOrLayerKindEmptiesTheConditionsAndUndoRestoresThem)
{
    UseLayers({"a"}, 0);
    Selected().matchersAll.emplace_back();
    Selected().matchersAll.back().type = "Exists";
    Selected().matchersAll.back().key = "kind";
    // A blank condition in a second list shows that the pick empties more than the list holding
    // the filled one.
    Selected().matchersNone.emplace_back();
    // Records the scene with its conditions, so the undo below has that state to return to.
    Frame();
    frame.rescheduleRequested = false;
    const SceneDesc withConditions = frame.sceneDesc;

    Pick(LayerItem({"Data Source"}), "test-mvt");
    EXPECT_EQ(Selected().source, "test-mvt");
    // Picking a source also replaces the kind, here "earth" by "roads". Assigning the field
    // directly, as the test above does, leaves the kind at "earth".
    EXPECT_EQ(Selected().layerKind, "roads");
    EXPECT_TRUE(Selected().matchersAll.empty());
    EXPECT_TRUE(Selected().matchersNone.empty());
    EXPECT_TRUE(frame.rescheduleRequested);

    context.ui.Undo(frame);
    // Undo brings back the whole scene, so source and kind return along with the conditions.
    EXPECT_EQ(frame.sceneDesc, withConditions);
    ASSERT_EQ(Selected().matchersAll.size(), 1u);
    EXPECT_EQ(Selected().matchersAll[0].key, "kind");

    // The layer kind alone, on the same source.
    Selected().source = "test-mvt";
    Selected().layerKind = "roads";
    Frame();
    frame.rescheduleRequested = false;
    // Writing source and kind directly has kept the condition, so the empty list checked below is
    // the work of the pick.
    ASSERT_EQ(Selected().matchersAll.size(), 1u);
    Pick(LayerItem({"Layer Type"}), "water");
    EXPECT_EQ(Selected().layerKind, "water");
    EXPECT_TRUE(Selected().matchersAll.empty());
    EXPECT_TRUE(frame.rescheduleRequested);
}

// Each builder shows its own options and edits the field each names; any other builder type shows
// none. Typed values that are not finite are refused, so the scene stays savable.
TEST_F(LayerWindowsTest, BuilderOptionsFollowTheBuilderType)
{
    using Options = SceneDesc::LayerDesc::BuilderOptionsDesc;
    struct Field
    {
        const char* label;
        // A pointer to member lets one loop type into any option and read back the field its label
        // stands for; "Fixed Height", for one, edits heightExtrusion.
        float Options::*member;
    };
    struct Case
    {
        const char* builderType;
        std::vector<Field> fields;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"Line",
         {{"Width", &Options::width},
          {"Fixed Height", &Options::heightExtrusion},
          {"Height Offset", &Options::heightOffset},
          {"Extra Height", &Options::heightExtraHeight}},
         {"Minimum Height", "Scale"}},
        {"Polygon",
         {{"Minimum Height", &Options::minHeight},
          {"Fixed Height", &Options::heightExtrusion},
          {"Height Offset", &Options::heightOffset},
          {"Extra Height", &Options::heightExtraHeight}},
         {"Width", "Scale"}},
        {"Point",
         {{"Scale", &Options::scale}, {"Height Offset", &Options::heightOffset}},
         {"Width", "Extrude", "Fixed Height"}},
        {"Mesh", {}, {"Width", "Minimum Height", "Scale", "Height Offset", "Extrude"}},
    };
    for (const Case& c : cases)
    {
        // A fresh layer for each builder type, so values typed in the previous case cannot satisfy
        // this one.
        UseLayers({"a"}, 0);
        Selected().builderType = c.builderType;
        OpenBuilderHeader();
        const std::string texts = Frame();
        EXPECT_TRUE(Shows(texts, "Builder Type")) << c.builderType;
        for (const char* label : c.absent)
        {
            EXPECT_FALSE(Shows(texts, label)) << c.builderType << " " << label;
            // Type returns false when the item cannot take the focus, so this catches a field that
            // is still editable even if its label is not drawn.
            EXPECT_FALSE(Type(LayerItem({label}), "1")) << c.builderType << " " << label << " took the focus";
        }
        for (const Field& field : c.fields)
        {
            const std::string label = std::string(c.builderType) + " " + field.label;
            EXPECT_TRUE(Shows(texts, field.label)) << label;
            frame.rescheduleRequested = false;
            ASSERT_TRUE(Type(LayerItem({field.label}), "12.5")) << label;
            // 12.5 is exact in binary, so the float can be compared with ==.
            EXPECT_EQ(Selected().builderOptions.*field.member, 12.5f) << label;
            EXPECT_TRUE(frame.rescheduleRequested) << label;
            // 1e39 lies above the largest float, about 3.4e38, and would become infinity; the
            // field has to keep 12.5.
            ASSERT_TRUE(Type(LayerItem({field.label}), "1e39")) << label;
            EXPECT_EQ(Selected().builderOptions.*field.member, 12.5f) << label;
        }
    }
}

TEST_F(LayerWindowsTest, SwitchingToLineShowsItsWidth)
{
    UseLayers({"a"}, 0);
    OpenBuilderHeader();
    // A new layer is a Polygon, whose options have no width. The header is already open, so the
    // label is missing because of the type and not because the options are folded away.
    EXPECT_FALSE(Shows(Frame(), "Width"));
    Pick(LayerItem({"Builder Type"}), "Line");
    EXPECT_EQ(Selected().builderType, "Line");
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_TRUE(Shows(Frame(), "Width"));
}

TEST_F(LayerWindowsTest, TypingTheNameRenamesTheListEntry)
{
    UseLayers({"a"}, 0);
    ASSERT_TRUE(Type(LayerItem({"Layer Name"}), "roads"));
    EXPECT_EQ(Selected().name, "roads");
    EXPECT_TRUE(frame.rescheduleRequested);
    // Searching for glyph and name together finds the list entry, not merely the name field, which
    // holds the bare text.
    EXPECT_TRUE(Shows(Frame(), LayerListLabel("Polygon", "roads")));
}

TEST_F(LayerWindowsTest, AnIndexPastTheListDrawsNoLayerWindow)
{
    // Undo may leave the selection past a shorter list.
    UseLayers({"a"}, 1);
    // Index 1 equals the size of a one-layer list, the smallest index that is out of range.
    EXPECT_FALSE(ImGuiFrames::IsShown(kLayerWindow));
    EXPECT_FALSE(frame.rescheduleRequested);
}
