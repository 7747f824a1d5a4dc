/*
 * Pins down how YAML nodes become numbers, booleans, vectors and colors, and how textual paths
 * find nodes in a document. The readers differ on purpose-relevant details: some demand that the
 * whole text is a number, others accept a numeric prefix, and bad input may give false, a
 * fallback, zero or an exception. Callers depend on these differences, so the readers cannot be
 * swapped for one another. Output variables are preset to recognizable values to show whether a
 * failed read wrote to them.
 */
#include "map/engine/yaml_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

using namespace MapEngine;

namespace
{
// The double quotes keep leading and trailing blanks and make an empty text a real string instead
// of a null node.
YAML::Node scalar(const char* text) { return YAML::Load(std::string("v: \"") + text + "\"")["v"]; }
YAML::Node invalidNode()
{
    // The map must be const: yaml-cpp's const lookup of a missing key gives an invalid node that
    // throws when used, while the non-const lookup gives an undefined node that can still be
    // assigned.
    const YAML::Node map = YAML::Load("a: 1");
    return map["missing"];
}
} // namespace

TEST(YamlUtil, Doubles)
{
    double out = -1.0;
    EXPECT_TRUE(yamlReadDouble(scalar("12.5"), out));
    EXPECT_EQ(out, 12.5);
    // Trailing characters make the read fail and leave out alone. Below, an empty text counts as
    // 0, and blanks are accepted in front but not behind.
    EXPECT_FALSE(yamlReadDouble(scalar("12.5px"), out));
    EXPECT_EQ(out, 12.5);
    EXPECT_TRUE(yamlReadDouble(scalar(""), out));
    EXPECT_EQ(out, 0.0);
    EXPECT_TRUE(yamlReadDouble(scalar("  7"), out));
    EXPECT_FALSE(yamlReadDouble(scalar("7 "), out));
    out = 5.0;
    EXPECT_FALSE(yamlReadDouble(YAML::Load("[1, 2]"), out));
    EXPECT_EQ(out, 5.0);
    // A node with no content reads as an empty text.
    EXPECT_TRUE(yamlGetDouble(YAML::Load("a:")["a"], out));
    EXPECT_EQ(out, 0.0);

    // The fallback of 7.0 is for nodes that are not scalars. A scalar gives its numeric prefix, or
    // 0 when it has none.
    EXPECT_EQ(yamlReadDoubleOr(scalar("abc"), 7.0), 0.0);
    EXPECT_EQ(yamlReadDoubleOr(scalar("3.5m"), 7.0), 3.5);
    EXPECT_EQ(yamlReadDoubleOr(YAML::Load("{a: 1}"), 7.0), 7.0);
}

TEST(YamlUtil, IntsRoundAndClamp)
{
    // Halves round away from zero and values beyond the int range stop at its ends, infinity
    // included.
    const std::pair<const char*, int> cases[] = {
        {"2.5", 3},
        {"-2.5", -3},
        {"2.4", 2},
        {"7", 7},
        {"1e300", INT_MAX},
        {"-1e300", INT_MIN},
        {"inf", INT_MAX},
        {"2147483647.4", INT_MAX},
        {"-2147483648.2", INT_MIN},
    };
    for (auto [text, expected] : cases)
    {
        int out = 0;
        EXPECT_TRUE(yamlReadInt(scalar(text), out)) << text;
        EXPECT_EQ(out, expected) << text;
    }
    int out = 9;
    // NaN has no nearest int, so it fails like malformed text, and out keeps its 9.
    EXPECT_FALSE(yamlReadInt(scalar("nan"), out));
    EXPECT_FALSE(yamlReadInt(scalar("3px"), out));
    EXPECT_FALSE(yamlReadInt(YAML::Load("[3]"), out));
    EXPECT_EQ(out, 9);
    EXPECT_EQ(yamlReadIntOr(scalar("4.6"), 1), 5);
    // Unlike yamlReadDoubleOr, this one does use the fallback for a scalar that is not a number.
    EXPECT_EQ(yamlReadIntOr(scalar("x"), 1), 1);
}

