/*
 * Parses the two built-in catalogue texts into DataSourceDesc objects and checks what comes out.
 * The tests go from structure to content: first the rules both texts must keep, then the size of
 * the value lists and some exact contents, then writing and reading back, and last small or broken
 * texts. Load turns a text into a description and Find picks a layer from it by name. Each test
 * loads its own descriptions, so nothing carries over from one test to the next.
 */
#include "scene/data_source.h"
#include "scene/data_source_desc.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
// A text that does not parse marks the test as failed but still returns the description as it
// stands. ASSERT_TRUE cannot be used here, because it returns without a value and this function
// has one. Callers that index the result therefore have to check its size first.
DataSourceDesc Load(const char* text)
{
    DataSourceDesc desc;
    EXPECT_TRUE(desc.LoadFromString(text));
    return desc;
}

// Returns a pointer into desc.layers, so it is good only while that description lives and its
// layers are not changed. The name must match exactly, case included. With no such layer the
// result is nullptr.
const DataSourceDesc::LayerInfoDesc* Find(const DataSourceDesc& desc, const std::string& name)
{
    for (const auto& layer : desc.layers)
    {
        if (layer.name == name)
            return &layer;
    }
    return nullptr;
}

// One expected value list: the layer and property it belongs to, and how many values it holds.
struct ValueCount
{
    const char* layer;
    const char* property;
    size_t count;
};
} // namespace

TEST(Catalogue, BothTextsKeepTheirInvariants)
{
    struct Case
    {
        const char* text;
        // Expected size of both layerKinds and layers.
        size_t kinds;
        const char* first;
        const char* last;
    };
    for (const Case& c : {Case{NextzenCatalogueText(), 9, "boundaries", "water"},
                          Case{StreetsCatalogueText(), 16, "landuse", "housenum_label"}})
    {
        DataSourceDesc desc = Load(c.text);
        // These two stop the test on a wrong size, because front(), back() and the indexing by i
        // below need lists that are filled and equally long.
        ASSERT_EQ(desc.layerKinds.size(), c.kinds);
        ASSERT_EQ(desc.layers.size(), c.kinds);
        EXPECT_EQ(desc.layerKinds.front(), c.first);
        EXPECT_EQ(desc.layerKinds.back(), c.last);
        for (size_t i = 0; i < desc.layers.size(); ++i)
        {
            const auto& layer = desc.layers[i];
            SCOPED_TRACE(layer.name);
            // The two lists run in parallel: entry i of one names layer i of the other, so the
            // order counts as well as the contents.
            EXPECT_EQ(desc.layerKinds[i], layer.name);
            // A set drops repeats, so equal sizes mean that no field is listed twice: three fields
            // with one repeated would give 2 against 3.
            std::set<std::string> fields(layer.possibleFields.begin(), layer.possibleFields.end());
            EXPECT_EQ(fields.size(), layer.possibleFields.size()) << "repeated field";
            // Shared by the three lists below, so that insert also fails for a field already met
            // in an earlier list, not just for a repeat within one.
            std::set<std::string> typed;
            for (const auto* list :
                 {&layer.possibleStringFields, &layer.possibleNumericFields, &layer.possibleBooleanFields})
            {
                for (const std::string& field : *list)
                {
                    // Typed fields must be known fields. The reverse is not asked for: a field may
                    // be known and have no type.
                    EXPECT_TRUE(fields.count(field)) << field;
                    EXPECT_TRUE(typed.insert(field).second) << field << " is in two typed lists";
                }
            }
            for (const auto& [property, values] : layer.possibleValues)
            {
                // A value list may only belong to a known field. It must hold something and may
                // not repeat a value, so a property without known values has no entry instead of
                // an empty one.
                EXPECT_TRUE(fields.count(property)) << property;
                EXPECT_FALSE(values.empty()) << property;
                EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size()) << property;
            }
        }
    }
}

