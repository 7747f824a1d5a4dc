/*
 * Tests the trees of conditions that decide which features a layer takes, from rows of a scene
 * description down to single nodes. Small builders make rows and features, a TilerLayer turns its
 * three lists of rows into one tree that it owns, and Matches runs a feature through it. Other
 * tests build nodes directly with the MatcherCreate functions and must then free them, where
 * freeing a group also frees its children. The pattern tests run on a thread with a small stack,
 * so that deep recursion or runaway matching shows up as a failure.
 */
#include "scene/matcher.h"
#include "scene/tiler_layer.h"
#include "support/capture.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Row = SceneDesc::LayerDesc::MatcherDesc;

// The type stays text, as in a scene description, so a case can also give an empty type or one
// that makes no leaf. Arguments that a type does not use keep their defaults.
Row MakeRow(const char* type, const char* key, const char* equals = "", const char* regex = "", int rangeMin = 0,
            int rangeMax = 0)
{
    Row row;
    row.type = type;
    row.key = key;
    row.equals = equals;
    row.regex = regex;
    row.rangeMin = rangeMin;
    row.rangeMax = rangeMax;
    return row;
}

// The order of the members matters, since the tables below fill them by position: {{}, {row}, {}}
// puts the row in all.
struct Lists
{
    std::vector<Row> any;
    std::vector<Row> all;
    std::vector<Row> none;
};

SceneDesc::LayerDesc MakeLayer(const Lists& lists)
{
    SceneDesc::LayerDesc desc;
    desc.matchersAny = lists.any;
    desc.matchersAll = lists.all;
    desc.matchersNone = lists.none;
    return desc;
}

// Texts and numbers go into separate maps, so one key can have both, which some cases below rely
// on.
TileFeature Feature(std::vector<std::pair<std::string, std::string>> strings,
                    std::vector<std::pair<std::string, double>> numbers = {})
{
    TileFeature feature;
    for (auto& [key, value] : strings)
        feature.stringProperties[key] = value;
    for (auto& [key, value] : numbers)
        feature.numericProperties[key] = value;
    return feature;
}

// The feature alone in a store ranked as a decoded layer's: its names ranked in the order of their
// bytes, so that conditions resolved for the store read its entries by rank.
TileFeatures Ranked(const TileFeature& feature)
{
    TileFeatures features({feature});
    TileFeatureStore& store = features.MutableStore();
    // Has to run before the loop, which reads the ranks from keyRanks.
    store.SortKeys();
    // Name() picks the rank out of keyRanks, and the number flag is carried over into the new key.
    // If keyRanks[3] is 0, a number under name 3 becomes 0 with the flag set. Each key may be
    // rewritten only once: a second pass would take a rank for a name.
    for (TileProperty& property : store.properties)
        property.key = store.keyRanks[property.Name()] | (property.key & TileProperty::kNumber);
    return features;
}

// Names enough that a lookup halves the entries before it scans: k10 to k21, and those given.
std::vector<std::pair<std::string, std::string>> ManyTexts(std::vector<std::pair<std::string, std::string>> texts)
{
    // The given texts come first, then k10 with v0 up to k21 with v11. Two digits throughout make
    // byte order the same as counting order. "kind" sorts after all of them, as 'i' is above the
    // digits, and "height" sorts before them, which is how the cases reach both ends of the
    // entries.
    for (int i = 0; i < 12; ++i)
        texts.emplace_back("k" + std::to_string(10 + i), "v" + std::to_string(i));
    return texts;
}

std::vector<std::pair<std::string, double>> ManyNumbers(std::vector<std::pair<std::string, double>> numbers)
{
    // k10 holds 1 and k21 holds 12, the value the case with the range 12 to 12 looks for.
    for (int i = 0; i < 12; ++i)
        numbers.emplace_back("k" + std::to_string(10 + i), 1.0 + i);
    return numbers;
}

