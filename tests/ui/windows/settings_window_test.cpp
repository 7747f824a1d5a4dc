/*
 * Runs the settings and material windows through simulated ImGui frames, without a path tracer,
 * and checks what typed, dragged and directly set values do to the scene. A test opens the headers
 * it needs, types into a field by its label, then reads the scene description, the request flags
 * and the undo history held in the shared context. Requests stay visible across the frames an edit
 * takes, so they are cleared before the edit under test.
 */
#include "ui/windows/material_window.h"
#include "ui/windows/settings_window.h"

#include "render/camera.h"

#include "imgui_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// ImGui derives ids from label text, so these strings have to match the windows' own labels byte
// for byte, leading icon bytes included.
const char* const kSettings = "settings";
const char* const kMaterial = "\xef\x82\xac material";
const char* const kSky = "\xef\x9b\x84 Sky";
const char* const kCamera = "\xef\x80\xb0 Camera";
const char* const kTerrain = "\xee\x94\xaf Terrain";
const char* const kRender = "\xee\x85\xa3 Render";

// Holds one context for both windows, so a test can edit through the interface and check the same
// scene and camera directly.
class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A start-up scene other than the default one, so the first frame records it for undo.
        frame.sceneDesc.layers.resize(1);
        Frame();
    }

    // Opens the listed headers and closes the other ones, so a label is looked up with only the
    // wanted sections showing. The frame applies the new header state before the flags are
    // cleared; requests raised by merely opening a header therefore don't count towards the edit
    // that follows.
    void Open(std::initializer_list<const char*> headers)
    {
        for (const char* header : {kSky, kCamera, kTerrain, kRender})
            ImGuiFrames::SetHeaderOpen(kSettings, header,
                                       std::find(headers.begin(), headers.end(), header) != headers.end());
        Frame();
        frame.rescheduleRequested = false;
        frames.resetRenderSeen = false;
    }
    // The returned string holds the frame's text, which the terrain note test searches.
    std::string Frame() { return frames.Frame(context, windows); }
    // Covers fields whose id is the window plus a single label; colour channels need a longer id
    // path and call frames.Type themselves. The result is false when the typing failed, so callers
    // assert on it before reading values.
    bool Type(const char* window, const char* label, const std::string& text)
    {
        return frames.Type(context, windows, ImGuiFrames::ItemId(window, {label}), text);
    }

    ImGuiFrames frames;
    WindowContext context;
    // Refers into context, so it has to be declared after it.
    FrameContext& frame = context.frame;
    // The initializer stores the new camera in the frame and binds the reference to that same
    // object, which is why it must follow frame. The reference doesn't follow a later change of
    // frame.camera.
    Camera& camera = *(frame.camera = MemNew<Camera>(glm::vec3(0.0f, 1.0f, 1.0f), glm::vec3(0.0f), 45.0f, 0.0f, 1.0f));
    UISettingsWindow settings;
    UIMaterialWindow material;
    std::vector<UIWindow*> windows{&settings, &material};
};
} // namespace

