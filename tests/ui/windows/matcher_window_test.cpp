#include "ui/look/icons.h"
#include "ui/windows/matcher_window.h"

#include "scene/matcher.h"

#include "imgui_frame.h"
#include "window_test_sources.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
const char* const kWindow = "\xef\x83\xa8 matchers";
const char* const kHeaders[] = {"Match Any Of", "Match All Of", "Match None Of"};

class MatcherWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddTestSources(frame.tilerState);
        frame.sceneDesc.layers.emplace_back();
        Layer().source = "test-mvt";
        Layer().layerKind = "roads";
        frame.selectedLayer = 0;
        Frame();
    }

    SceneDesc::LayerDesc& Layer() { return frame.sceneDesc.layers[0]; }
    std::vector<MatcherDesc>* List(int list)
    {
        std::vector<MatcherDesc>* lists[] = {&Layer().matchersAny, &Layer().matchersAll, &Layer().matchersNone};
        return lists[list];
    }
    // Opens only this list's header, so its add row has the id scope 0 and its rows 1, 2, ...
    void OpenOnly(int list)
    {
        for (int i = 0; i < 3; ++i)
            ImGuiFrames::SetHeaderOpen(kWindow, kHeaders[i], i == list);
        Frame();
        frame.rescheduleRequested = false;
    }
    MatcherDesc& FromFile(int list, const char* type)
    {
        MatcherDesc& matcher = List(list)->emplace_back();
        matcher.type = type;
        matcher.key = "kind";
        matcher.equals = "x";
        matcher.regex = "r";
        matcher.rangeMin = 5;
        matcher.rangeMax = 9;
        return matcher;
    }

    ImGuiID Icon(int scope, EIcon icon) const
    {
        return ImGuiFrames::IconButtonId(kWindow, {scope}, frame, static_cast<int>(icon));
    }
    static ImGuiID Item(int scope, const char* label) { return ImGuiFrames::ItemId(kWindow, {scope, label}); }
    std::string Frame() { return frames.Frame(context, windows); }
    std::string Click(ImGuiID id) { return frames.Click(context, windows, id); }
    void Pick(ImGuiID combo, const char* label)
    {
        frames.Pick(context, windows, combo, ImGuiFrames::ComboItemId(label));
    }
    bool Type(ImGuiID id, const std::string& text) { return frames.Type(context, windows, id, text); }
    // Whether clicking the item opens a list to pick from (a combo), not a text field.
    bool OpensList(ImGuiID id)
    {
        Click(id);
        const bool open = ImGuiFrames::IsShown("##Combo_00");
        // Clicking the window's background closes the list again.
        ImGui::GetIO().MouseDown[0] = true;
        Frame();
        ImGui::GetIO().MouseDown[0] = false;
        Frame();
        return open;
    }

    ImGuiFrames frames;
    WindowContext context;
    FrameContext& frame = context.frame;
    UIMatcherWindow window;
    std::vector<UIWindow*> windows{&window};
};

bool Shows(const std::string& texts, const std::string& label) { return texts.find(label) != std::string::npos; }
} // namespace

TEST_F(MatcherWindowTest, AbsentWithoutAValidSelection)
{
    for (int selected : {-1, 1})
    {
        frame.selectedLayer = selected;
        Frame();
        EXPECT_FALSE(ImGuiFrames::IsShown(kWindow)) << selected;
    }
}

