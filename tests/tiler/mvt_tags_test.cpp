#include "scene/matcher.h"
#include "support/mvt_corpus.h"
#include "support/mvt_layer_builder.h"
#include "support/mvt_writer.h"
#include "tiler/pbf_reader.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
// Every feature's properties read straight from the tile bytes into maps, tag by tag, as the
// decoder read them before it kept the tags: the reference for the kept tags.
struct EagerFeature
{
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
};

struct EagerValue
{
    int kind = -1; // 0 text, 1 number, -1 unusable
    std::string text;
    double number = 0.0;
};

EagerValue ReadEagerValue(PbfReader message)
{
    EagerValue value;
    auto number = [&](double n) {
        value.kind = std::isfinite(n) ? 1 : -1;
        value.number = n;
    };
    while (message.Next())
    {
        const uint32_t wire = message.WireType();
        if (message.field == 1 && wire == EPbfWireType::LengthDelimited)
        {
            size_t length = 0;
            const uint8_t* bytes = message.ReadBytes(length);
            value.text.assign(reinterpret_cast<const char*>(bytes), length);
            value.kind = 0;
        }
        else if (message.field == 2 && wire == EPbfWireType::Fixed32)
        {
            if (message.Remaining() < 4)
                break;
            number(message.ReadFloat());
        }
        else if (message.field == 3 && wire == EPbfWireType::Fixed64)
        {
            if (message.Remaining() < 8)
                break;
            number(message.ReadDouble());
        }
        else if (message.field == 4 && wire == EPbfWireType::Varint)
            number(static_cast<double>(message.ReadInt64()));
        else if (message.field == 5 && wire == EPbfWireType::Varint)
            number(static_cast<double>(message.ReadVarint()));
        else if (message.field == 6 && wire == EPbfWireType::Varint)
            number(static_cast<double>(message.ReadSVarint()));
        else if (message.field == 7 && wire == EPbfWireType::Varint)
        {
            value.text = message.ReadBool() ? "true" : "false";
            value.kind = 0;
        }
        else
            message.Skip();
    }
    return value;
}

std::vector<std::vector<EagerFeature>> ReadEagerly(const std::vector<uint8_t>& tile)
{
    std::vector<std::vector<EagerFeature>> layers;
    PbfReader reader(tile.data(), tile.size());
    while (reader.Next())
    {
        if (reader.field != 3 || reader.WireType() != EPbfWireType::LengthDelimited)
        {
            reader.Skip();
            continue;
        }
        PbfReader layer = reader.ReadMessage();
        std::vector<std::string> keys;
        std::vector<EagerValue> values;
        std::vector<PbfReader> features;
        while (layer.Next())
        {
            if (layer.WireType() != EPbfWireType::LengthDelimited)
                layer.Skip();
            else if (layer.field == 2)
                features.push_back(layer.ReadMessage());
            else if (layer.field == 3)
            {
                size_t length = 0;
                const uint8_t* bytes = layer.ReadBytes(length);
                keys.emplace_back(reinterpret_cast<const char*>(bytes), length);
            }
            else if (layer.field == 4)
                values.push_back(ReadEagerValue(layer.ReadMessage()));
            else
                layer.Skip();
        }
        layers.emplace_back();
        for (PbfReader feature : features)
        {
            EagerFeature& eager = layers.back().emplace_back();
            while (feature.Next())
            {
                if (feature.field != 2 || feature.WireType() != EPbfWireType::LengthDelimited)
                {
                    feature.Skip();
                    continue;
                }
                PbfReader tags = feature.ReadMessage();
                while (tags.HasMore())
                {
                    const uint64_t key = tags.ReadVarint();
                    if (!tags.HasMore())
                        break;
                    const uint64_t value = tags.ReadVarint();
                    if (key >= keys.size() || value >= values.size() || values[value].kind < 0)
                        continue;
                    if (values[value].kind == 0)
                        eager.texts[keys[key]] = values[value].text;
                    else
                        eager.numbers[keys[key]] = values[value].number;
                }
            }
        }
    }
    return layers;
}