// Rows for the values v0 to v(count - 1) of "kind". With 40 rows, v39 is the last that matches and
// v40 matches none.
std::vector<Row> ManyEquals(int count)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(MakeRow("Equals", "kind", ("v" + std::to_string(i)).c_str()));
    return rows;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(Matcher, LayerCases)
{
    struct Case
    {
        const char* what;
        Lists lists;
        TileFeature feature;
        bool expected;
    };
    // One byte over the limit and exactly at it. Both would fit the pattern a*, so only the length
    // can make their results differ.
    const std::string longText(kMatcherMaxRegexLength + 1, 'a');
    const std::string longestText(kMatcherMaxRegexLength, 'a');
    // Either row is enough, but a feature without the key fits neither.
    const Lists waterOrOcean{{MakeRow("Equals", "kind", "water"), MakeRow("Equals", "kind", "ocean")}, {}, {}};
    // Both ends belong to the range: 5 and 10 are in, 10.5 is out.
    const Lists range{{}, {MakeRow("Range", "height", "", "", 5, 10)}, {}};
    // The pattern has to cover the whole text, so "parking_residential" fails although it contains
    // a match.
    const Lists residential{{}, {MakeRow("Regex", "kind", "", "res.*")}, {}};
    // The length is given because a string made from the literal alone would stop at the zero byte
    // and hold just "ab".
    const std::string abNul("ab\0cd", 5);

    // Equals compares the text and also the number its value starts with, and either is enough:
    // "1e1" and "10abc" both match 10, while "abc" has no number and does not match 0. A value out
    // of range matches not even infinity, and NaN matches nothing. Range differs: if the key has a
    // text, that alone decides, so "seven" fails even beside the number 7. A row of empty type
    // becomes a null leaf that takes everything, which is why in the none list it rejects every
    // feature.
    const Case cases[] = {
        {"no rows take everything", {}, Feature({}), true},
        {"All and None rows in matchers_all are null leaves",
         {{}, {MakeRow("All", "kind"), MakeRow("None", "kind")}, {}},
         Feature({{"kind", "x"}}),
         true},
        {"any: water", waterOrOcean, Feature({{"kind", "water"}}), true},
        {"any: ocean", waterOrOcean, Feature({{"kind", "ocean"}}), true},
        {"any: park", waterOrOcean, Feature({{"kind", "park"}}), false},
        {"any: no kind", waterOrOcean, Feature({}), false},
        {"Equals text 10 vs number 10", {{}, {MakeRow("Equals", "h", "10")}, {}}, Feature({}, {{"h", 10.0}}), true},
        {"Equals 1e1 vs number 10", {{}, {MakeRow("Equals", "h", "1e1")}, {}}, Feature({}, {{"h", 10.0}}), true},
        {"Equals 10abc vs number 10", {{}, {MakeRow("Equals", "h", "10abc")}, {}}, Feature({}, {{"h", 10.0}}), true},
        {"Equals blank 10 vs number 10", {{}, {MakeRow("Equals", "h", "  10")}, {}}, Feature({}, {{"h", 10.0}}), true},
        {"Equals abc vs number", {{}, {MakeRow("Equals", "h", "abc")}, {}}, Feature({}, {{"h", 0.0}}), false},
        {"Equals out of range vs infinity",
         {{}, {MakeRow("Equals", "h", "1e999")}, {}},
         Feature({}, {{"h", HUGE_VAL}}),
         false},
        {"Equals nan vs NaN", {{}, {MakeRow("Equals", "h", "nan")}, {}}, Feature({}, {{"h", kNan}}), false},
        {"Equals text differs, number decides",
         {{}, {MakeRow("Equals", "h", "10")}, {}},
         Feature({{"h", "ten"}}, {{"h", 10.0}}),
         true},
        {"Equals text vs text", {{}, {MakeRow("Equals", "h", "10")}, {}}, Feature({{"h", "10.0"}}), false},
        {"IsTrue row vs boolean true", {{}, {MakeRow("IsTrue", "fee", "true")}, {}}, Feature({{"fee", "true"}}), true},
        {"IsTrue row vs number 1", {{}, {MakeRow("IsTrue", "fee", "true")}, {}}, Feature({}, {{"fee", 1.0}}), false},
        {"IsTrue row with empty value", {{}, {MakeRow("IsTrue", "fee")}, {}}, Feature({{"fee", "true"}}), false},
        {"Range 5", range, Feature({}, {{"height", 5.0}}), true},
        {"Range 7.5", range, Feature({}, {{"height", 7.5}}), true},
        {"Range 10", range, Feature({}, {{"height", 10.0}}), true},
        {"Range 10.5", range, Feature({}, {{"height", 10.5}}), false},
        {"Range NaN", range, Feature({}, {{"height", kNan}}), false},
        {"Range on text 7", range, Feature({{"height", "7"}}), true},
        {"Range on a text at its bottom", range, Feature({{"height", "5"}}), true},
        {"Range on a text past its top", range, Feature({{"height", "10.5"}}), false},
        {"Range on text seven", range, Feature({{"height", "seven"}}), false},
        {"Range text decides before numbers", range, Feature({{"height", "seven"}}, {{"height", 7.0}}), false},
        {"Range on missing key", range, Feature({{"other", "7"}}), false},
        {"RangeMin row",
         {{}, {MakeRow("RangeMin", "h", "", "", -3, 2147483647)}, {}},
         Feature({}, {{"h", -2.0}}),
         true},
        {"RangeMax row",
         {{}, {MakeRow("RangeMax", "h", "", "", -2147483647 - 1, 4)}, {}},
         Feature({}, {{"h", 5.0}}),
         false},
        {"Regex full match", residential, Feature({{"kind", "residential"}}), true},
        {"Regex is not a search", residential, Feature({{"kind", "parking_residential"}}), false},
        {"Regex never matches numbers", residential, Feature({}, {{"kind", 1.0}}), false},
        {"Regex invalid pattern", {{}, {MakeRow("Regex", "kind", "", "(")}, {}}, Feature({{"kind", "("}}), false},
        {"Regex empty pattern, empty text", {{}, {MakeRow("Regex", "kind")}, {}}, Feature({{"kind", ""}}), true},
        {"Regex empty pattern, text", {{}, {MakeRow("Regex", "kind")}, {}}, Feature({{"kind", "a"}}), false},
        {"Regex longest text", {{}, {MakeRow("Regex", "kind", "", "a*")}, {}}, Feature({{"kind", longestText}}), true},
        {"Regex too long text", {{}, {MakeRow("Regex", "kind", "", "a*")}, {}}, Feature({{"kind", longText}}), false},
        {"Regex too long pattern",
         {{}, {MakeRow("Regex", "kind", "", (longText + "|b").c_str())}, {}},
         Feature({{"kind", "b"}}),
         false},
        {"Exists on empty text", {{}, {MakeRow("Exists", "name")}, {}}, Feature({{"name", ""}}), true},
        {"Exists on number", {{}, {MakeRow("Exists", "name")}, {}}, Feature({}, {{"name", 0.0}}), true},
        {"Exists missing", {{}, {MakeRow("Exists", "name")}, {}}, Feature({{"Name", "x"}}), false},
        {"Equals up to the text's NUL", {{}, {MakeRow("Equals", "kind", "ab")}, {}}, Feature({{"kind", abNul}}), true},
        {"Equals past the text's NUL", {{}, {MakeRow("Equals", "kind", "abc")}, {}}, Feature({{"kind", abNul}}), false},
        {"Equals shorter than the text", {{}, {MakeRow("Equals", "kind", "a")}, {}}, Feature({{"kind", "ab"}}), false},
        {"Equals among many names, the last", waterOrOcean, Feature(ManyTexts({{"kind", "ocean"}})), true},
        {"Equals among many names, the first",
         {{}, {MakeRow("Equals", "k10", "v0")}, {}},
         Feature(ManyTexts({})),
         true},
        {"Equals among many names, other value",
         {{}, {MakeRow("Equals", "k15", "v4")}, {}},
         Feature(ManyTexts({})),
         false},
        {"Range among many numbers, the first", range, Feature({}, ManyNumbers({{"height", 6.0}})), true},
        {"Range among many numbers, the last",
         {{}, {MakeRow("Range", "k21", "", "", 12, 12)}, {}},
         Feature({}, ManyNumbers({})),
         true},
        {"Exists among many numbers, the last",
         {{}, {MakeRow("Exists", "k21")}, {}},
         Feature({}, ManyNumbers({})),
         true},
        {"Exists on a number among texts",
         {{}, {MakeRow("Exists", "k")}, {}},
         Feature({{"j", "x"}}, {{"k", 1.0}}),
         true},
        {"empty type in none takes nothing", {{}, {}, {MakeRow("", "kind")}}, Feature({{"kind", "x"}}), false},
        {"empty type in any takes everything",
         {{MakeRow("", "kind"), MakeRow("Equals", "kind", "water")}, {}, {}},
         Feature({}),
         true},
        {"none rejects", {{}, {}, {MakeRow("Equals", "kind", "water")}}, Feature({{"kind", "water"}}), false},
        {"none keeps", {{}, {}, {MakeRow("Equals", "kind", "water")}}, Feature({{"kind", "earth"}}), true},
        {"all three lists",
         {{MakeRow("Exists", "name")}, {MakeRow("Range", "h", "", "", 0, 3)}, {MakeRow("Equals", "kind", "x")}},
         Feature({{"name", "n"}, {"kind", "y"}}, {{"h", 2.0}}),
         true},
        {"40 conditions, last matches", {ManyEquals(40), {}, {}}, Feature({{"kind", "v39"}}), true},
        {"40 conditions, none matches", {ManyEquals(40), {}, {}}, Feature({{"kind", "v40"}}), false},
        {"40 conditions in all", {{}, ManyEquals(40), {}}, Feature({{"kind", "v0"}}), false},
        {"40 conditions in none", {{}, {}, ManyEquals(40)}, Feature({{"kind", "v33"}}), false},
    };
    for (const Case& c : cases)
    {
        TilerLayer layer(MakeLayer(c.lists), 0);
        EXPECT_EQ(layer.Matches(c.feature), c.expected) << c.what;
        // Every copy decides the same, and owns its own tree.
        TilerLayer copy(layer);
        // This holds for the case without rows too, so even such a layer has a tree of its own and
        // not a null one.
        EXPECT_NE(copy.matcher, layer.matcher);
        EXPECT_EQ(copy.Matches(c.feature), c.expected) << c.what << " (copy)";
        // Starts with another index and a tree that would reject these features, so assignment has
        // to replace both.
        TilerLayer assigned(MakeLayer({{MakeRow("Exists", "zzz")}, {}, {}}), 5);
        assigned = layer;
        EXPECT_EQ(assigned.index, 0);
        EXPECT_EQ(assigned.Matches(c.feature), c.expected) << c.what << " (assigned)";
        // So does the layer's form of the tree, resolved for the feature's store: by rank in a
        // store ranked as a decoded layer's, by name in one made by hand.
        const TileFeatures ranked = Ranked(c.feature);
        // Resolved keys go with the store they were made for, so the feature and the keys must
        // come from the same one.
        EXPECT_EQ(layer.Matches(ranked[0], layer.KeysFor(ranked.Store())), c.expected) << c.what << " (by rank)";
        const TileFeatures made({c.feature});
        // The store is used as it was built, without SortKeys, so the lookup cannot rely on ranks
        // here.
        EXPECT_EQ(layer.Matches(made[0], layer.KeysFor(made.Store())), c.expected) << c.what << " (made by hand)";
    }
}