// Each list's add button appends to that list only, with the kind its "Operator" combo holds;
// every addition re-tiles and enters the undo history.
TEST_F(MatcherWindowTest, AddAppendsTheChosenKindToItsOwnList)
{
    for (int list = 0; list < 3; ++list)
    {
        OpenOnly(list);
        const size_t recorded = frame.undoHistory.size();
        Click(Icon(0, EIcon::Plus));
        ASSERT_EQ(List(list)->size(), 1u) << kHeaders[list];
        EXPECT_EQ(List(list)->back().type, "Equals") << kHeaders[list];
        EXPECT_EQ(List(list)->back().typeIndex, 0) << kHeaders[list];
        EXPECT_TRUE(frame.rescheduleRequested) << kHeaders[list];
        EXPECT_EQ(frame.undoHistory.size(), recorded + 1) << kHeaders[list];

        frames.Pick(context, windows, Item(0, "Operator"), ImGuiFrames::IndexedComboItemId(6, "Regex"));
        Click(Icon(0, EIcon::Plus));
        ASSERT_EQ(List(list)->size(), 2u) << kHeaders[list];
        EXPECT_EQ(List(list)->back().type, "Regex") << kHeaders[list];
        EXPECT_TRUE(Shows(Frame(), "Matches Regex")) << kHeaders[list];
    }
    EXPECT_EQ(Layer().newMatcherTypeAny, 6);
    EXPECT_EQ(Layer().newMatcherTypeAll, 6);
    EXPECT_EQ(Layer().newMatcherTypeNone, 6);
}

// Conditions read from a scene file get their editor from their type on first display; each
// editor forces or clears the fields its kind does not use, offers the source layer's keys where
// it lists them (the pattern's key is always typed), and an unknown type shows nothing but its
// delete button and keeps its fields.
TEST_F(MatcherWindowTest, EveryKindDrawsWithAndWithoutASourceLayerDescription)
{
    struct Case
    {
        const char* type;
        const char* caption;
        const char* keyLabel;
        bool keyFromList;
        const char* equals;
        const char* regex;
        int rangeMin;
        int rangeMax;
    };
    const Case cases[] = {
        {"Equals", "Equals Value", "##Key", true, "x", "", 0, 0},
        {"IsTrue", "Is True", "Is True", true, "true", "", 0, 0},
        {"Exists", "Exists", "Exists", true, "", "", 0, 0},
        {"Range", "Within Range", "##Key", true, "", "", 5, 9},
        {"RangeMin", "Below Value", "##Key", true, "", "", 5, INT_MAX},
        {"RangeMax", "Above Value", "##Key", true, "", "", INT_MIN, 9},
        {"Regex", "Matches Regex", "##Key", false, "", "r", 0, 0},
        {"Fuzzy", nullptr, nullptr, false, "x", "r", 5, 9},
    };
    // A layer kind with a description and one the source does not describe.
    for (const char* layerKind : {"roads", "nowhere"})
    {
        for (const Case& c : cases)
        {
            const std::string label = std::string(layerKind) + " " + c.type;
            Layer().layerKind = layerKind;
            Layer().matchersAny.clear();
            FromFile(0, c.type);
            ASSERT_EQ(Layer().matchersAny[0].typeIndex, -1);
            OpenOnly(0);
            const std::string texts = Frame();
            const MatcherDesc& matcher = Layer().matchersAny[0];
            EXPECT_EQ(matcher.typeIndex, MatcherTypeIndex(c.type)) << label;
            EXPECT_EQ(matcher.key, "kind") << label;
            EXPECT_EQ(matcher.equals, c.equals) << label;
            EXPECT_EQ(matcher.regex, c.regex) << label;
            EXPECT_EQ(matcher.rangeMin, c.rangeMin) << label;
            EXPECT_EQ(matcher.rangeMax, c.rangeMax) << label;
            for (const char* caption : MatcherOperatorLabels)
                EXPECT_EQ(Shows(texts, caption), c.caption && caption == std::string(c.caption)) << label << caption;
            if (c.keyLabel)
            {
                const bool described = std::string(layerKind) == "roads";
                EXPECT_EQ(OpensList(Item(1, c.keyLabel)), described && c.keyFromList) << label;
            }
            // The delete button is always there.
            Click(Icon(1, EIcon::Trash));
            EXPECT_TRUE(Layer().matchersAny.empty()) << label;
        }
    }
}