TEST(Catalogue, ValueListsHaveTheirShape)
{
    // One row for each value list of the first text. The rows are also counted, 47 here, so a list
    // added to or dropped from the catalogue needs its row added or dropped too.
    const ValueCount nextzen[] = {{"boundaries", "kind", 12},
                                  {"boundaries", "admin_level", 4},
                                  {"buildings", "kind", 5},
                                  {"buildings", "kind_detail", 152},
                                  {"buildings", "source", 1},
                                  {"buildings", "landuse_kind", 108},
                                  {"buildings", "scalerank", 5},
                                  {"buildings", "layer", 11},
                                  {"earth", "source", 3},
                                  {"earth", "kind", 8},
                                  {"landuse", "source", 2},
                                  {"landuse", "kind", 135},
                                  {"landuse", "protect_class", 6},
                                  {"places", "kind", 7},
                                  {"places", "kind_detail", 9},
                                  {"places", "admin_level", 4},
                                  {"places", "capital", 1},
                                  {"places", "region_capital", 1},
                                  {"places", "is_landuse_aoi", 1},
                                  {"pois", "source", 1},
                                  {"pois", "state", 5},
                                  {"pois", "access", 6},
                                  {"pois", "covered", 1},
                                  {"pois", "fee", 2},
                                  {"pois", "surveillance", 2},
                                  {"roads", "source", 2},
                                  {"roads", "kind", 11},
                                  {"roads", "landuse_kind", 108},
                                  {"roads", "aerialway", 14},
                                  {"roads", "aeroway", 2},
                                  {"roads", "bicycle_network", 4},
                                  {"roads", "highway", 27},
                                  {"roads", "is_bicycle_related", 1},
                                  {"roads", "is_bridge", 1},
                                  {"roads", "is_bus_route", 1},
                                  {"roads", "is_link", 1},
                                  {"roads", "is_tunnel", 1},
                                  {"roads", "leisure", 17},
                                  {"roads", "oneway", 2},
                                  {"roads", "piste_type", 10},
                                  {"roads", "railway", 7},
                                  {"roads", "segregated", 1},
                                  {"roads", "walking_network", 4},
                                  {"transit", "source", 1},
                                  {"transit", "kind", 6},
                                  {"water", "kind", 20},
                                  {"water", "source", 3}};
    // The same for the second text, with 24 rows.
    const ValueCount streets[] = {{"landuse", "class", 20},
                                  {"waterway", "class", 6},
                                  {"waterway", "type", 5},
                                  {"aeroway", "type", 4},
                                  {"structure", "class", 7},
                                  {"building", "extrude", 2},
                                  {"building", "underground", 2},
                                  {"landuse_overlay", "class", 3},
                                  {"road", "class", 25},
                                  {"road", "oneway", 2},
                                  {"road", "structure", 4},
                                  {"road", "surface", 2},
                                  {"place_label", "capital", 6},
                                  {"place_label", "class", 4},
                                  {"place_label", "type", 17},
                                  {"airport_label", "class", 2},
                                  {"airport_label", "maki", 3},
                                  {"transit_stop_label", "maki", 7},
                                  {"transit_stop_label", "mode", 12},
                                  {"transit_stop_label", "network_beta", 9},
                                  {"transit_stop_label", "stop_type", 3},
                                  {"natural_label", "class", 15},
                                  {"natural_label", "maki", 3},
                                  {"motorway_junction", "class", 19}};

    // Compares a description with a table in both directions. The total finds lists that have no
    // row, and the loop finds rows that have no list; since no row repeats a layer and property,
    // passing both means an exact match. A failed ASSERT leaves only this lambda, so the checks
    // after the call still run.
    auto check = [](const DataSourceDesc& desc, const ValueCount* begin, const ValueCount* end) {
        size_t lists = 0;
        for (const auto& layer : desc.layers)
            lists += layer.possibleValues.size();
        EXPECT_EQ(lists, static_cast<size_t>(end - begin)) << "a value list too many or too few";
        for (const ValueCount* c = begin; c != end; ++c)
        {
            const auto* layer = Find(desc, c->layer);
            ASSERT_NE(layer, nullptr) << c->layer;
            auto it = layer->possibleValues.find(c->property);
            // Stops before the iterator is used: end() must not be dereferenced below.
            ASSERT_NE(it, layer->possibleValues.end()) << c->layer << " " << c->property;
            EXPECT_EQ(it->second.size(), c->count) << c->layer << " " << c->property;
        }
    };
    DataSourceDesc first = Load(NextzenCatalogueText());
    DataSourceDesc second = Load(StreetsCatalogueText());
    check(first, std::begin(nextzen), std::end(nextzen));
    check(second, std::begin(streets), std::end(streets));

    using List = std::vector<std::string>;
    // Vectors compare element by element, so these checks fix the order of the values as well as
    // the values themselves.
    EXPECT_EQ(Find(first, "earth")->possibleValues.at("kind"),
              (List{"archipelago", "arete", "cliff", "earth", "island", "islet", "ridge", "valley"}));
    EXPECT_EQ(Find(first, "buildings")->possibleValues.at("kind"),
              (List{"address", "building", "building_part", "entrance", "exit"}));
    EXPECT_EQ(Find(first, "roads")->possibleValues.at("kind"),
              (List{"aerialway", "exit", "ferry", "highway", "major_road", "minor_road", "path", "piste", "quay",
                    "racetrack", "rail"}));
    EXPECT_EQ(Find(first, "transit")->possibleValues.at("kind"),
              (List{"light_rail", "platform", "railway", "subway", "train", "tram"}));
    // Values are kept as text even where they read as numbers or, as with "extrude" below, as
    // booleans.
    EXPECT_EQ(Find(first, "boundaries")->possibleValues.at("admin_level"), (List{"2", "4", "6", "8"}));
    EXPECT_EQ(Find(second, "building")->possibleValues.at("extrude"), (List{"true", "false"}));

    // "admin_level" of "boundaries" is known but typed nowhere.
    const auto* boundaries = Find(first, "boundaries");
    for (const auto* list :
         {&boundaries->possibleStringFields, &boundaries->possibleNumericFields, &boundaries->possibleBooleanFields})
        EXPECT_EQ(std::count(list->begin(), list->end(), "admin_level"), 0);

    // A layer with nothing but a name is still listed, with all its lists empty. Readers must tell
    // it from a layer that is absent, for which Find gives nullptr.
    const auto* water = Find(second, "water");
    ASSERT_NE(water, nullptr);
    EXPECT_TRUE(water->possibleFields.empty() && water->possibleStringFields.empty() &&
                water->possibleNumericFields.empty() && water->possibleBooleanFields.empty() &&
                water->possibleValues.empty());
    const auto* landuse = Find(second, "landuse");
    EXPECT_EQ(landuse->possibleFields, (List{"class", "type"}));
    // "class" has a value list and is a known field, yet it is not a string field: having values
    // does not give a field a type.
    EXPECT_TRUE(landuse->possibleStringFields.empty());
    // The first text has an "earth" layer and this one does not, so the two catalogues stay
    // separate.
    EXPECT_EQ(Find(second, "earth"), nullptr);

    // Checks the run of name fields by position. "name" to "name_zh-Hant" fill offsets 0 to 14, so
    // 15 entries lie between "len" and "oneway". A name added or lost in the run shifts the last
    // two checks.
    const auto* road = Find(second, "road");
    auto name = std::find(road->possibleFields.begin(), road->possibleFields.end(), "name");
    ASSERT_NE(name, road->possibleFields.end());
    EXPECT_EQ(*(name - 1), "len");
    EXPECT_EQ(*(name + 14), "name_zh-Hant");
    EXPECT_EQ(*(name + 15), "oneway");
}