// A layer that reads the tags' edge cases: a key given twice, values of no use, indices past the
// tables, two tags fields in one feature (the first with an incomplete pair), every key. Its key
// count picks the way a feature's properties are ranked: through one word of bits (up to 32), a
// word a kind (up to 64), or words of bits.
std::vector<uint8_t> AwkwardTile(uint64_t keys)
{
    PbfWriter body;
    // The last three keys name the first three again.
    for (uint64_t key = 0; key < keys; ++key)
        body.BytesField(3, "k" + std::to_string(key % (keys - 3)));
    body.MessageField(4, MvtStringValue("text"));
    body.MessageField(4, MvtDoubleValue(2.5));
    body.MessageField(4, MvtDoubleValue(std::nan("")));
    body.MessageField(4, PbfWriter().VarintField(9, 1));
    body.MessageField(4, MvtStringValue(std::string("nul\0inside", 10)));
    body.MessageField(4, PbfWriter().VarintField(7, 1));
    const MvtGeometry point = MvtGeometry().MoveTo({{1, 1}});
    const uint64_t again = keys - 3;
    body.MessageField(2, MvtFeature(1, {0, 0, again, 1, 1, 2, 2, 3, 3, 4, keys - 1, 5, keys, 0, 0, 6, 5}, point));
    PbfWriter twoFields = MvtFeature(1, {4, 0, 5}, point);
    twoFields.BytesField(2, PackedVarints({keys - 4, 1, 5, 5, 4, 4}));
    body.MessageField(2, twoFields);
    // The first field's incomplete pair names a key the second does not: it stays dropped.
    PbfWriter cutKey = MvtFeature(1, {4, 0, 7}, point);
    cutKey.BytesField(2, PackedVarints({keys - 4, 1}));
    body.MessageField(2, cutKey);
    body.MessageField(2, MvtFeature(1, {}, point));
    // Every key, texts and numbers in turn, and every key a text, so that the highest ranks are
    // read too, of either kind.
    std::vector<uint64_t> every;
    std::vector<uint64_t> texts;
    for (uint64_t key = 0; key < keys; ++key)
    {
        every.insert(every.end(), {key, key % 2});
        texts.insert(texts.end(), {key, 0});
    }
    body.MessageField(2, MvtFeature(1, every, point));
    body.MessageField(2, MvtFeature(1, texts, point));
    return MvtTile({{"awkward", body}});
}

// A layer of more names than a feature's properties are ranked through bits for: 300 keys, of
// which the last 40 repeat names of the first, and features whose tags repeat names (through one
// key or two), name keys or values past the tables and values of no use.
std::vector<uint8_t> ManyKeysTile()
{
    PbfWriter body;
    for (int key = 0; key < 300; ++key)
        body.BytesField(3, "m" + std::to_string(key < 260 ? key : key - 260));
    for (int value = 0; value < 30; ++value)
        body.MessageField(4, value % 3 ? MvtStringValue("v" + std::to_string(value)) : MvtDoubleValue(value));
    body.MessageField(4, PbfWriter().VarintField(9, 1));
    const MvtGeometry point = MvtGeometry().MoveTo({{1, 1}});
    for (uint64_t feature = 0; feature < 40; ++feature)
    {
        std::vector<uint64_t> tags;
        for (uint64_t tag = 0; tag < 12; ++tag)
        {
            tags.push_back((feature * 37 + tag * 53) % 300);
            tags.push_back((feature + tag * 7) % 31);
        }
        // The same names again through their other keys, and indices past the tables.
        tags.insert(tags.end(), {feature % 40, feature % 29, 260 + feature % 40, (feature + 1) % 29, 300, 1, 2, 31});
        body.MessageField(2, MvtFeature(1, tags, point));
    }
    return MvtTile({{"many", body}});
}

// Conditions on each of the layer's first keys and on the names the tiler reads.
std::vector<Matcher*> MatchersFor(const std::vector<std::string>& keys, const EagerFeature& sample)
{
    std::vector<Matcher*> matchers;
    for (const std::string& key : keys)
    {
        const auto text = sample.texts.find(key);
        matchers.push_back(MatcherCreateEquals(key.c_str(), text != sample.texts.end() ? text->second.c_str() : "x"));
        matchers.push_back(MatcherCreateEquals(key.c_str(), "1"));
        matchers.push_back(MatcherCreateExists(key.c_str()));
        matchers.push_back(MatcherCreateRange(key.c_str(), 2.0, 200.0));
        matchers.push_back(MatcherCreateRegex(key.c_str(), "[A-Z].*"));
    }
    return matchers;
}
} // namespace

