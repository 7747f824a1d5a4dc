/*
 * Checks FeatureFilter on small hand-made property lists. Matching runs from tables: each row
 * pairs a filter with a value or property list and the expected answer, and matches also gets a
 * FilterContext, whose zoom is set first because pixel-area bounds depend on it. The other tests
 * cover how names become keywords, how matchEquality picks a filter kind, and how costs add up and
 * order a list.
 */
#include "map/engine/feature_filter.h"
#include "map/engine/filter_context.h"
#include "map/engine/map_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
using F = FeatureFilter;

Properties Props(std::vector<Properties::Item> items)
{
    Properties properties;
    properties.items = std::move(items);
    return properties;
}

std::vector<FeatureFilter> List(std::vector<FeatureFilter> filters) { return filters; }
} // namespace

TEST(FeatureFilter, MatchesByKind)
{
    FilterContext context;
    // Zoom 14 satisfies each $zoom row by its number (range 0 to 100, equality 14, set of 14 and
    // 15), so the false expected there shows that matches does not compare keyword filters with
    // the zoom.
    context.setZoom(14.0);
    // ref is present but holds none: the existence rows expect it to count as absent, just like a
    // key that is missing.
    const Properties building = Props({{"height", 10.0}, {"kind", std::string("school")}, {"ref", PropertyNone{}}});
    const Properties tall = Props({{"height", 19.999}});
    const Properties edge = Props({{"height", 20.0}});
    const Properties nothing;
    const Properties one = Props({{"v", 1.0}});
    // The next double after 1, 2^-52 away, still counts as equal; farOne is 10^-6 away and does
    // not.
    const Properties nearOne = Props({{"v", 1.0000000000000002}});
    const Properties farOne = Props({{"v", 1.000001}});
    const Properties fiveText = Props({{"v", std::string("5")}});
    const Properties fiveNumber = Props({{"v", 5.0}});

    struct Case
    {
        const char* what;
        FeatureFilter filter;
        const Properties& properties;
        bool expected;
    };
    // Takes 10 and up to but not including 20: 10 and 19.999 match, 20 does not. The last flag,
    // false here, turns on pixel-area scaling.
    const F range10to20 = F::Range{"height", 10.0f, 20.0f, FilterKeyword::none, false};
    // With no children, Any is false while All and NoneOf are true. A filter without data matches
    // everything, so as a child it makes Any true and NoneOf false.
    const Case cases[] = {
        {"no filter", F(), nothing, true},
        {"range includes its lower bound", range10to20, building, true},
        {"range below its upper bound", range10to20, tall, true},
        {"range excludes its upper bound", range10to20, edge, false},
        {"range without the property", range10to20, nothing, false},
        {"range on a text", F::Range{"kind", 0.0f, 1e9f, FilterKeyword::none, false}, building, false},
        {"equality within 2^-52", F::Equality{"v", 1.0, FilterKeyword::none}, nearOne, true},
        {"equality beyond the tolerance", F::Equality{"v", 1.0, FilterKeyword::none}, farOne, false},
        {"equality of a number and a text", F::Equality{"v", 5.0, FilterKeyword::none}, fiveText, false},
        {"equality of a text and a number", F::Equality{"v", std::string("5"), FilterKeyword::none}, fiveNumber, false},
        {"equality of texts", F::Equality{"kind", std::string("school"), FilterKeyword::none}, building, true},
        {"equality with a missing value", F::Equality{"v", PropertyNone{}, FilterKeyword::none}, nothing, false},
        {"set hit on a number", F::EqualitySet{"v", {std::string("1"), PropertyNone{}, 1.0}, FilterKeyword::none}, one,
         true},
        {"set skips elements of the other kind",
         F::EqualitySet{"v", {std::string("1"), PropertyNone{}}, FilterKeyword::none}, one, false},
        {"set hit on a text", F::EqualitySet{"kind", {2.0, std::string("school")}, FilterKeyword::none}, building,
         true},
        {"set with a missing tested value", F::EqualitySet{"v", {PropertyNone{}}, FilterKeyword::none}, nothing, false},
        {"existence", F::Existence{"height", true}, building, true},
        {"existence of a none value", F::Existence{"ref", true}, building, false},
        {"absence of a missing key", F::Existence{"ref", false}, nothing, true},
        {"absence of a none value", F::Existence{"ref", false}, building, true},
        {"absence of a present key", F::Existence{"height", false}, building, false},
        {"empty any", F::Any{}, building, false},
        {"empty all", F::All{}, building, true},
        {"empty none-of", F::NoneOf{}, building, true},
        {"any with a none child", F::Any{List({F::Existence{"x", true}, F()})}, building, true},
        {"none-of with a none child", F::NoneOf{List({F()})}, building, false},
        {"all stops at a failing child", F::All{List({F::Existence{"height", true}, F::Existence{"x", true}})},
         building, false},
        {"function", F::Function{0}, nothing, true},
        {"$zoom range", F::Range{"$zoom", 0.0f, 100.0f, FilterKeyword::zoom, false}, building, false},
        {"$zoom equality", F::Equality{"$zoom", 14.0, FilterKeyword::zoom}, building, false},
        {"$zoom set", F::EqualitySet{"$zoom", {14.0, 15.0}, FilterKeyword::zoom}, building, false},
        {"$geometry equality", F::Equality{"$geometry", std::string("polygon"), FilterKeyword::geometry}, building,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filter.matches(c.properties, context), c.expected) << c.what;
}

TEST(FeatureFilter, PixelAreaBoundsScaleWithTheZoom)
{
    FilterContext context;
    // The zoom at which a pixel covers 2 metres: bounds count 4 square metres a unit.
    context.setZoom(std::log2(40075016.68557849 / (256.0 * 2.0)));
    const F area = F::Range{"area", 10.0f, 20.0f, FilterKeyword::none, true};
    // The bounds become 10 * 4 = 40 and 20 * 4 = 80, with values 0.1 to each side, far enough that
    // rounding in the zoom decides nothing. 15 lies between the unscaled bounds, so it would match
    // if the scaling were dropped.
    const std::pair<double, bool> cases[] = {{15.0, false}, {39.9, false}, {40.1, true}, {79.9, true}, {80.1, false}};
    for (auto [value, expected] : cases)
        EXPECT_EQ(area.matches(Props({{"area", value}}), context), expected) << value;
}

TEST(FeatureFilter, KeywordsAndEqualityBuilder)
{
    // Names match exactly: the dollar sign and the lower case both count.
    EXPECT_EQ(F::keywordFromName("$geometry"), FilterKeyword::geometry);
    EXPECT_EQ(F::keywordFromName("$zoom"), FilterKeyword::zoom);
    EXPECT_EQ(F::keywordFromName("$meters_per_pixel"), FilterKeyword::meters_per_pixel);
    EXPECT_EQ(F::keywordFromName("zoom"), FilterKeyword::none);
    EXPECT_EQ(F::keywordFromName("$Zoom"), FilterKeyword::none);

    // One value gives a plain Equality, none or several an EqualitySet. The keyword is worked out
    // from the key, so $zoom needs no separate argument.
    const F single = F::matchEquality("$zoom", {3.0});
    ASSERT_TRUE(single.data.is<F::Equality>());
    EXPECT_EQ(single.data.get<F::Equality>().keyword, FilterKeyword::zoom);
    EXPECT_TRUE(F::matchEquality("kind", {}).data.is<F::EqualitySet>());
    const F pair = F::matchEquality("kind", {std::string("a"), std::string("b")});
    ASSERT_TRUE(pair.data.is<F::EqualitySet>());
    EXPECT_EQ(pair.data.get<F::EqualitySet>().values.size(), 2u);
}

TEST(FeatureFilter, CostsAndSorting)
{
    const F keywordTest = F::Equality{"$zoom", 1.0, FilterKeyword::zoom};
    const F propertyTest = F::Equality{"b", 1.0, FilterKeyword::none};
    const F existence = F::Existence{"a", true};
    EXPECT_EQ(F().cost(), 0);
    // A test on a keyword costs 1 and on a property 10, be it an equality, a range or a set;
    // existence costs 20 and a function 1000.
    EXPECT_EQ(keywordTest.cost(), 1);
    EXPECT_EQ(propertyTest.cost(), 10);
    EXPECT_EQ(F(F::Range{"x", 0, 1, FilterKeyword::none, false}).cost(), 10);
    EXPECT_EQ(F(F::EqualitySet{"x", {}, FilterKeyword::meters_per_pixel}).cost(), 1);
    EXPECT_EQ(existence.cost(), 20);
    EXPECT_EQ(F(F::Function{2}).cost(), 1000);
    // A group costs 100 plus its children: 100 + 20 + 10 = 130 here, and below 100 + 100 for the
    // empty NoneOf + 1 = 201.
    EXPECT_EQ(F(F::Any{List({existence, propertyTest})}).cost(), 130);
    EXPECT_EQ(F(F::All{List({F::NoneOf{}, keywordTest})}).cost(), 201);

    // Written from dearest to cheapest (20, 10, 1), so the sort has to reverse the list to put the
    // cheapest test first.
    std::vector<F> children = {existence, propertyTest, keywordTest};
    F::sortByCost(children);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_TRUE(children[0].data.is<F::Equality>());
    EXPECT_EQ(children[0].data.get<F::Equality>().key, "$zoom");
    EXPECT_EQ(children[1].data.get<F::Equality>().key, "b");
    EXPECT_TRUE(children[2].data.is<F::Existence>());

    // Equal-cost tests: descending key order, a key that extends another first.
    std::vector<F> tests = {F::Existence{"ab", true}, F::Existence{"abc", true}, F::Existence{"b", true},
                            F::Function{0}, F::Any{}};
    // The three existence tests cost 20 each, the empty Any 100 and the function 1000, so keys
    // decide only among the first three.
    F::sortByCost(tests);
    EXPECT_EQ(tests[0].data.get<F::Existence>().key, "b");
    EXPECT_EQ(tests[1].data.get<F::Existence>().key, "abc");
    EXPECT_EQ(tests[2].data.get<F::Existence>().key, "ab");
    EXPECT_TRUE(tests[3].data.is<F::Any>());
    EXPECT_TRUE(tests[4].data.is<F::Function>());
}