TEST(Catalogue, RoundTripsThroughCompactText)
{
    for (const char* text : {NextzenCatalogueText(), StreetsCatalogueText()})
    {
        DataSourceDesc desc = Load(text);
        std::string written;
        ASSERT_TRUE(desc.ToJsonString(written));
        // The writer makes its own compact form with no line breaks, so only the parsed contents
        // can be compared, not the texts.
        EXPECT_NE(written, text);
        EXPECT_EQ(written.find('\n'), std::string::npos);
        DataSourceDesc again = Load(written.c_str());
        EXPECT_TRUE(again == desc);
        DataSourceDesc copy = desc;
        EXPECT_TRUE(copy == desc);
        // Clearing the copy must leave desc as it was, and equality must look inside the layers.
        // This needs a first layer that has value lists: "boundaries" has two and "landuse" has
        // one.
        copy.layers[0].possibleValues.clear();
        EXPECT_FALSE(copy == desc);
    }
}

TEST(Catalogue, MissingKeysAndBadTexts)
{
    // Keys may come in any order, here with the fields before the name. An unknown key such as
    // "other" is skipped, and a missing one leaves its list empty.
    DataSourceDesc desc = Load(R"({"layer_kinds":["a"],"layers":[{"possible_fields":["x"],"name":"a","other":1}]})");
    ASSERT_EQ(desc.layers.size(), 1u);
    EXPECT_EQ(desc.layers[0].name, "a");
    EXPECT_TRUE(desc.layers[0].possibleValues.empty());
    EXPECT_TRUE(desc.layers[0].possibleStringFields.empty());

    // A source whose catalogue does not parse is still registered, with an empty catalogue.
    LogCapture capture;
    // The capture has to exist before the source, because the text is parsed, and the failure
    // logged, while the source is constructed. The text breaks off inside the array.
    DataSource source(EDataSourceType::Mvt, "broken", "http://127.0.0.1:1/b", "k=", "{\"layers\": [");
    EXPECT_FALSE(capture.entries.empty());
    EXPECT_TRUE(source.desc.layers.empty());
    EXPECT_TRUE(source.desc.layerKinds.empty());
    // The failed parse does not disturb the other members: the name is kept and maxZoom has its
    // value.
    EXPECT_EQ(source.maxZoom, 22u);
    EXPECT_EQ(source.name, "broken");
}
