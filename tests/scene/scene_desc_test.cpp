/*
 * Pins how a SceneDesc turns into JSON text and back: the exact bytes of the defaults, loading
 * from strings and files, equality, hashing, copying and size limits. A typical test builds a
 * scene, saves or prints it, loads the result into a fresh SceneDesc and compares the two. Two
 * rules recur: an absent key leaves the field's default, and a failed load leaves the target scene
 * as it was. Editing fields that exist only in memory stay out of text, equality and hash.
 */
#include "scene/scene_desc.h"
#include "scene/tiler_state.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string Json(const Serializable& desc)
{
    std::string text;
    EXPECT_TRUE(desc.ToJsonString(text));
    return text;
}

// Floats are printed as the double they widen to, so 0.1f appears as 0.10000000149011612, while
// integer fields such as max_depth have no decimal point. Keys stand in alphabetical order inside
// each object.
const char* const kDefaultScene =
    R"({"layers":[],)"
    R"("render_settings":{"aperture":0.0,"focal_distance":0.10000000149011612,"fov":60.0,"max_depth":2,)"
    R"("resolution":[800.0,600.0],"sample_count":64,"tiles":[8.0,4.0]},)"
    R"("selection":{"max":[-74.00070190429688,40.713706970214847],"min":[-74.02007293701172,40.69989776611328],"zoom":14},)"
    R"("sky":{"sky_color_0":[1.0,1.0,1.0],"sky_color_1":[0.6299999952316284,0.8899999856948853,1.0],)"
    R"("sky_horizon_blend":0.4000000059604645,"sky_intensity":0.5,"sun_altitude":10.0,"sun_azimuth":15.0,)"
    R"("sun_color":[1.0,1.0,1.0],"sun_intensity":2.5,"sun_radii":15.0},)"
    R"("terrain":{"enabled":false,"extrusion":0.0,"include_base":true,)"
    R"("material":{"albedo":[1.0,1.0,1.0],"emission":[0.0,0.0,0.0],"metallic":0.0,"roughness":1.0}}})";

// The key for heightOffset is spelled height_offet in the saved text, and another spelling would
// change the format. The material defaults differ from the terrain's: albedo and roughness are 0
// here and 1 there.
const char* const kDefaultLayer =
    R"({"builder_options":{"extrude":true,"height_extra_height":0.0,"height_extrusion":0.0,"height_offet":0.0,)"
    R"("min_height":0.0,"scale":4.0,"width":1.0},"builder_type":"Polygon","layer_kind":"earth",)"
    R"("matchers_all":[],"matchers_any":[],"matchers_none":[],)"
    R"("material":{"albedo":[0.0,0.0,0.0],"emission":[0.0,0.0,0.0],"metallic":0.0,"roughness":0.0},)"
    R"("name":"layer","source":"nextzen-v1-mvt"})";
} // namespace

TEST(SceneDesc, DefaultTextIsByteExact)
{
    SceneDesc scene;
    EXPECT_EQ(Json(scene), kDefaultScene);

    scene.layers.emplace_back();
    std::string expected = kDefaultScene;
    // The first [] in the text is the empty layer list, since layers is the first key; those two
    // characters make way for a list of one layer.
    expected.replace(expected.find("[]"), 2, std::string("[") + kDefaultLayer + "]");
    EXPECT_EQ(Json(scene), expected);

    SceneDesc loaded;
    ASSERT_TRUE(loaded.LoadFromString(expected.c_str()));
    EXPECT_TRUE(loaded == scene);
    EXPECT_EQ(Json(loaded), expected);
}

TEST(SceneDesc, FileRoundTripAndFileForms)
{
    TempDir dir;
    SceneDesc scene;
    scene.layers.resize(2);
    scene.layers[1].matchersAny.resize(1);
    scene.layers[1].matchersAny[0].type = "Range";
    // The largest int must come back exactly; passing through a float would turn it into
    // 2147483648.
    scene.layers[1].matchersAny[0].rangeMax = 2147483647;
    scene.renderSettings.focalDistance = 0.37f;
    std::string path = dir.File("scene.json");
    ASSERT_TRUE(scene.SaveToFile(path.c_str()));
    SceneDesc loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    EXPECT_TRUE(loaded == scene);
    // typeIndex and typeName are not written, so a loaded matcher holds their initial values even
    // though its type is Range.
    EXPECT_EQ(loaded.layers[1].matchersAny[0].typeIndex, -1);
    EXPECT_TRUE(loaded.layers[1].matchersAny[0].typeName.empty());

    SceneDesc fromEmpty;
    ASSERT_TRUE(fromEmpty.LoadFromFile(dir.Write("empty.json", "{}").c_str()));
    EXPECT_TRUE(fromEmpty == SceneDesc());
    EXPECT_FALSE(fromEmpty.LoadFromFile(dir.Write("array.json", "[]").c_str()));
}