// The tiler reads a few properties of each feature from its kept tags: every property and every
// condition must come out as reading every tag into maps would have made them.
TEST(MvtTags, KeptTagsReadAsEveryTagReadIntoMaps)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tiles;
    for (const MvtCorpusTile& tile : MvtCorpus())
    {
        // One of the street-map shaped tiles; the families stand for the other kinds.
        if (tile.realShaped)
        {
            tiles.emplace_back(tile.name, tile.bytes);
            break;
        }
    }
    for (size_t family = 0; family < MvtFamilies().size(); ++family)
        if (!MvtFamilies()[family].ofOtherFamilies)
            tiles.emplace_back(MvtFamilies()[family].name, MvtFamilyTile(family, 0));
    for (const uint64_t keys : {8, 32, 33, 64, 70})
        tiles.emplace_back("awkward, " + std::to_string(keys) + " keys", AwkwardTile(keys));
    tiles.emplace_back("many keys", ManyKeysTile());

    size_t compared = 0;
    for (const auto& [name, bytes] : tiles)
    {
        SCOPED_TRACE(name);
        ParsedTile parsed;
        ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
        const std::vector<std::vector<EagerFeature>> eager = ReadEagerly(bytes);
        ASSERT_EQ(parsed.layers.size(), eager.size());
        for (size_t l = 0; l < eager.size(); ++l)
        {
            const TileFeatures& features = parsed.layers[l].features;
            ASSERT_EQ(features.size(), eager[l].size());
            std::vector<std::string> keys = {"name", "height", "class", "k66", "no such key", ""};
            for (size_t key = 0; key < features.Store().keys.size() && key < 4; ++key)
                keys.push_back(features.Store().Key(key).str());
            std::vector<Matcher*> matchers = MatchersFor(keys, eager[l].front());
            // The large layers' first features show what their later ones would.
            for (size_t f = 0; f < eager[l].size() && f < 400; ++f)
            {
                const TileFeatureView view = features[f];
                const EagerFeature& expected = eager[l][f];
                ASSERT_EQ(view.stringProperties.ToMap(), expected.texts) << "layer " << l << " feature " << f;
                ASSERT_EQ(view.numericProperties.ToMap(), expected.numbers) << "layer " << l << " feature " << f;
                const TileTextProperties texts(expected.texts);
                const TileNumberProperties numbers(expected.numbers);
                for (size_t m = 0; m < matchers.size(); ++m)
                    ASSERT_EQ(MatcherEvaluate(matchers[m], view.stringProperties, view.numericProperties),
                              MatcherEvaluate(matchers[m], texts, numbers))
                        << "layer " << l << " feature " << f << " condition " << m << " on " << keys[m / 5];
                for (const std::string& key : keys)
                {
                    TileText text;
                    double number = 0.0;
                    EXPECT_EQ(view.stringProperties.Find(key, text), expected.texts.count(key) != 0);
                    EXPECT_EQ(view.numericProperties.Find(key, number), expected.numbers.count(key) != 0);
                    if (expected.texts.count(key))
                    {
                        EXPECT_EQ(text.str(), expected.texts.at(key));
                    }
                    if (expected.numbers.count(key))
                    {
                        EXPECT_EQ(number, expected.numbers.at(key));
                    }
                }
                ++compared;
            }
            for (Matcher* matcher : matchers)
                MatcherFree(matcher);
        }
    }
    EXPECT_GT(compared, 5000u);
}

namespace
{
// Three layers that hold one name at different key indices, or not at all; the third repeats a
// key in its table and gives a feature a tag twice under one name.
std::vector<uint8_t> LayersSharingNames()
{
    const MvtGeometry point = MvtGeometry().MoveTo({{1, 1}});
    std::vector<std::pair<std::string, PbfWriter>> layers;
    MvtLayerBuilder first;
    for (int i = 0; i < 6; ++i)
    {
        std::vector<uint64_t> tags;
        first.TextTag(tags, "kind", i % 2 ? "park" : "wood");
        first.NumberTag(tags, "height", 10.0 * i);
        if (i % 3 == 0)
            first.TextTag(tags, "name", "n" + std::to_string(i));
        first.Feature(1, tags, point);
    }
    layers.emplace_back("first", first.Body(4096));
    MvtLayerBuilder second;
    for (int i = 0; i < 6; ++i)
    {
        std::vector<uint64_t> tags;
        second.NumberTag(tags, "height", 25.0 + i);
        second.TextTag(tags, "class", i % 2 ? "primary" : "track");
        if (i % 2 == 0)
            second.TextTag(tags, "kind", "park");
        second.NumberTag(tags, "tunnel", 1.0);
        second.Feature(1, tags, point);
    }
    layers.emplace_back("second", second.Body(4096));
    PbfWriter third;
    for (const char* key : {"zeta", "name", "kind", "name"})
        third.BytesField(3, key);
    third.MessageField(4, MvtStringValue("park"));
    third.MessageField(4, MvtDoubleValue(30.0));
    third.MessageField(4, MvtStringValue("later"));
    third.MessageField(2, MvtFeature(1, {1, 0, 3, 2, 2, 0, 0, 1}, point));
    third.MessageField(2, MvtFeature(1, {3, 0, 2, 1}, point));
    third.MessageField(2, MvtFeature(1, {0, 2}, point));
    layers.emplace_back("third", third);
    return MvtTile(layers);
}

Matcher* Leaf(int kind, const char* key)
{
    switch (kind)
    {
    case 0:
        return MatcherCreateEquals(key, "park");
    case 1:
        return MatcherCreateExists(key);
    case 2:
        return MatcherCreateRange(key, 20.0, 40.0);
    default:
        return MatcherCreateRegex(key, "p.*");
    }
}

// Trees of every group kind over leaves on keys present in some layers only, with empty groups
// and null children, as a scene's layers and its hand-made conditions give them.
std::vector<Matcher*> Trees()
{
    const char* keys[] = {"kind", "height", "name", "class", "tunnel", "absent"};
    std::vector<Matcher*> trees;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
        {
            const int kind = (a + b) % 4;
            trees.push_back(Leaf(kind, keys[a]));
            trees.push_back(MatcherCreateAny({Leaf(kind, keys[a]), Leaf((kind + 1) % 4, keys[b])}));
            trees.push_back(MatcherCreateAll({Leaf(kind, keys[a]), Leaf((kind + 2) % 4, keys[b]), nullptr}));
            trees.push_back(MatcherCreateNone({Leaf(kind, keys[a])}));
            trees.push_back(MatcherCreateNone({Leaf(kind, keys[a]), Leaf((kind + 3) % 4, keys[b])}));
            trees.push_back(MatcherCreateAll({MatcherCreateAny({}), MatcherCreateAll({Leaf(kind, keys[a])}),
                                              MatcherCreateNone({Leaf((kind + 1) % 4, keys[b])})}));
            trees.push_back(MatcherCreateAny({MatcherCreateNone({}), MatcherCreateAll({}), Leaf(kind, keys[b])}));
            // Live groups inside groups, each followed by another step.
            trees.push_back(MatcherCreateAll({MatcherCreateAny({Leaf(kind, keys[a]), Leaf(kind, keys[b])}),
                                              MatcherCreateNone({Leaf(0, keys[b]), Leaf(1, keys[a])}),
                                              Leaf((kind + 1) % 4, keys[a])}));
            trees.push_back(MatcherCreateAny({MatcherCreateAll({Leaf(kind, keys[a]), Leaf(2, keys[b])}),
                                              MatcherCreateNone({Leaf(kind, keys[b])}), Leaf(3, keys[a])}));
            // None of one live group, alone or once a child on a key no layer has is dropped.
            trees.push_back(
                MatcherCreateNone({MatcherCreateAny({Leaf(kind, keys[a]), Leaf((kind + 1) % 4, keys[b])})}));
            trees.push_back(MatcherCreateNone(
                {Leaf(1, "absent"), MatcherCreateAll({Leaf(kind, keys[a]), Leaf((kind + 2) % 4, keys[b])})}));
        }
    // An Any that holds at its first child, then a condition that differs from its second.
    trees.push_back(MatcherCreateAll(
        {MatcherCreateAny({Leaf(0, "kind"), Leaf(1, "tunnel")}), MatcherCreateEquals("class", "primary")}));
    trees.push_back(MatcherCreateAny({Leaf(2, "m3"), Leaf(0, "m299")}));
    trees.push_back(MatcherCreateAny({}));
    trees.push_back(MatcherCreateNone({nullptr}));
    trees.push_back(nullptr);
    return trees;
}
} // namespace