// Sky, sun and camera edits restart the path tracer without re-tiling; terrain edits re-tile
// without a restart; the sample count does neither. Every edit is recorded for undo and marks the
// scene unsaved, file or no file.
TEST_F(SettingsWindowTest, EachHeaderRaisesItsOwnRequest)
{
    // One edit with the two requests it should or should not raise.
    struct Case
    {
        const char* header;
        const char* label;
        const char* text;
        bool restarts;
        bool retiles;
    };
    const Case cases[] = {
        {kSky, "Sun Altitude", "45", true, false},     {kSky, "Sky Intensity", "0.25", true, false},
        {kCamera, "Field Of View", "30", true, false}, {kCamera, "Focal Distance", "2", true, false},
        {kTerrain, "Extrusion", "4", false, true},     {kTerrain, "Roughness", "0.5", false, true},
        {kRender, "Samples", "128", false, false},
    };
    for (const Case& c : cases)
    {
        Open({c.header});
        // A full copy, used both to show that the edit changed something and as the state undo has
        // to return to.
        const SceneDesc before = frame.sceneDesc;
        const size_t recorded = frame.undoHistory.size();
        ASSERT_TRUE(Type(kSettings, c.label, c.text)) << c.label;
        EXPECT_NE(frame.sceneDesc, before) << c.label;
        // resetRenderSeen is read instead of frame.resetRenderRequested because the latter is
        // reassigned each frame, and the edit may be several frames old by now.
        EXPECT_EQ(frames.resetRenderSeen, c.restarts) << c.label;
        EXPECT_EQ(frame.rescheduleRequested, c.retiles) << c.label;
        EXPECT_GT(frame.undoHistory.size(), recorded) << c.label;
        EXPECT_TRUE(frame.scenePath.empty());
        EXPECT_TRUE(frame.hasUnsavedChanges) << c.label;
        // Undoes until the scene matches again, since one typed edit may have recorded more than
        // one step. The index check ends the loop when the history runs out, and the comparison
        // below then fails.
        while (frame.sceneDesc != before && frame.undoIndex > 0)
            context.ui.Undo(frame);
        EXPECT_EQ(frame.sceneDesc, before) << c.label;
        // Without this the unsaved mark left by one case would satisfy the check in the next.
        frame.MarkSceneSaved();
    }
    // The restart flag is assigned every frame: a frame without edits clears it.
    Frame();
    EXPECT_FALSE(frame.resetRenderRequested);
}

// The terrain has no switch in this test: its enabled flag follows the extrusion, on at 2.5 and
// off again at 0.
TEST_F(SettingsWindowTest, ExtrusionAboveZeroEnablesTheTerrain)
{
    Open({kTerrain});
    ASSERT_FALSE(frame.sceneDesc.terrain.enabled);
    ASSERT_TRUE(Type(kSettings, "Extrusion", "2.5"));
    EXPECT_TRUE(frame.sceneDesc.terrain.enabled);
    EXPECT_EQ(frame.sceneDesc.terrain.extrusion, 2.5f);
    EXPECT_TRUE(frame.rescheduleRequested);
    ASSERT_TRUE(Type(kSettings, "Extrusion", "0"));
    EXPECT_FALSE(frame.sceneDesc.terrain.enabled);
}

// Typed values are held to the bounds a loaded scene file is held to, and to the sliders' ranges.
TEST_F(SettingsWindowTest, TypedValuesAreBounded)
{
    struct Case
    {
        const char* header;
        const char* label;
        const char* text;
        float expected;
    };
    // Sizes run from 256 to 8096, so 100 and -5 give 256 while 9000 gives 8096. 99999999999
    // doesn't fit in 32 bits and must still end at the top instead of wrapping round.
    const Case cases[] = {
        {kRender, "Render Width", "100", 256.0f},
        {kRender, "Render Width", "9000", 8096.0f},
        {kRender, "Render Width", "1024", 1024.0f},
        {kRender, "Render Height", "-5", 256.0f},
        {kRender, "Render Height", "99999999999", 8096.0f},
        {kRender, "Samples", "5000", 1024.0f},
        {kRender, "Samples", "0", 1.0f},
        {kSky, "Sun Altitude", "500", 90.0f},
        // The text overflows the float: held to the top like any other value past it.
        {kSky, "Sun Radii", "1e39", 180.0f},
        {kCamera, "Aperture", "-3", 0.0f},
    };
    // The scene isn't restored between cases, so an edit starts from the result of the one before:
    // the width goes to 256, then 8096, then 1024.
    for (const Case& c : cases)
    {
        const std::string label = std::string(c.label) + " " + c.text;
        Open({c.header});
        ASSERT_TRUE(Type(kSettings, c.label, c.text)) << label;
        const SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
        const float values[] = {render.resolution.x,
                                render.resolution.y,
                                static_cast<float>(render.sampleCount),
                                frame.sceneDesc.sky.sunAltitude,
                                frame.sceneDesc.sky.sunRadii,
                                render.aperture};
        // Runs parallel to values: the same index has to mean the same field in both arrays. A
        // case with a new label needs an entry in each, or the loop below finds no match and
        // compares nothing.
        const std::string labels[] = {"Render Width", "Render Height", "Samples",
                                      "Sun Altitude", "Sun Radii",     "Aperture"};
        for (size_t i = 0; i < 6; ++i)
        {
            if (labels[i] == c.label)
            {
                EXPECT_EQ(values[i], c.expected) << label;
            }
        }
    }
}