TEST(Matcher, TreeShape)
{
    // 33 rows are too many for the room inside a node and two fit, so one tree shows both ways of
    // holding children.
    TilerLayer layer(MakeLayer({ManyEquals(33), {MakeRow("Exists", "a"), MakeRow("", "a")}, {}}), 2);
    const Matcher* root = layer.matcher;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->type, EMatcherType::All);
    // The root has these three children in a fixed order, any, all, none, whether or not a list
    // has rows. The count is asserted before they are indexed.
    ASSERT_EQ(root->group.end - root->group.begin, 3);
    const Matcher* any = root->group.begin[0];
    const Matcher* all = root->group.begin[1];
    const Matcher* none = root->group.begin[2];
    EXPECT_EQ(any->type, EMatcherType::Any);
    EXPECT_EQ(all->type, EMatcherType::All);
    EXPECT_EQ(none->type, EMatcherType::None);
    // Beyond the inline room the children live in a block of their own.
    EXPECT_EQ(any->group.end - any->group.begin, 33);
    EXPECT_NE(any->group.begin, any->group.room);
    // A small group points into its own node. A plain copy of its bytes would go on pointing into
    // the old node, so a clone has to set the pointer anew.
    EXPECT_EQ(all->group.begin, all->group.room);
    EXPECT_EQ(all->group.begin[0]->type, EMatcherType::Exists);
    // The row of empty type keeps its place as a null child instead of being dropped. Code that
    // walks the children has to expect nulls.
    EXPECT_EQ(all->group.begin[1], nullptr);
    // The none list had no rows, so its group is empty; the all group has a leaf beside its null
    // child.
    EXPECT_TRUE(MatcherIsEmpty(none));
    EXPECT_FALSE(MatcherIsEmpty(all));

    // A clone belongs to the caller and is freed below. The root stays with the layer, so the test
    // must not free it.
    Matcher* clone = MatcherClone(root);
    EXPECT_EQ(clone->group.begin[1]->group.begin[1], nullptr);
    EXPECT_EQ(clone->group.begin[0]->group.end - clone->group.begin[0]->group.begin, 33);
    // The last of the 33 children, numbered from zero, so a clone that stopped early would be
    // noticed.
    EXPECT_STREQ(clone->group.begin[0]->group.begin[32]->equals.value, "v32");
    MatcherFree(clone);
}