// A name looked up in a layer beforehand reads what the name reads: from that layer's features, and
// from those of a layer that holds the name at another index, not at all, or more than once. So do
// the conditions as a layer decides them, and a list of properties walks its names in byte order,
// each once, the last tag under a name counting.
TEST(MvtTags, NamesLookedUpOnceReadAsByName)
{
    // The awkward layers of 32 and 33 keys: the most whose features keep their texts' ranks as bits,
    // their highest rank read too, and the fewest that do not.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tiles = {{"sharing", LayersSharingNames()},
                                                                       {"awkward 32", AwkwardTile(32)},
                                                                       {"awkward 33", AwkwardTile(33)},
                                                                       {"awkward 70", AwkwardTile(70)},
                                                                       {"many keys", ManyKeysTile()}};
    for (size_t family = 0; family < MvtFamilies().size(); ++family)
        if (!MvtFamilies()[family].ofOtherFamilies)
            tiles.emplace_back(MvtFamilies()[family].name, MvtFamilyTile(family, 1));
    const std::vector<std::string> names = {"kind", "height", "name", "class", "tunnel", "absent", "k0", "k1",
                                            "k9",   "k28",    "k29",  "k66",   "m3",     "m299",   ""};
    std::vector<Matcher*> trees = Trees();
    size_t compared = 0;
    for (const auto& [tileName, bytes] : tiles)
    {
        SCOPED_TRACE(tileName);
        ParsedTile parsed;
        ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
        const std::vector<std::vector<EagerFeature>> eager = ReadEagerly(bytes);
        for (size_t looked = 0; looked < parsed.layers.size(); ++looked)
        {
            const TileFeatureStore& store = parsed.layers[looked].features.Store();
            std::vector<TileKey> keys;
            for (const std::string& name : names)
                keys.emplace_back(store, name);
            std::vector<MatcherKeys> decided;
            for (Matcher* tree : trees)
                decided.push_back(MatcherResolveKeys(tree, store));
            for (size_t read = 0; read < parsed.layers.size(); ++read)
            {
                const TileFeatures& features = parsed.layers[read].features;
                for (size_t f = 0; f < features.size() && f < 60; ++f)
                {
                    SCOPED_TRACE("keys of layer " + std::to_string(looked) + ", feature " + std::to_string(f) +
                                 " of layer " + std::to_string(read));
                    const TileFeatureView view = features[f];
                    const EagerFeature& expected = eager[read][f];
                    for (size_t k = 0; k < names.size(); ++k)
                    {
                        TileText text;
                        double number = 0.0;
                        const auto textFound = expected.texts.find(names[k]);
                        const auto numberFound = expected.numbers.find(names[k]);
                        ASSERT_EQ(view.stringProperties.Find(keys[k], text), textFound != expected.texts.end())
                            << names[k];
                        ASSERT_EQ(view.numericProperties.Find(keys[k], number), numberFound != expected.numbers.end())
                            << names[k];
                        if (textFound != expected.texts.end())
                        {
                            ASSERT_EQ(text.str(), textFound->second) << names[k];
                        }
                        if (numberFound != expected.numbers.end())
                        {
                            ASSERT_EQ(number, numberFound->second) << names[k];
                        }
                    }
                    for (size_t t = 0; t < trees.size(); ++t)
                    {
                        const bool byName = MatcherEvaluate(trees[t], view.stringProperties, view.numericProperties);
                        ASSERT_EQ(MatcherEvaluate(trees[t], decided[t], view.stringProperties, view.numericProperties),
                                  byName)
                            << "tree " << t;
                        // What a layer answers without evaluating the tree.
                        if (decided[t].Decides(view.stringProperties, view.numericProperties, trees[t]))
                        {
                            ASSERT_EQ(decided[t].decided != 0, byName) << "tree " << t;
                        }
                    }
                    if (looked != read)
                        continue;
                    std::vector<std::pair<std::string, std::string>> texts;
                    for (const auto& [name, text] : view.stringProperties)
                        texts.emplace_back(name.str(), text.str());
                    ASSERT_EQ(texts, (std::vector<std::pair<std::string, std::string>>(expected.texts.begin(),
                                                                                       expected.texts.end())));
                    std::vector<std::pair<std::string, double>> numbers;
                    for (const auto& [name, number] : view.numericProperties)
                        numbers.emplace_back(name.str(), number);
                    ASSERT_EQ(numbers, (std::vector<std::pair<std::string, double>>(expected.numbers.begin(),
                                                                                    expected.numbers.end())));
                    ASSERT_EQ(view.stringProperties.size(), expected.texts.size());
                    ASSERT_EQ(view.numericProperties.size(), expected.numbers.size());
                    ++compared;
                }
            }
        }
    }
    for (Matcher* tree : trees)
        MatcherFree(tree);
    EXPECT_GT(compared, 400u);
}