TEST_F(SettingsWindowTest, ARenderSizeOutOfBoundsIsHeldOnceTheHeaderIsOpen)
{
    // Set directly, as a scene could carry them without passing through the input fields.
    frame.sceneDesc.renderSettings.resolution = glm::vec2(std::numeric_limits<float>::quiet_NaN(), 1e30f);
    Frame();
    // With the Render header closed the bad size is left alone. NaN is unequal to itself, hence
    // isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(frame.sceneDesc.renderSettings.resolution.x));
    Open({kRender});
    // NaN falls to the lower bound and 1e30 to the upper one.
    EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(256.0f, 8096.0f));
    frame.sceneDesc.renderSettings.resolution = glm::vec2(12.7f, 300.9f);
    Frame();
    // 12.7 is below the range and becomes 256; 300.9 is inside it and loses its fraction, giving
    // 300.
    EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(256.0f, 300.0f));
}

TEST_F(SettingsWindowTest, CameraOpticsReachTheCameraOnlyWhileTheirHeaderIsOpen)
{
    frame.sceneDesc.renderSettings.fov = 30.0f;
    frame.sceneDesc.renderSettings.aperture = 20.0f;
    frame.sceneDesc.renderSettings.focalDistance = 3.0f;
    // Taken from the camera, not from the 45 passed at construction, because the camera holds its
    // angle in radians.
    const float fovBefore = camera.fov;
    Open({kSky});
    EXPECT_EQ(camera.fov, fovBefore);
    Open({kCamera});
    // The scene and the camera use different units: 30 degrees become about 0.5236 radians, an
    // aperture of 20 is divided by 1000 to give 0.02, and the focal distance passes through
    // unchanged.
    EXPECT_FLOAT_EQ(camera.fov, 30.0f * 0.017453292f);
    EXPECT_FLOAT_EQ(camera.aperture, 0.02f);
    EXPECT_EQ(camera.focalDist, 3.0f);
    // No change of the scene's values: the path tracer is not restarted.
    EXPECT_FALSE(frames.resetRenderSeen);
}

TEST_F(SettingsWindowTest, MaterialWindowEditsTheSelectedLayersMaterial)
{
    EXPECT_FALSE(ImGuiFrames::IsShown(kMaterial));
    // The scene has a single layer, so index 1 points past the end and the window has to stay
    // hidden until a second layer exists.
    frame.selectedLayer = 1;
    Frame();
    EXPECT_FALSE(ImGuiFrames::IsShown(kMaterial));
    frame.sceneDesc.layers.resize(2);
    Frame();
    EXPECT_TRUE(ImGuiFrames::IsShown(kMaterial));
    // This test doesn't go through Open, so the flag is cleared by hand to make the later check
    // depend on the edit alone.
    frame.rescheduleRequested = false;
    const size_t recorded = frame.undoHistory.size();
    ASSERT_TRUE(Type(kMaterial, "Metallic", "0.5"));
    EXPECT_EQ(frame.sceneDesc.layers[1].material.metallic, 0.5f);
    EXPECT_EQ(frame.sceneDesc.layers[0].material.metallic, 0.0f);
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_FALSE(frames.resetRenderSeen);
    EXPECT_GT(frame.undoHistory.size(), recorded);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    // 7 is held to 1, and 0 is raised to 0.001, so a typed roughness never reaches zero.
    ASSERT_TRUE(Type(kMaterial, "Roughness", "7"));
    EXPECT_EQ(frame.sceneDesc.layers[1].material.roughness, 1.0f);
    ASSERT_TRUE(Type(kMaterial, "Roughness", "0"));
    EXPECT_EQ(frame.sceneDesc.layers[1].material.roughness, 0.001f);
}