TEST(Matcher, DirectConstruction)
{
    MatcherStringProperties strings{{"flag", "true"}, {"text", "abc"}};
    MatcherNumericProperties numbers{{"one", 1.0}, {"neg", -1.0}, {"big", 1e300}};

    // A leaf made this way takes the text "true" and also the number 1. An IsTrue row in a layer
    // differs: it compares with its own value, so "true" there does not match 1.
    Matcher* isTrue = MatcherCreateIsTrue("flag");
    EXPECT_TRUE(MatcherEvaluate(isTrue, strings, numbers));
    Matcher* numericTrue = MatcherCreateIsTrue("one");
    EXPECT_TRUE(MatcherEvaluate(numericTrue, strings, numbers));
    Matcher* rangeMin = MatcherCreateRangeMin("big", 0.0);
    // The open end is the largest double, so even 1e300 lies within the range.
    EXPECT_EQ(rangeMin->range.max, DBL_MAX);
    EXPECT_TRUE(MatcherEvaluate(rangeMin, strings, numbers));
    Matcher* rangeMax = MatcherCreateRangeMax("neg", 10.0);
    // The lower end is 0 here and not the lowest double, so -1 is rejected although it is below
    // 10.
    EXPECT_EQ(rangeMax->range.min, 0.0);
    EXPECT_FALSE(MatcherEvaluate(rangeMax, strings, numbers));
    // Texts end at the first zero byte.
    Matcher* equals = MatcherCreateEquals("text", std::string("abc\0def", 7).c_str());
    EXPECT_STREQ(equals->equals.value, "abc");
    EXPECT_TRUE(MatcherEvaluate(equals, strings, numbers));
    Matcher* exists = MatcherCreateExists("x");
    // A leaf is not empty even if no feature has its key. Emptiness is about the tree, not about
    // what it matches.
    EXPECT_FALSE(MatcherIsEmpty(exists));
    MatcherFree(exists);

    // The group takes over its children, so from here on only the group is freed. It rejects,
    // because several of its children match.
    Matcher* group = MatcherCreateNone({isTrue, numericTrue, rangeMin, rangeMax, equals, nullptr});
    EXPECT_FALSE(MatcherEvaluate(group, strings, numbers));
    Matcher* copy = MatcherClone(group);
    EXPECT_STREQ(copy->group.begin[4]->equals.value, "abc");
    // A leaf made by MatcherCreateIsTrue has a flag and no text, so cloning has to carry the flag
    // over and cope with a null value.
    EXPECT_EQ(copy->group.begin[1]->equals.isTrue, 1);
    EXPECT_EQ(copy->group.begin[1]->equals.value, nullptr);
    EXPECT_FALSE(MatcherEvaluate(copy, strings, numbers));
    // Freed before the group it came from, which works only if the two share no nodes or texts.
    MatcherFree(copy);
    MatcherFree(group);

    // A null matcher is a valid one: it takes everything, counts as empty and may be freed. This
    // is what lets groups hold null children.
    EXPECT_TRUE(MatcherEvaluate(nullptr, strings, numbers));
    EXPECT_TRUE(MatcherIsEmpty(nullptr));
    MatcherFree(nullptr);
    Matcher* empty = MatcherCreateAny({});
    EXPECT_TRUE(MatcherIsEmpty(empty));
    // A group without children puts no condition on the feature, so even Any takes everything when
    // it is empty.
    EXPECT_TRUE(MatcherEvaluate(empty, strings, numbers));
    MatcherFree(empty);
}