// What the lookup promises of itself: the rank of the name in its layer (the place of its first
// key in the order of the keys' bytes), no rank where the layer lacks it, and a lookup by text in
// a store made by hand.
TEST(MvtTags, ANameLooksUpItsKeyInItsLayer)
{
    ParsedTile parsed;
    ASSERT_TRUE(ParseMvtTile(LayersSharingNames(), TileDesc(), parsed));
    ASSERT_EQ(parsed.layers.size(), 3u);
    const TileFeatureStore& first = parsed.layers[0].features.Store();
    const TileFeatureStore& second = parsed.layers[1].features.Store();
    const TileFeatureStore& third = parsed.layers[2].features.Store();
    struct Case
    {
        const TileFeatureStore* store;
        const char* name;
        uint32_t rank;
    };
    // The first layer's keys in byte order: height, kind, name; the second's class, height, kind,
    // tunnel; the third's kind, name, name, zeta, where "name" ranks 1 for both of its keys.
    const Case cases[] = {
        {&first, "kind", 1},
        {&first, "height", 0},
        {&first, "name", 2},
        {&second, "height", 1},
        {&second, "kind", 2},
        {&second, "name", TileKey::kAbsent},
        {&third, "name", 1},
        {&third, "zeta", 3},
        {&third, "kind", 0},
        {&third, "", TileKey::kAbsent},
        {&first, "kin", TileKey::kAbsent},
    };
    for (const Case& c : cases)
    {
        const TileKey key(*c.store, c.name);
        EXPECT_EQ(key.Store(), c.store) << c.name;
        EXPECT_EQ(key.Index(), c.rank) << c.name;
    }
    const TileFeatures made({[] {
        TileFeature feature;
        feature.stringProperties = {{"kind", "park"}};
        return feature;
    }()});
    const TileKey byText(made.Store(), "kind");
    EXPECT_EQ(byText.Store(), nullptr);
    TileText text;
    EXPECT_TRUE(made[0].stringProperties.Find(byText, text));
    EXPECT_EQ(text, "park");
    // The later of two tags under one name counts, whichever key of the name it has.
    EXPECT_TRUE(parsed.layers[2].features[0].stringProperties.Find(TileKey(third, "name"), text));
    EXPECT_EQ(text, "later");
    // find names the entry by its key's text, whichever key of a repeated name the tag has.
    ParsedTile awkward;
    ASSERT_TRUE(ParseMvtTile(AwkwardTile(70), TileDesc(), awkward));
    const TileTextProperties texts = awkward.layers[0].features[0].stringProperties;
    const auto found = texts.find("k2");
    ASSERT_TRUE(found != texts.end());
    EXPECT_EQ(found->first, "k2");
    EXPECT_EQ(found->second, "true");
}

