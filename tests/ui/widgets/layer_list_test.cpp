#include "ui/widgets/layer_list.h"
#include "ui/widgets/matcher_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
LayerList Layers(const std::vector<std::string>& names)
{
    LayerList layers(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        layers[i].name = names[i];
    return layers;
}

std::vector<std::string> Names(const LayerList& layers)
{
    std::vector<std::string> names;
    for (const SceneDesc::LayerDesc& layer : layers)
        names.push_back(layer.name);
    return names;
}

enum class Op
{
    Delete,
    Up,
    Down,
    Duplicate,
};

struct ListCase
{
    Op op;
    std::vector<std::string> before;
    int selected;
    std::vector<std::string> after;
    int selectedAfter;
};
} // namespace

TEST(LayerList, DeleteMoveAndDuplicate)
{
    const std::vector<ListCase> cases = {
        // Delete: the last layer moves the selection to the new last one.
        {Op::Delete, {"a", "b", "c"}, 2, {"a", "b"}, 1},
        {Op::Delete, {"a"}, 0, {}, -1},
        // A middle (or first) layer keeps the index, which now selects its successor.
        {Op::Delete, {"a", "b", "c"}, 1, {"a", "c"}, 1},
        {Op::Delete, {"a", "b", "c"}, 0, {"b", "c"}, 0},
        // The only layer goes even when nothing is selected; with several nothing happens.
        {Op::Delete, {"a"}, -1, {}, -1},
        {Op::Delete, {"a", "b"}, -1, {"a", "b"}, -1},
        {Op::Delete, {"a", "b"}, 7, {"a", "b"}, 7},
        {Op::Delete, {}, -1, {}, -1},
        // Move up and down swap with the neighbour, the selection follows; not past the ends.
        {Op::Up, {"a", "b", "c"}, 1, {"b", "a", "c"}, 0},
        {Op::Up, {"a", "b", "c"}, 0, {"a", "b", "c"}, 0},
        {Op::Up, {"a", "b", "c"}, -1, {"a", "b", "c"}, -1},
        {Op::Up, {"a", "b", "c"}, 3, {"a", "b", "c"}, 3},
        {Op::Down, {"a", "b", "c"}, 1, {"a", "c", "b"}, 2},
        {Op::Down, {"a", "b", "c"}, 2, {"a", "b", "c"}, 2},
        {Op::Down, {"a", "b", "c"}, -1, {"a", "b", "c"}, -1},
        {Op::Down, {}, 0, {}, 0},
        // Duplicate appends a copy named "_copy"; a copy of the copy gets it twice.
        {Op::Duplicate, {"a", "b"}, 0, {"a", "b", "a_copy"}, 0},
        {Op::Duplicate, {"a", "a_copy"}, 1, {"a", "a_copy", "a_copy_copy"}, 1},
        {Op::Duplicate, {"a"}, -1, {"a"}, -1},
        {Op::Duplicate, {"a"}, 1, {"a"}, 1},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const ListCase& c = cases[i];
        LayerList layers = Layers(c.before);
        int selected = c.selected;
        switch (c.op)
        {
        case Op::Delete:
            DeleteSelectedLayer(layers, selected);
            break;
        case Op::Up:
            MoveSelectedLayerUp(layers, selected);
            break;
        case Op::Down:
            MoveSelectedLayerDown(layers, selected);
            break;
        case Op::Duplicate:
            DuplicateSelectedLayer(layers, selected);
            break;
        }
        EXPECT_EQ(Names(layers), c.after) << "case " << i;
        EXPECT_EQ(selected, c.selectedAfter) << "case " << i;
    }
}

TEST(LayerList, DuplicateCopiesEverySavedField)
{
    LayerList layers(1);
    layers[0].material.roughness = 0.25f;
    layers[0].matchersAny.resize(2);
    layers[0].matchersAny[1].key = "kind";
    DuplicateSelectedLayer(layers, 0);
    ASSERT_EQ(layers.size(), 2u);
    layers[1].name = layers[0].name;
    EXPECT_TRUE(layers[1] == layers[0]);
}

TEST(LayerList, AddAppendsTheDefaultLayer)
{
    LayerList layers;
    AddLayer(layers);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "layer");
    EXPECT_EQ(layers[0].source, "nextzen-v1-mvt");
    EXPECT_EQ(layers[0].layerKind, "earth");
    EXPECT_EQ(layers[0].builderType, "Polygon");
}

TEST(LayerList, AFullListTakesNoMoreLayersAndSaysWhy)
{
    LayerList layers(kSerializableMaxListLength - 1);
    EXPECT_EQ(AddLayer(layers), "");
    ASSERT_EQ(layers.size(), kSerializableMaxListLength);
    const std::string added = AddLayer(layers);
    const std::string duplicated = DuplicateSelectedLayer(layers, 0);
    EXPECT_EQ(layers.size(), kSerializableMaxListLength);
    EXPECT_NE(added.find("at most 16384"), std::string::npos) << added;
    EXPECT_EQ(duplicated, added);
    std::vector<MatcherDesc> matchers(kSerializableMaxListLength);
    EXPECT_EQ(AddMatcher(matchers, 0), added);
    EXPECT_EQ(matchers.size(), kSerializableMaxListLength);
}

TEST(LayerList, SourceAndLayerKindRules)
{
    TilerState tiler;
    const DataSource* streets = tiler.FindDataSource(kStreetsSourceName);
    ASSERT_NE(streets, nullptr);
    ASSERT_FALSE(streets->desc.layerKinds.empty());

    SceneDesc::LayerDesc before;
    before.layerKind = "roads";
    before.matchersAll.resize(1);
    before.matchersAny.resize(2);
    before.matchersNone.resize(1);

    // Another source: its first layer kind, and the matchers go with the old kind.
    SceneDesc::LayerDesc layer = before;
    layer.source = kStreetsSourceName;
    ApplyLayerSourceRules(layer, before, tiler);
    EXPECT_EQ(layer.layerKind, streets->desc.layerKinds.front());
    EXPECT_TRUE(layer.matchersAll.empty() && layer.matchersAny.empty() && layer.matchersNone.empty());

    // Another layer kind on the same source clears them too.
    layer = before;
    layer.layerKind = "water";
    ApplyLayerSourceRules(layer, before, tiler);
    EXPECT_EQ(layer.layerKind, "water");
    EXPECT_TRUE(layer.matchersAny.empty());

    // An edit of something else keeps them.
    layer = before;
    layer.name = "renamed";
    ApplyLayerSourceRules(layer, before, tiler);
    EXPECT_EQ(layer.matchersAny.size(), 2u);

    // An unknown source name changes nothing else.
    layer = before;
    layer.source = "no-such-source";
    ApplyLayerSourceRules(layer, before, tiler);
    EXPECT_EQ(layer.layerKind, "roads");
    EXPECT_EQ(layer.matchersAny.size(), 2u);

    // A document source has the one layer kind "geojson", whatever was chosen.
    tiler.dataSources.emplace_back(EDataSourceType::GeoJsonDocument, "document", "", "", nullptr);
    layer = before;
    layer.source = "document";
    ApplyLayerSourceRules(layer, before, tiler);
    EXPECT_EQ(layer.layerKind, "geojson");
    EXPECT_TRUE(layer.matchersNone.empty());
}