TEST(Matcher, TypeNames)
{
    // Names must match exactly, in case and without extra blanks, and anything else gives None.
    // "Any" does too, so a result of None does not tell which text was given. IsTrue, RangeMin and
    // RangeMax share the type of the leaf they turn into.
    const std::pair<const char*, EMatcherType> matcherTypes[] = {
        {"All", EMatcherType::All},        {"None", EMatcherType::None},      {"Equals", EMatcherType::Equals},
        {"IsTrue", EMatcherType::Equals},  {"Exists", EMatcherType::Exists},  {"Range", EMatcherType::Range},
        {"RangeMin", EMatcherType::Range}, {"RangeMax", EMatcherType::Range}, {"Regex", EMatcherType::Regex},
        {"Any", EMatcherType::None},       {"", EMatcherType::None},          {"equals", EMatcherType::None},
        {"Equals ", EMatcherType::None}};
    for (auto [text, type] : matcherTypes)
        EXPECT_EQ(MatcherTypeFromString(text), type) << text;

    const std::pair<const char*, EBuilderType> builderTypes[] = {
        {"Line", EBuilderType::Line}, {"Polygon", EBuilderType::Polygon}, {"Point", EBuilderType::Point},
        {"line", EBuilderType::None}, {"", EBuilderType::None},           {"Points", EBuilderType::None}};
    for (auto [text, type] : builderTypes)
        EXPECT_EQ(BuilderTypeFromString(text), type) << text;
}