// A decoded feature's lists as generic code walks them: the polygons counted from the rings that
// start one, and iterators over properties that differ wherever they stand apart.
TEST(MvtTags, ADecodedFeatureCountsItsPolygonsAndStepsThroughItsProperties)
{
    MvtGeometry rings;
    rings.Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}})
        .Ring({{2, 2}, {8, 2}, {8, 8}, {2, 8}})
        .Ring({{20, 0}, {20, 5}, {25, 5}});
    MvtLayerBuilder builder;
    std::vector<uint64_t> tags;
    for (const char* key : {"c", "a", "b"})
        builder.TextTag(tags, key, key);
    builder.NumberTag(tags, "n", 1.0);
    builder.Feature(3, tags, rings);
    std::vector<uint8_t> bytes = MvtTile({{"shapes", builder.Body(4096)}});
    ParsedTile shapes;
    ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), shapes));
    const TileFeatureView shape = shapes.layers[0].features[0];
    ASSERT_EQ(shape.polygons.size(), 2u);
    EXPECT_FALSE(shape.polygons.empty());
    EXPECT_EQ(shape.polygons[0].size(), 2u);
    EXPECT_EQ(shape.polygons[1].size(), 1u);

    ParsedTile awkward;
    ASSERT_TRUE(ParseMvtTile(AwkwardTile(70), TileDesc(), awkward));
    // Keys few enough for a mask, and more than 64.
    for (const TileTextProperties& texts : {shape.stringProperties, awkward.layers[0].features[0].stringProperties})
    {
        ASSERT_GE(texts.size(), 2u);
        TileTextProperties::iterator first = texts.begin();
        TileTextProperties::iterator second = first;
        EXPECT_TRUE(first == second);
        ++second;
        EXPECT_TRUE(first != second);
        EXPECT_NE((*first).first, (*second).first);
        EXPECT_EQ(static_cast<size_t>(std::distance(texts.begin(), texts.end())), texts.size());
    }
}

// A text property compares up to its first NUL byte: no further, and no less.
TEST(MvtTags, ATextComparesUpToItsFirstNul)
{
    const TileTextProperties texts{{"kind", std::string("ab\0cd", 5)}};
    const TileNumberProperties numbers;
    const std::pair<const char*, bool> cases[] = {{"ab", true}, {"abc", false}, {"a", false}, {"", false}};
    for (const auto& [value, holds] : cases)
    {
        Matcher* equals = MatcherCreateEquals("kind", value);
        EXPECT_EQ(MatcherEvaluate(equals, texts, numbers), holds) << value;
        MatcherFree(equals);
    }
}

// A layer of `features` points whose few values many features share, one text twice in the table
// and one cut short by a NUL byte, as in a tile whose values an Equals marks once for the layer.
std::vector<uint8_t> SharedValuesTile(int features)
{
    PbfWriter layer;
    for (const char* key : {"kind", "rank", "flag"})
        layer.BytesField(3, key);
    const std::string texts[] = {"park", std::string("park\0x", 6), "parks", "par", "10", "park", "true", ""};
    for (const std::string& text : texts)
        layer.MessageField(4, MvtStringValue(text));
    // Value 8 is a number whose eight bytes read as the text "parkpark".
    double parkpark = 0.0;
    std::memcpy(&parkpark, "parkpark", sizeof(parkpark));
    for (double number : {parkpark, 10.0, 1.0, 0.0})
        layer.MessageField(4, MvtDoubleValue(number));
    // Value 12 has no field that could be used.
    layer.MessageField(4, PbfWriter());
    const MvtGeometry point = MvtGeometry().MoveTo({{1, 1}});
    for (int i = 0; i < features; ++i)
    {
        std::vector<uint64_t> tags = {0, static_cast<uint64_t>(i % 9), 1, static_cast<uint64_t>(9 + i % 3)};
        if (i % 4 == 1)
            tags.insert(tags.end(), {2, 6});
        else if (i % 4 == 2)
            tags.insert(tags.end(), {2, static_cast<uint64_t>(9 + i % 3)});
        else if (i % 4 == 3)
            tags.insert(tags.end(), {1, 4, 2, 12});
        layer.MessageField(2, MvtFeature(1, tags, point));
    }
    return MvtTile({{"shared", layer}});
}