TEST(YamlUtil, FloatsAndTheirErrors)
{
    float out = 0.0f;
    // Floats accept a unit behind the number. Without any leading number, or beyond the float
    // range as with 1e60, the read throws instead of returning false.
    EXPECT_TRUE(yamlReadFloat(scalar("3px"), out));
    EXPECT_EQ(out, 3.0f);
    EXPECT_TRUE(yamlReadFloat(scalar(" 12px"), out));
    EXPECT_EQ(out, 12.0f);
    EXPECT_FALSE(yamlReadFloat(YAML::Load("[1]"), out));
    EXPECT_THROW(yamlReadFloat(scalar("px"), out), std::invalid_argument);
    EXPECT_THROW(yamlReadFloat(scalar("1e60"), out), std::out_of_range);
    try
    {
        yamlReadFloat(scalar("px"), out);
    }
    catch (const std::invalid_argument& e)
    {
        // The C++ standard does not fix this text, so the check depends on the standard library in
        // use.
        EXPECT_STREQ(e.what(), "stof");
    }
    EXPECT_EQ(yamlReadFloatOr(YAML::Load("{a: 1}"), 2.5f), 2.5f);
    EXPECT_EQ(yamlReadFloatOr(scalar("4.5"), 2.5f), 4.5f);
    // The fallback covers nodes of the wrong kind; malformed scalars still throw.
    EXPECT_THROW(yamlReadFloatOr(scalar("abc"), 2.5f), std::invalid_argument);
}

TEST(YamlUtil, Bools)
{
    for (const char* yes : {"true", "True", "yes", "on", "y"})
    {
        bool out = false;
        EXPECT_TRUE(yamlGetBool(scalar(yes), out)) << yes;
        EXPECT_TRUE(out) << yes;
    }
    bool out = true;
    EXPECT_TRUE(yamlGetBool(scalar("false"), out));
    EXPECT_FALSE(out);
    out = true;
    // An unknown word is a failure that leaves out at its earlier value.
    EXPECT_FALSE(yamlGetBool(scalar("maybe"), out));
    EXPECT_TRUE(out);
    EXPECT_TRUE(yamlReadBoolOr(scalar("1x"), true));
    EXPECT_FALSE(yamlReadBoolOr(scalar("no"), true));
}

// The variants with a fallback throw as well, so a default value does not make up for looking up a
// missing key in a const node.
TEST(YamlUtil, InvalidNodesRaise)
{
    double d;
    int i;
    float f;
    bool b;
    EXPECT_THROW(yamlGetDouble(invalidNode(), d), YAML::InvalidNode);
    EXPECT_THROW(yamlReadDouble(invalidNode(), d), YAML::InvalidNode);
    EXPECT_THROW(yamlReadDoubleOr(invalidNode(), 1.0), YAML::InvalidNode);
    EXPECT_THROW(yamlReadInt(invalidNode(), i), YAML::InvalidNode);
    EXPECT_THROW(yamlReadIntOr(invalidNode(), 1), YAML::InvalidNode);
    EXPECT_THROW(yamlReadFloat(invalidNode(), f), YAML::InvalidNode);
    EXPECT_THROW(yamlReadFloatOr(invalidNode(), 1.0f), YAML::InvalidNode);
    EXPECT_THROW(yamlGetBool(invalidNode(), b), YAML::InvalidNode);
    EXPECT_THROW(yamlReadBoolOr(invalidNode(), true), YAML::InvalidNode);
}