TEST(TilerLayer, CopiesAndMovesOwnTheirTrees)
{
    SceneDesc::LayerDesc desc = MakeLayer({{}, {MakeRow("Range", "h", "", "", 1, 2)}, {}});
    desc.builderType = "Point";
    TileFeature inside = Feature({}, {{"h", 1.5}});
    TileFeature outside = Feature({}, {{"h", 3.0}});

    // No room is reserved, so the vector moves its layers to new storage several times as it grows
    // to 40. A tree shared or freed on the way would break the checks below.
    std::vector<TilerLayer> layers;
    for (int i = 0; i < 40; ++i)
        layers.emplace_back(desc, i);
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ(layers[i].index, i);
        EXPECT_EQ(layers[i].builderType, EBuilderType::Point);
        EXPECT_TRUE(layers[i].Matches(inside));
        EXPECT_FALSE(layers[i].Matches(outside));
    }

    TilerLayer moved(std::move(layers[0]));
    // The source gives its tree away and keeps null, so its destructor cannot free the tree a
    // second time.
    EXPECT_EQ(layers[0].matcher, nullptr);
    EXPECT_FALSE(moved.Matches(outside));
    // Without rows this layer takes everything, so rejecting the outside feature below proves that
    // its old tree was replaced.
    TilerLayer target(MakeLayer({}), 9);
    target = std::move(moved);
    EXPECT_EQ(moved.matcher, nullptr);
    EXPECT_FALSE(target.Matches(outside));
    EXPECT_TRUE(target.Matches(inside));

    TilerLayer& self = target;
    // Assigning a layer to itself must keep its tree. Freeing the old one before copying would
    // leave nothing to copy.
    target = self;
    EXPECT_FALSE(target.Matches(outside));
    // A move to itself must not leave the matcher null either, since a null tree would take the
    // outside feature.
    target = std::move(self);
    EXPECT_FALSE(target.Matches(outside));

    // Erasing shifts the last 20 layers to the front by assignment and destroys the places left
    // over, so each index has to travel with its tree.
    layers.erase(layers.begin(), layers.begin() + 20);
    EXPECT_EQ(layers.front().index, 20);
    EXPECT_FALSE(layers.front().Matches(outside));
}