// An Equals reads what it reads by name whether the layer's values were marked for it beforehand
// (a layer of no more values than features) or each feature's text is compared, and an Equals no
// value of a marked layer holds is decided by the layer.
TEST(MvtTags, AnEqualsOfMarkedValuesReadsAsByName)
{
    struct Tree
    {
        Matcher* tree;
        // No value of the layer, of any key, equals it.
        bool none;
    };
    const Tree trees[] = {
        {MatcherCreateEquals("kind", "park"), false},
        {MatcherCreateEquals("kind", "par"), false},
        {MatcherCreateEquals("kind", ""), false},
        {MatcherCreateEquals("kind", "forest"), true},
        // Only a text is a text: neither a number's bytes nor a value of no use.
        {MatcherCreateEquals("kind", "parkpark"), true},
        {MatcherCreateEquals("flag", ""), false},
        {MatcherCreateEquals("kind", "10"), false},
        {MatcherCreateEquals("rank", "10"), false},
        {MatcherCreateEquals("rank", "1"), false},
        {MatcherCreateEquals("rank", "park"), false},
        {MatcherCreateEquals("rank", "2"), true},
        {MatcherCreateIsTrue("flag"), false},
        {MatcherCreateEquals("flag", "0"), false},
        {MatcherCreateNone({MatcherCreateEquals("kind", "park")}), false},
        {MatcherCreateAny({MatcherCreateEquals("kind", "par"), MatcherCreateEquals("rank", "1")}), false},
        {MatcherCreateAll({MatcherCreateEquals("kind", "parks"), MatcherCreateExists("flag")}), false},
        {MatcherCreateAll({MatcherCreateEquals("kind", "park"), MatcherCreateEquals("flag", "0")}), false},
    };
    for (int features : {40, 5})
    {
        SCOPED_TRACE(std::to_string(features) + " features");
        ParsedTile parsed;
        ASSERT_TRUE(ParseMvtTile(SharedValuesTile(features), TileDesc(), parsed));
        const TileFeatures& layer = parsed.layers[0].features;
        ASSERT_EQ(layer.size(), static_cast<size_t>(features));
        const bool marked = layer.Store().values.size() <= layer.size();
        for (size_t t = 0; t < std::size(trees); ++t)
        {
            SCOPED_TRACE("tree " + std::to_string(t));
            const MatcherKeys keys = MatcherResolveKeys(trees[t].tree, layer.Store());
            size_t held = 0;
            for (size_t f = 0; f < layer.size(); ++f)
            {
                const TileFeatureView view = layer[f];
                const bool byName = MatcherEvaluate(trees[t].tree, view.stringProperties, view.numericProperties);
                ASSERT_EQ(MatcherEvaluate(trees[t].tree, keys, view.stringProperties, view.numericProperties), byName)
                    << "feature " << f;
                held += byName ? 1 : 0;
            }
            if (trees[t].none)
            {
                EXPECT_EQ(held, 0u);
                EXPECT_EQ(keys.decided, marked ? 0 : -1);
            }
        }
    }
    for (const Tree& tree : trees)
        MatcherFree(tree.tree);
}

// Keys made anew in the room of keys made before, for one tree and layer after another, read and
// decide as keys made fresh: nothing of the tree or the layer they were made for stays.
TEST(MvtTags, KeysMadeAnewReadAsKeysMadeFresh)
{
    std::vector<Matcher*> trees = Trees();
    trees.push_back(MatcherCreateEquals("kind", "forest"));
    trees.push_back(MatcherCreateEquals("rank", "1"));
    std::vector<ParsedTile> tiles(2);
    ASSERT_TRUE(ParseMvtTile(LayersSharingNames(), TileDesc(), tiles[0]));
    ASSERT_TRUE(ParseMvtTile(SharedValuesTile(40), TileDesc(), tiles[1]));
    MatcherKeys reused;
    size_t decided = 0;
    for (const ParsedTile& tile : tiles)
        for (const TileLayer& layer : tile.layers)
            for (size_t t = 0; t < trees.size(); ++t)
            {
                SCOPED_TRACE(layer.name + ", tree " + std::to_string(t));
                MatcherResolveKeys(trees[t], layer.features.Store(), reused);
                const MatcherKeys fresh = MatcherResolveKeys(trees[t], layer.features.Store());
                ASSERT_EQ(reused.decided, fresh.decided);
                ASSERT_EQ(reused.oneText, fresh.oneText);
                decided += fresh.decided >= 0 ? 1 : 0;
                for (const TileFeatureView view : layer.features)
                {
                    ASSERT_EQ(MatcherEvaluate(trees[t], reused, view.stringProperties, view.numericProperties),
                              MatcherEvaluate(trees[t], view.stringProperties, view.numericProperties));
                }
            }
    for (Matcher* tree : trees)
        MatcherFree(tree);
    // Trees the layers decide and trees they do not follow each other.
    EXPECT_GT(decided, 20u);
    EXPECT_LT(decided, 4 * trees.size() - 20);
}