TEST(YamlUtil, Vectors)
{
    float v[3] = {9.0f, 9.0f, 9.0f};
    EXPECT_TRUE(yamlReadVec2(YAML::Load("[1, 2]"), v));
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);

    // A list that is too short still succeeds, and the elements it does not reach keep their
    // values.
    float a[2] = {9.0f, 9.0f};
    EXPECT_TRUE(yamlReadVec2(YAML::Load("[1]"), a));
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[1], 9.0f);

    // A list that is too long fails, yet the first two elements have been written: false does not
    // mean the output is untouched.
    float b[2] = {9.0f, 9.0f};
    EXPECT_FALSE(yamlReadVec2(YAML::Load("[1, 2, 3]"), b));
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 2.0f);

    // Elements ahead of the unreadable one are kept.
    float c[2] = {9.0f, 9.0f};
    EXPECT_FALSE(yamlReadVec2(YAML::Load("[1, a]"), c));
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 9.0f);

    float d[2] = {9.0f, 9.0f};
    EXPECT_TRUE(yamlReadVec2(YAML::Load("[]"), d));
    EXPECT_FALSE(yamlReadVec2(YAML::Load("5"), d));
    EXPECT_EQ(d[0], 9.0f);

    float e[4] = {0, 0, 0, 0};
    EXPECT_TRUE(yamlReadVec4(YAML::Load("[1, 2, 3, 4]"), e));
    EXPECT_EQ(e[3], 4.0f);
    float g[3] = {0, 0, 0};
    EXPECT_FALSE(yamlReadVec3(YAML::Load("[1, 2, 3, 4]"), g));

    // A single number becomes an opaque grey, and three components get alpha 1. Any failure gives
    // zero in all four channels, even when the first component was readable.
    EXPECT_EQ(yamlReadColor(scalar("0.5")), glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(yamlReadColor(YAML::Load("[0.1, 0.2, 0.3]")), glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(yamlReadColor(YAML::Load("[0.1, 0.2, 0.3, 0.4]")), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(yamlReadColor(YAML::Load("[0.1, x]")), glm::vec4(0.0f));
    EXPECT_EQ(yamlReadColor(scalar("red")), glm::vec4(0.0f));
    EXPECT_EQ(yamlReadColor(YAML::Load("{r: 1}")), glm::vec4(0.0f));
}

TEST(YamlUtil, PathTexts)
{
    const std::string styles = "styles", lines = "lines";
    YamlNodePathBuffer buffer;
    // A segment with a key pointer is a name; with a null pointer its number is an index. The
    // strings are only pointed to, so they must live until toPath() has run.
    buffer.segments = {{0, &styles}, {0, &lines}, {0, nullptr}};
    EXPECT_EQ(buffer.toPath().text, "styles.lines#0");
    buffer.segments = {{3, nullptr}, {0, &styles}, {18446744073709551615ull, nullptr}};
    EXPECT_EQ(buffer.toPath().text, "#3.styles#18446744073709551615");
    EXPECT_EQ(YamlNodePathBuffer().toPath().text, "");

    YamlNodePath path;
    EXPECT_EQ(path.add("layers").text, "layers");
    // add() returns a longer path and leaves its own object unchanged, which is why path can start
    // from empty again here.
    EXPECT_EQ(path.add("layers").add("roads").add(2).text, "layers.roads#2");
    EXPECT_EQ(path.add("a").add(-1).text, "a#-1");
}

TEST(YamlUtil, PathWalks)
{
    YAML::Node root = YAML::Load("a: {b: [x, y], s: text}\nm: {k: 1}\nl: [[1, 2], {k: v}]");
    YAML::Node out;
    ASSERT_TRUE(YamlNodePath{"a.b#1"}.get(root, out));
    EXPECT_EQ(out.Scalar(), "y");
    ASSERT_TRUE(YamlNodePath{"l#1.k"}.get(root, out));
    EXPECT_EQ(out.Scalar(), "v");
    ASSERT_TRUE(YamlNodePath{"l#0#1"}.get(root, out));
    EXPECT_EQ(out.Scalar(), "2");

    // A missing last step is still a successful walk that yields an undefined node, so callers
    // must test IsDefined() too. Going a step beyond a missing node, or indexing into a map,
    // returns false.
    EXPECT_TRUE(YamlNodePath{"a.x"}.get(root, out));
    EXPECT_FALSE(out.IsDefined());
    EXPECT_TRUE(YamlNodePath{"a.b#5"}.get(root, out));
    EXPECT_FALSE(out.IsDefined());
    EXPECT_FALSE(YamlNodePath{"a.x.y"}.get(root, out));
    EXPECT_FALSE(YamlNodePath{"m#0"}.get(root, out));

    ASSERT_TRUE(YamlNodePath{""}.get(root, out));
    EXPECT_TRUE(out.IsMap());
    EXPECT_EQ(out["m"]["k"].Scalar(), "1");

    // Asking a scalar for a key throws, as does an index that is not a number or does not fit an
    // int.
    EXPECT_THROW(YamlNodePath{"a.s.z"}.get(root, out), YAML::BadSubscript);
    EXPECT_THROW(YamlNodePath{"a.b#x"}.get(root, out), std::invalid_argument);
    EXPECT_THROW(YamlNodePath{"a.b#99999999999"}.get(root, out), std::out_of_range);

    // Walking never changes the document.
    EXPECT_EQ(YAML::Dump(root), YAML::Dump(YAML::Load("a: {b: [x, y], s: text}\nm: {k: 1}\nl: [[1, 2], {k: v}]")));
    // The earlier walk to a.x must not have created that key.
    EXPECT_FALSE(root["a"]["x"].IsDefined());
}