namespace
{
// Runs the body on a thread with a 256 KiB stack. A linear-time matcher finishes in milliseconds;
// the minute only guards the test, which stops the program rather than leave a thread running.
void RunOnSmallStack(const std::function<void()>& body)
{
    // Carries the body and the gate to the thread through its single pointer argument. It lives in
    // this function's frame, so the function may not return while the thread can still reach it.
    struct Run
    {
        const std::function<void()>* body;
        Gate done;
    } run{&body, {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* run = static_cast<Run*>(argument);
                      (*run->body)();
                      // Opened only after the body has returned, so passing the gate means that
                      // all its checks have run.
                      run->done.Open();
                      return nullptr;
                  },
                  &run),
              0);
    pthread_attr_destroy(&attributes);
    // On a timeout the thread still uses run and the caller's variables, so returning would pull
    // them away from under it.
    if (!run.done.Wait())
    {
        std::fprintf(stderr, "pattern matching did not finish within the guard's bound\n");
        std::abort();
    }
    // The thread may still be leaving Open when Wait returns. Joining makes sure it is done with
    // run before the frame goes away.
    pthread_join(thread, nullptr);
}

std::string Repeat(const std::string& text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}
} // namespace

// Patterns that make a backtracking matcher recurse per character or double its time per
// character finish at once, on a small stack, with the longest text allowed.
TEST(Matcher, HostilePatternsMatchInLinearTime)
{
    const std::string a4096(kMatcherMaxRegexLength, 'a');
    struct Case
    {
        std::string pattern;
        std::string text;
        bool expected;
    };
    // In "(a|a)*b" each 'a' can be taken in two ways, so for 40 of them a backtracking matcher
    // would try about 2^40 paths before finding that there is no 'b'. The nested groups test depth
    // instead: 1000 brackets around one 'a' for the parser, and 100 stacked stars for the matcher.
    const Case cases[] = {
        {"((((((a))))))*", a4096, true},
        {"(a|a)*b", std::string(40, 'a'), false},
        {"(a|a)*b", a4096, false},
        {"(a*)*b", a4096, false},
        {"(a|aa)+$", a4096, true},
        {"(x+x+)+y", std::string(kMatcherMaxRegexLength, 'x'), false},
        {Repeat("(", 1000) + "a" + Repeat(")", 1000), "a", true},
        {Repeat("(a*", 100) + Repeat(")", 100) + "b", a4096, false},
    };
    // The body refers to locals of this test. That works because RunOnSmallStack does not return
    // before the body is done.
    RunOnSmallStack([&] {
        for (const Case& c : cases)
        {
            Matcher* node = MatcherCreateRegex("name", c.pattern.c_str());
            ASSERT_NE(node, nullptr);
            // The pattern has to compile. Otherwise the cases that expect false would pass without
            // any matching.
            EXPECT_NE(node->regex.compiled, nullptr) << c.pattern.substr(0, 40);
            EXPECT_EQ(MatcherEvaluate(node, {{"name", c.text}}, {}), c.expected) << c.pattern.substr(0, 40);
            MatcherFree(node);
        }
    });
}