TEST_F(MatcherWindowTest, AValueIsPickedFromTheKeysListedValuesOrTyped)
{
    AddMatcher(Layer().matchersAll, 0);
    OpenOnly(1);
    Pick(Item(1, "##Key"), "kind");
    EXPECT_EQ(Layer().matchersAll[0].key, "kind");
    Pick(Item(1, "##Value"), "path");
    EXPECT_EQ(Layer().matchersAll[0].equals, "path");
    // Only the listed values are offered.
    Pick(Item(1, "##Value"), "unlisted");
    EXPECT_EQ(Layer().matchersAll[0].equals, "path");
    EXPECT_FALSE(Type(Item(1, "##Value"), "typed"));

    // A key without listed values takes a typed value.
    Pick(Item(1, "##Key"), "name");
    ASSERT_TRUE(Type(Item(1, "##Value"), "Main Street"));
    EXPECT_EQ(Layer().matchersAll[0].equals, "Main Street");
    EXPECT_TRUE(frame.rescheduleRequested);
}

TEST_F(MatcherWindowTest, TypedBoundsReachTheirFields)
{
    for (int kind : {3, 4, 5})
        AddMatcher(Layer().matchersNone, kind);
    OpenOnly(2);
    ASSERT_TRUE(Type(Item(2, "##Range Min"), "-40"));
    ASSERT_TRUE(Type(Item(3, "##Range Max"), "120"));
    EXPECT_EQ(Layer().matchersNone[1].rangeMin, -40);
    EXPECT_EQ(Layer().matchersNone[1].rangeMax, INT_MAX);
    EXPECT_EQ(Layer().matchersNone[2].rangeMin, INT_MIN);
    EXPECT_EQ(Layer().matchersNone[2].rangeMax, 120);
}

TEST_F(MatcherWindowTest, DeletingARowKeepsTheOthersInOrder)
{
    for (const char* key : {"a", "b", "c"})
    {
        AddMatcher(Layer().matchersAny, 2);
        Layer().matchersAny.back().key = key;
    }
    OpenOnly(0);
    const size_t recorded = frame.undoHistory.size();
    Click(Icon(2, EIcon::Trash));
    ASSERT_EQ(Layer().matchersAny.size(), 2u);
    EXPECT_EQ(Layer().matchersAny[0].key, "a");
    EXPECT_EQ(Layer().matchersAny[1].key, "c");
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_EQ(frame.undoHistory.size(), recorded + 1);
    context.ui.Undo(frame);
    EXPECT_EQ(Layer().matchersAny.size(), 3u);
}

// A pattern that does not compile is shown as an error in its row, and its condition matches
// nothing; drawing it never throws.
TEST_F(MatcherWindowTest, APatternThatDoesNotCompileIsShownInItsRow)
{
    struct Case
    {
        std::string pattern;
        bool compiles;
    };
    const Case cases[] = {
        {"^(major|minor)$", true},
        {"", true},
        {"(", false},
        {"a{2,1}", false},
        {"(?<=a)b", false},
        {"(a)\\1", false},
        {std::string(kMatcherMaxRegexLength + 1, 'a'), false},
    };
    for (const Case& c : cases)
    {
        const std::string label = c.pattern.substr(0, 20);
        Layer().matchersAll.clear();
        AddMatcher(Layer().matchersAll, 6);
        Layer().matchersAll[0].key = "kind";
        Layer().matchersAll[0].regex = c.pattern;
        OpenOnly(1);
        EXPECT_EQ(Shows(Frame(), "Pattern does not compile"), !c.compiles) << label;
        if (!c.compiles)
        {
            Matcher* leaf = MatcherFromDesc(Layer().matchersAll[0]);
            EXPECT_FALSE(MatcherEvaluate(leaf, {{"kind", "major"}}, {})) << label;
            MatcherFree(leaf);
        }
    }
    // Typing a broken pattern shows the error at once.
    ASSERT_TRUE(Type(Item(1, "##Regex"), "(unclosed"));
    EXPECT_EQ(Layer().matchersAll[0].regex, "(unclosed");
    EXPECT_TRUE(Shows(Frame(), "Pattern does not compile: missing )"));
}