TEST(SceneDesc, LayersFromEmptyObjectsTakeDefaults)
{
    SceneDesc scene;
    // height_offset isn't the key the format uses, so the 3.0 is ignored and heightOffset stays 0.
    // sample_count is an integer field, and 128.0 doesn't count as an integer there.
    ASSERT_TRUE(scene.LoadFromString(
        R"({"layers":[{},{"builder_options":{"height_offset":3.0}}],"render_settings":{"sample_count":128.0},)"
        R"("selection":{"zoom":14.0}})"));
    ASSERT_EQ(scene.layers.size(), 2u);
    for (const SceneDesc::LayerDesc& layer : scene.layers)
    {
        EXPECT_EQ(layer.name, "layer");
        EXPECT_EQ(layer.source, "nextzen-v1-mvt");
        EXPECT_EQ(layer.layerKind, "earth");
        EXPECT_EQ(layer.builderType, "Polygon");
        EXPECT_EQ(layer.material.albedo, glm::vec3(0.0f));
        EXPECT_EQ(layer.material.roughness, 0.0f);
        EXPECT_EQ(layer.builderOptions.width, 1.0f);
        EXPECT_EQ(layer.builderOptions.scale, 4.0f);
        EXPECT_TRUE(layer.builderOptions.extrude);
        EXPECT_EQ(layer.builderOptions.heightOffset, 0.0f);
    }
    EXPECT_EQ(scene.renderSettings.sampleCount, 64);
    EXPECT_EQ(scene.selection.zoom, 14);
    EXPECT_EQ(scene.terrain.material.roughness, 1.0f);
    EXPECT_EQ(scene.terrain.material.albedo, glm::vec3(1.0f));

    ASSERT_TRUE(scene.LoadFromString(R"({"render_settings":{"sample_count":128}})"));
    EXPECT_EQ(scene.renderSettings.sampleCount, 128);
}

TEST(SceneDesc, UnsavedFieldsTakeNoPartInComparison)
{
    SceneDesc a;
    a.layers.resize(1);
    a.layers[0].matchersAll.resize(1);
    SceneDesc b = a;
    b.layers[0].newMatcherTypeAny = 3;
    b.layers[0].newMatcherTypeNone = 6;
    b.layers[0].matchersAll[0].typeIndex = 2;
    b.layers[0].matchersAll[0].typeName = "Exists";
    EXPECT_TRUE(a == b);
    EXPECT_EQ(Json(a), Json(b));
    EXPECT_EQ(a.Hash(), b.Hash());

    // Copies carry the unsaved fields too.
    SceneDesc c(b);
    EXPECT_EQ(c.layers[0].newMatcherTypeNone, 6);
    EXPECT_EQ(c.layers[0].matchersAll[0].typeName, "Exists");

    b.layers[0].name = "other";
    EXPECT_TRUE(a != b);
}

TEST(SceneDesc, CopyOutlivesSourceAfterGrowth)
{
    TempDir dir;
    auto* source = new SceneDesc;
    source->layers.resize(2);
    source->layers[0].matchersNone.resize(3);
    SceneDesc copy = *source;
    for (int i = 0; i < 20; ++i)
        copy.layers.emplace_back();
    copy.layers[0].matchersNone[2].key = "kind";
    // Destroyed before the save, so anything in the grown copy that still referred to the source
    // would be read after its end.
    delete source;

    std::string path = dir.File("copy.json");
    ASSERT_TRUE(copy.SaveToFile(path.c_str()));
    SceneDesc loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    ASSERT_EQ(loaded.layers.size(), 22u);
    EXPECT_EQ(loaded.layers[0].matchersNone[2].key, "kind");
    EXPECT_TRUE(loaded == copy);
}

TEST(SceneDesc, DeeplyNestedSceneFileIsAParseError)
{
    TempDir dir;
    // 200000 open brackets would exhaust the stack of a parser that recurses without a depth
    // limit; the load has to return false instead.
    std::string path = dir.Write("deep.json", std::string(200000, '['));
    SceneDesc scene;
    scene.selection.zoom = 3;
    EXPECT_FALSE(scene.LoadFromFile(path.c_str()));
    EXPECT_EQ(scene.selection.zoom, 3);
}

// 300 KB of empty layers, and of empty conditions inside one layer, fail the load and leave the
// scene as it was; a scene of as many layers as a list may hold loads, and it and the copies the
// program makes of it (undo steps, each request's state) stay small. Measured in a process of its
// own.
TEST(SceneDescPeakMemory, HugeListsOfEmptyObjects)
{
    // The body runs in two roles: the child does the loads and copies and returns early, while the
    // parent only obtains the peak and compares it with the limit.
    if (IsPeakMemoryChild())
    {
        // Builds the inside of a JSON list, with a comma before each item but the first: 3 gives
        // {},{},{} and 100000 gives 299999 characters.
        auto emptyObjects = [](size_t count) {
            std::string list;
            for (size_t i = 0; i < count; ++i)
                list += i ? ",{}" : "{}";
            return list;
        };
        TempDir dir;
        const std::string path =
            dir.Write("huge.json", R"({"layers":[)" + emptyObjects(100000) + R"(],"selection":{"zoom":3}})");
        const std::string nested = R"({"layers":[{"name":"one","matchers_any":[)" + emptyObjects(100000) + "]}]}";
        for (const std::string& text : {TempDir::Read(path), nested})
        {
            SceneDesc scene;
            // The first text carries zoom 3 after its long list; keeping 5 shows that nothing from
            // a rejected text is applied.
            scene.selection.zoom = 5;
            EXPECT_FALSE(scene.LoadFromString(text.c_str()));
            EXPECT_TRUE(scene.layers.empty());
            EXPECT_EQ(scene.selection.zoom, 5);
        }
        SceneDesc fromFile;
        EXPECT_FALSE(fromFile.LoadFromFile(path.c_str()));

        const std::string most = R"({"layers":[)" + emptyObjects(kSerializableMaxListLength) + "]}";
        SceneDesc scene;
        ASSERT_TRUE(scene.LoadFromString(most.c_str()));
        EXPECT_EQ(scene.layers.size(), kSerializableMaxListLength);
        std::vector<SceneDesc> copies(8, scene);
        TilerState state{Settings()};
        state.SetScene(scene);
        return;
    }
    const long kib = PeakResidentKibOfThisTest();
    // Zero would satisfy the upper limit too, so a measurement that gave nothing has to fail here.
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kPeakMemoryLimitKib);
}
