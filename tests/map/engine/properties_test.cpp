/*
 * Covers the lookup of feature properties by key and the text form of numbers. Items are pushed
 * straight into the list, and every read goes by exact key and by the type that was stored. A read
 * that fails reports it or gives an empty value instead of converting. Lookups run from several
 * threads at once, because the values handed out for missing keys are shared.
 */
#include "map/engine/properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace MapEngine;

TEST(Properties, EmptySetAnswersNothing)
{
    Properties properties;
    EXPECT_TRUE(properties.get("height").is<PropertyNone>());
    EXPECT_FALSE(properties.contains("height"));
    double out = 42.0;
    EXPECT_FALSE(properties.getNumber("height", out));
    // A failed read leaves the caller's variable alone, so a default set beforehand survives.
    EXPECT_EQ(out, 42.0);
    EXPECT_EQ(properties.getString("name"), "");
    // Missing texts come back as a reference to one shared empty string, not as a temporary that
    // would dangle.
    EXPECT_EQ(&properties.getString("a"), &properties.getString("b"));
}

TEST(Properties, LookupsByExactKey)
{
    Properties properties;
    properties.items.push_back({"height", 3.0});
    properties.items.push_back({"name", std::string("Main Street")});
    properties.items.push_back({"level", std::string("12")});

    double out = 0.0;
    EXPECT_TRUE(properties.getNumber("height", out));
    EXPECT_EQ(out, 3.0);
    // getString does not convert a number; asString does, which is why the same item gives "3" on
    // the next line.
    EXPECT_EQ(properties.getString("height"), "");
    EXPECT_EQ(Properties::asString(properties.get("height")), "3");
    EXPECT_EQ(properties.getString("name"), "Main Street");
    // A text that looks like a number stays a text.
    out = -1.0;
    EXPECT_FALSE(properties.getNumber("level", out));
    EXPECT_EQ(out, -1.0);
    EXPECT_TRUE(properties.contains("name"));
    EXPECT_FALSE(properties.contains("Name"));
    // Neither a different case nor a mere prefix of a stored key matches.
    EXPECT_FALSE(properties.contains("heigh"));
    EXPECT_EQ(Properties::asString(properties.get("missing")), "");

    Properties moved;
    moved.items.push_back({"old", 1.0});
    moved = std::move(properties);
    EXPECT_TRUE(moved.contains("name"));
    // Move assignment replaces the earlier items and does not merge the two lists.
    EXPECT_FALSE(moved.contains("old"));
}

TEST(Properties, NumberTexts)
{
    // Texts have at most six decimals, then lose trailing zeros and a bare point. So 0.0000001
    // becomes 0.000000 and then "0", while the zeros of 10 and 100 belong to the whole part and
    // stay.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},
        {2.0, "2"},
        {10.0, "10"},
        {0.0, "0"},
        {-0.25, "-0.25"},
        {0.0000001, "0"},
        {1234567.0000001, "1234567"},
        {0.5, "0.5"},
        {100.0, "100"},
        {1e20, "100000000000000000000"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {0.1234567, "0.123457"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(numberToText(value), text) << value;
    // 1e300 has 301 digits before the point, so the text must not be cut by a fixed small buffer.
    EXPECT_EQ(numberToText(1e300).size(), 301u);
}

// The shared none value and empty text are safe for several tile workers at once.
TEST(Properties, ConcurrentLookups)
{
    Properties properties;
    properties.items.push_back({"height", 30.0});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                double out = 0.0;
                EXPECT_TRUE(properties.getNumber("height", out));
                EXPECT_TRUE(properties.get("none").is<PropertyNone>());
                EXPECT_TRUE(properties.getString("x").empty());
            }
        });
    // The threads hold the properties by reference, so they must end before the test returns.
    for (std::thread& thread : threads)
        thread.join();
}