// What scene patterns keep (RE2's syntax) and what they lose: back-references and look-arounds do
// not compile, and such a matcher matches nothing, with a log line.
TEST(Matcher, PatternSyntax)
{
    struct Case
    {
        std::string pattern;
        std::string text;
        // Kept apart from expected, because a pattern that fails to compile and one that does not
        // match both evaluate to false.
        bool compiles;
        bool expected;
    };
    // The whole text must match here too, so the lazy (?:ab)+? still takes all of "abab". In
    // "Stra.e" the dot stands for one character of two bytes, and its literal is split because the
    // 'e' would otherwise be read as part of the hex escape. RE2 allows at most 1000 repeats, so
    // a{1001} is refused although the text would fit.
    const Case cases[] = {
        {"res.*", "residential", true, true},
        {"^(primary|secondary)$", "secondary", true, true},
        {"[A-Z][a-z]+ Street", "Main Street", true, true},
        {"\\d{2,3}", "123", true, true},
        {"\\w+\\s\\w+", "two words", true, true},
        {"(?:ab)+?", "abab", true, true},
        {"(?i)park", "PARK", true, true},
        {"\\bnorth\\b.*", "north gate", true, true},
        // Texts are UTF-8: a dot takes a whole character.
        {"Stra.e",
         "Stra\xC3\x9F"
         "e",
         true, true},
        {"(a)\\1", "aa", false, false},
        {"a(?=b)b", "ab", false, false},
        {"a(?!c)b", "ab", false, false},
        {"(?<=a)b", "ab", false, false},
        {"a{1001}", std::string(1001, 'a'), false, false},
        {"(", "(", false, false},
    };
    RunOnSmallStack([&] {
        for (const Case& c : cases)
        {
            // A new capture for each case, made before the node, so that the count below covers
            // this pattern alone.
            LogCapture log;
            Matcher* node = MatcherCreateRegex("name", c.pattern.c_str());
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->regex.compiled != nullptr, c.compiles) << c.pattern;
            EXPECT_EQ(MatcherEvaluate(node, {{"name", c.text}}, {}), c.expected) << c.pattern;
            // Counted after the evaluation, so it also shows that evaluating a leaf without a
            // compiled pattern logs nothing more.
            EXPECT_EQ(log.entries.size(), c.compiles ? 0u : 1u) << c.pattern;
            if (!c.compiles && !log.entries.empty())
            {
                EXPECT_NE(log.entries[0].text.find("does not compile"), std::string::npos) << c.pattern;
            }
            MatcherFree(node);
            // The editor's check agrees with the leaf, gives a reason exactly when it fails, and logs nothing.
            log.entries.clear();
            // Filled beforehand so that a pattern that compiles has to clear it, and not merely
            // leave it alone.
            std::string error = "stale";
            EXPECT_EQ(MatcherPatternCompiles(c.pattern, error), c.compiles) << c.pattern;
            EXPECT_EQ(error.empty(), c.compiles) << c.pattern;
            EXPECT_TRUE(log.entries.empty()) << c.pattern;
        }
    });
}