// Every slider of the settings and material windows holds a typed value to its bounds, and every
// colour edit, Emission included, reaches its own field.
TEST_F(SettingsWindowTest, EverySliderHoldsItsBoundsAndEveryColourReachesItsField)
{
    // The material window only shows for a layer that exists, and SetUp created layer 0.
    frame.selectedLayer = 0;
    SceneDesc& scene = frame.sceneDesc;
    struct Slider
    {
        const char* window;
        const char* header;
        const char* label;
        // Reads the field afresh on every call, so the same getter serves after both edits.
        std::function<float()> value;
        float min;
        float max;
    };
    // The material rows name kSky only because Open needs some header; their fields belong to the
    // other window. Both metallic sliders start at 0.001, not 0.
    const Slider sliders[] = {
        {kSettings, kSky, "Sky Intensity", [&] { return scene.sky.skyIntensity; }, 0.0f, 1.0f},
        {kSettings, kSky, "Sky Horizon Blend", [&] { return scene.sky.skyHorizonBlend; }, 0.0f, 5.0f},
        {kSettings, kSky, "Sun Intensity", [&] { return scene.sky.sunIntensity; }, 0.0f, 5.0f},
        {kSettings, kSky, "Sun Radii", [&] { return scene.sky.sunRadii; }, 0.0f, 180.0f},
        {kSettings, kSky, "Sun Altitude", [&] { return scene.sky.sunAltitude; }, -90.0f, 90.0f},
        {kSettings, kSky, "Sun Azimuth", [&] { return scene.sky.sunAzimuth; }, 0.0f, 360.0f},
        {kSettings, kCamera, "Field Of View", [&] { return scene.renderSettings.fov; }, 0.5f, 90.0f},
        {kSettings, kCamera, "Aperture", [&] { return scene.renderSettings.aperture; }, 0.0f, 100.0f},
        {kSettings, kCamera, "Focal Distance", [&] { return scene.renderSettings.focalDistance; }, 0.01f, 50.0f},
        {kSettings, kTerrain, "Extrusion", [&] { return scene.terrain.extrusion; }, 0.0f, 100.0f},
        {kSettings, kTerrain, "Metallic", [&] { return scene.terrain.material.metallic; }, 0.001f, 1.0f},
        {kSettings, kTerrain, "Roughness", [&] { return scene.terrain.material.roughness; }, 0.001f, 1.0f},
        {kSettings, kRender, "Samples", [&] { return static_cast<float>(scene.renderSettings.sampleCount); }, 1.0f,
         1024.0f},
        {kMaterial, kSky, "Metallic", [&] { return scene.layers[0].material.metallic; }, 0.001f, 1.0f},
        {kMaterial, kSky, "Roughness", [&] { return scene.layers[0].material.roughness; }, 0.001f, 1.0f},
    };
    for (const Slider& s : sliders)
    {
        const std::string label = std::string(s.window) + " " + s.label;
        Open({s.header});
        // Both typed numbers lie far outside the widest range here, which ends at 1024, so the
        // result must equal the bound exactly.
        ASSERT_TRUE(Type(s.window, s.label, "-100000")) << label;
        EXPECT_EQ(s.value(), s.min) << label;
        ASSERT_TRUE(Type(s.window, s.label, "100000")) << label;
        EXPECT_EQ(s.value(), s.max) << label;
    }

    struct Colour
    {
        const char* window;
        const char* header;
        const char* label;
        std::function<glm::vec3()> value;
    };
    const Colour colours[] = {
        {kSettings, kSky, "Sky Color0", [&] { return scene.sky.skyColor0; }},
        {kSettings, kSky, "Sky Color1", [&] { return scene.sky.skyColor1; }},
        {kSettings, kSky, "Sun Color", [&] { return scene.sky.sunColor; }},
        {kSettings, kTerrain, "Color", [&] { return scene.terrain.material.albedo; }},
        {kMaterial, kSky, "Color", [&] { return scene.layers[0].material.albedo; }},
        {kMaterial, kSky, "Emission", [&] { return scene.layers[0].material.emission; }},
    };
    for (const Colour& c : colours)
    {
        const std::string label = std::string(c.window) + " " + c.label;
        Open({c.header});
        const glm::vec3 before = c.value();
        // A colour edit has one input per channel beneath its label, and ##X is the first of them.
        // It takes 0 to 255, so 51 is stored as 0.2.
        ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId(c.window, {c.label, "##X"}), "51")) << label;
        EXPECT_FLOAT_EQ(c.value().x, 51.0f / 255.0f) << label;
        // The edit goes through 8-bit channels: the others keep their value to that step.
        EXPECT_NEAR(c.value().y, before.y, 0.5f / 255.0f) << label;
        EXPECT_NEAR(c.value().z, before.z, 0.5f / 255.0f) << label;
    }
}

