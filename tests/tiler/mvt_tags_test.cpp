#include "scene/matcher.h"
#include "support/mvt_corpus.h"
#include "support/mvt_writer.h"
#include "tiler/pbf_reader.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <cmath>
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
// tables, two tags fields in one feature (the first with an incomplete pair), more than 64 keys.
std::vector<uint8_t> AwkwardTile()
{
    PbfWriter body;
    for (int key = 0; key < 70; ++key)
        body.BytesField(3, "k" + std::to_string(key % 67));
    body.MessageField(4, MvtStringValue("text"));
    body.MessageField(4, MvtDoubleValue(2.5));
    body.MessageField(4, MvtDoubleValue(std::nan("")));
    body.MessageField(4, PbfWriter().VarintField(9, 1));
    body.MessageField(4, MvtStringValue(std::string("nul\0inside", 10)));
    body.MessageField(4, PbfWriter().VarintField(7, 1));
    const MvtGeometry point = MvtGeometry().MoveTo({{1, 1}});
    body.MessageField(2, MvtFeature(1, {0, 0, 67, 1, 1, 2, 2, 3, 3, 4, 69, 5, 70, 0, 0, 6, 5}, point));
    PbfWriter twoFields = MvtFeature(1, {4, 0, 5}, point);
    twoFields.BytesField(2, PackedVarints({66, 1, 5, 5, 4, 4}));
    body.MessageField(2, twoFields);
    body.MessageField(2, MvtFeature(1, {}, point));
    return MvtTile({{"awkward", body}});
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
    tiles.emplace_back("awkward", AwkwardTile());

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