// A view whose texts are of one layer and whose numbers are of another reads as by name with the
// first layer's keys: what that layer decides alone does not hold for the other's numbers.
TEST(MvtTags, AViewOfTwoLayersReadsAsByName)
{
    ParsedTile parsed;
    ASSERT_TRUE(ParseMvtTile(LayersSharingNames(), TileDesc(), parsed));
    std::vector<Matcher*> trees = Trees();
    trees.push_back(MatcherCreateRange("tunnel", 0.0, 2.0));
    size_t compared = 0;
    for (size_t texts = 0; texts < parsed.layers.size(); ++texts)
        for (size_t numbers = 0; numbers < parsed.layers.size(); ++numbers)
        {
            const TileFeatures& textLayer = parsed.layers[texts].features;
            const TileFeatures& numberLayer = parsed.layers[numbers].features;
            std::vector<MatcherKeys> keys;
            for (Matcher* tree : trees)
                keys.push_back(MatcherResolveKeys(tree, textLayer.Store()));
            for (size_t f = 0; f < textLayer.size() && f < numberLayer.size(); ++f)
            {
                TileFeatureView view = textLayer[f];
                view.numericProperties = numberLayer[f].numericProperties;
                for (size_t t = 0; t < trees.size(); ++t)
                {
                    ASSERT_EQ(MatcherEvaluate(trees[t], keys[t], view.stringProperties, view.numericProperties),
                              MatcherEvaluate(trees[t], view.stringProperties, view.numericProperties))
                        << "tree " << t << " texts of layer " << texts << ", numbers of layer " << numbers
                        << ", feature " << f;
                    ++compared;
                }
            }
        }
    for (Matcher* tree : trees)
        MatcherFree(tree);
    EXPECT_GT(compared, 1000u);
}

// A feature appended to a decoded layer makes the layer's store one made by hand: the decoded
// features' properties read as before, by name and walked, and so do the appended one's.
TEST(MvtTags, AFeatureAppendedToADecodedLayerLeavesItsPropertiesAsTheyWere)
{
    const std::vector<uint8_t> bytes = LayersSharingNames();
    ParsedTile parsed;
    ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
    const std::vector<std::vector<EagerFeature>> eager = ReadEagerly(bytes);
    for (size_t l = 0; l < parsed.layers.size(); ++l)
    {
        SCOPED_TRACE(l);
        TileFeatures features = parsed.layers[l].features;
        TileFeature added;
        added.type = EGeometryType::Points;
        added.points = {TilePoint(0.5f, 0.5f, 0.0f)};
        added.stringProperties = {{"kind", "added"}, {"zz", "last"}};
        added.numericProperties = {{"height", 7.0}};
        ASSERT_TRUE(features.push_back(added));
        ASSERT_EQ(features.size(), eager[l].size() + 1);
        for (size_t f = 0; f < eager[l].size(); ++f)
        {
            const TileFeatureView view = features[f];
            EXPECT_EQ(view.stringProperties.ToMap(), eager[l][f].texts) << f;
            EXPECT_EQ(view.numericProperties.ToMap(), eager[l][f].numbers) << f;
            for (const auto& [name, text] : eager[l][f].texts)
            {
                EXPECT_EQ(view.stringProperties[name], text) << f << " " << name;
                // Looked up beforehand in the store made by hand, as by name.
                TileText found;
                ASSERT_TRUE(view.stringProperties.Find(TileKey(features.Store(), name), found)) << f << " " << name;
                EXPECT_EQ(found.str(), text) << f << " " << name;
            }
        }
        const TileFeatureView last = features[eager[l].size()];
        EXPECT_EQ(last.stringProperties.ToMap(), added.stringProperties);
        EXPECT_EQ(last.numericProperties.ToMap(), added.numericProperties);
        EXPECT_EQ(last.stringProperties["kind"], "added");
    }
}

// A feature may bring its tags in any number of fields: each is read once, so a hostile tile of a
// million one-pair fields decodes as quickly as its bytes allow (rewriting the tags so far at each
// field would copy them a million times over), and the last tag of a name still counts.
TEST(MvtTags, AFeatureOfAMillionTagsFieldsReadsEachOnce)
{
    PbfWriter feature;
    feature.VarintField(3, 1);
    feature.BytesField(4, MvtGeometry().MoveTo({{1, 1}}).Bytes());
    constexpr uint64_t kFields = 1000000;
    for (uint64_t field = 0; field < kFields; ++field)
        feature.BytesField(2, PackedVarints({field % 2, field % 3}));
    PbfWriter body;
    body.BytesField(3, "even").BytesField(3, "odd");
    body.MessageField(4, MvtStringValue("zero")).MessageField(4, MvtStringValue("one"));
    body.MessageField(4, MvtDoubleValue(2.0));
    body.MessageField(2, feature);
    const std::vector<uint8_t> bytes = MvtTile({{"fields", body}});
    ParsedTile parsed;
    ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
    ASSERT_EQ(parsed.layers.size(), 1u);
    const TileFeatureView view = parsed.layers[0].features[0];
    const EagerFeature expected = ReadEagerly(bytes)[0][0];
    EXPECT_EQ(view.stringProperties.ToMap(), expected.texts);
    EXPECT_EQ(view.numericProperties.ToMap(), expected.numbers);
    EXPECT_EQ(expected.texts.size() + expected.numbers.size(), 4u);
}