// A value typed one key a frame, and a slider dragged over eight frames, are one undo step each,
// recorded once the field or slider lets go.
TEST_F(SettingsWindowTest, AFinishedEditIsOneUndoStep)
{
    Open({kSky});
    const SceneDesc start = frame.sceneDesc;
    const size_t recorded = frame.undoHistory.size();

    // The last argument selects typing one key a frame, so the two digits of 30 arrive separately
    // but must add only one history entry.
    ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId(kSettings, {"Sun Azimuth"}), "30", true));
    EXPECT_EQ(frame.sceneDesc.sky.sunAzimuth, 30.0f);
    EXPECT_EQ(frame.undoHistory.size(), recorded + 1);

    const std::vector<float> xs = {60.0f, 100.0f, 140.0f, 180.0f, 220.0f, 260.0f, 300.0f, 340.0f};
    frames.Drag(context, windows, kSettings, ImGuiFrames::ItemId(kSettings, {"Sun Altitude"}), xs);
    // The final angle depends on the slider's width on screen, so only the fact that it moved is
    // checked.
    EXPECT_NE(frame.sceneDesc.sky.sunAltitude, start.sky.sunAltitude);
    EXPECT_EQ(frame.undoHistory.size(), recorded + 2);

    // Undo runs from the newest edit back: the drag goes first while the azimuth keeps its 30, and
    // the second call restores the starting scene.
    context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.sky.sunAltitude, start.sky.sunAltitude);
    EXPECT_EQ(frame.sceneDesc.sky.sunAzimuth, 30.0f);
    context.ui.Undo(frame);
    EXPECT_TRUE(frame.sceneDesc == start);
}

TEST_F(SettingsWindowTest, TerrainAboveTheZoomItsSourceServesIsExplained)
{
    Open({kTerrain});
    const std::string note = "No terrain at zoom 15: its source serves zoom 14 at most.";
    struct Case
    {
        float extrusion;
        int zoom;
        bool noted;
    };
    // The note needs both a raised terrain and a zoom above 14: zoom 14 is still served, and at
    // extrusion 0 there is no terrain to explain.
    for (const Case& c : {Case{4.0f, 15, true}, Case{4.0f, 14, false}, Case{0.0f, 15, false}})
    {
        frame.sceneDesc.terrain.extrusion = c.extrusion;
        // Writing the extrusion directly bypasses the slider edit that normally updates this flag,
        // so it is set here to match.
        frame.sceneDesc.terrain.enabled = c.extrusion > 0.0f;
        frame.sceneDesc.selection.zoom = c.zoom;
        EXPECT_EQ(Frame().find(note) != std::string::npos, c.noted) << c.extrusion << " " << c.zoom;
    }
}
