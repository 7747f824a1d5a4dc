/*
 * Checks how scene YAML becomes the typed value of a DrawParam. Small helpers wrap text in a YAML
 * node, pass it through DrawParam::fromNamedYaml and read the resulting variant as one expected
 * type. The tests go from key names and numbers, through the unit parser, to the values each key
 * accepts. Bad input has several outcomes that callers must tell apart: NoValue, a fallback value,
 * or an exception that leaves the parser.
 */
#include "map/engine/draw_param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace MapEngine;

namespace
{
// The text becomes the value of a map key, so it may be a scalar, a list or a flow map. A colour
// such as '#ff0000' needs its quotes, because a # after a space starts a YAML comment.
YAML::Node yaml(const std::string& text) { return YAML::Load("v: " + text)["v"]; }
// The map must be const: looking up a missing key in a const node gives an invalid node, which
// throws YAML::InvalidNode when its content is read. A non-const lookup would give an undefined
// node that can still be assigned to.
YAML::Node invalidNode()
{
    const YAML::Node map = YAML::Load("a: 1");
    return map["missing"];
}

// Goes in by name, so the lookup from name to key is exercised along with the parsing.
DrawParam::Value parse(const char* name, const std::string& text)
{
    return DrawParam::fromNamedYaml(name, yaml(text)).value;
}

bool isNone(const DrawParam::Value& value) { return value.is<NoValue>(); }
// The typed readers check as well as fetch: get throws if the variant holds another type, so a
// wrong type fails the test even when the number would be right.
float number(const DrawParam::Value& value) { return value.get<float>(); }
uint32_t unsignedValue(const DrawParam::Value& value) { return value.get<uint32_t>(); }
glm::vec2 vec2(const DrawParam::Value& value) { return value.get<glm::vec2>(); }
bool flag(const DrawParam::Value& value) { return value.get<bool>(); }
std::string text(const DrawParam::Value& value) { return value.get<std::string>(); }

void expectWidth(const DrawParam::Value& value, float number, Unit unit)
{
    // A failed ASSERT leaves just this helper, which keeps the get calls below from throwing; the
    // calling test carries on.
    ASSERT_TRUE(value.is<WidthValue>());
    EXPECT_EQ(value.get<WidthValue>().value, number);
    EXPECT_EQ(value.get<WidthValue>().unit, unit);
}
} // namespace

TEST(DrawParam, NamesAndKeys)
{
    // The position in this list is the key's numeric value: alpha is 0, color 6, width 38. The
    // null at 9 keeps later names in place for a number whose name is not checked. Inserting a
    // name in the middle shifts all that follow.
    const char* names[] = {"alpha",
                           "anchor",
                           "angle",
                           "buffer",
                           "cap",
                           "collide",
                           "color",
                           "extrude",
                           "flat",
                           nullptr,
                           "join",
                           "miter_limit",
                           "none",
                           "offset",
                           "order",
                           "outline:alpha",
                           "outline:cap",
                           "outline:color",
                           "outline:join",
                           "outline:miter_limit",
                           "outline:order",
                           "outline:style",
                           "outline:visible",
                           "outline:width",
                           "placement",
                           "placement_min_length_ratio",
                           "placement_spacing",
                           "priority",
                           "repeat_distance",
                           "repeat_group",
                           "size",
                           "style",
                           "texture",
                           "tile_edges",
                           "transition:hide:time",
                           "transition:selected:time",
                           "transition:show:time",
                           "visible",
                           "width"};
    // Changing the key count without extending the list stops the build.
    static_assert(sizeof(names) / sizeof(names[0]) == kDrawParamKeyCount, "one name per key");
    for (int key = 0; key < kDrawParamKeyCount; ++key)
    {
        if (names[key])
        {
            EXPECT_EQ(static_cast<int>(DrawParam::keyFromName(names[key])), key) << names[key];
        }
    }
    // Unknown names give none, and matching is case-sensitive. Since "none" is itself a listed
    // name, the result cannot tell an unknown name from that one.
    EXPECT_EQ(DrawParam::keyFromName("colour"), DrawParamKey::none);
    EXPECT_EQ(DrawParam::keyFromName("Color"), DrawParamKey::none);
    EXPECT_EQ(DrawParam::keyFromName(""), DrawParamKey::none);

    // Runs past the 39 defined keys on purpose, so numbers outside the enum must answer false as
    // well. The literals are positions in the list above: 26, for instance, is placement_spacing,
    // which counts as a width key.
    for (int key = 0; key < 60; ++key)
    {
        auto k = static_cast<DrawParamKey>(key);
        EXPECT_EQ(DrawParam::isColorKey(k), key == 6 || key == 17) << key;
        EXPECT_EQ(DrawParam::isSizeKey(k), key == 30) << key;
        EXPECT_EQ(DrawParam::isWidthKey(k), key == 23 || key == 26 || key == 38) << key;
        EXPECT_EQ(DrawParam::isMinLengthRatioKey(k), key == 25) << key;
        EXPECT_EQ(DrawParam::isRequiredKey(k), key == 6 || key == 14 || key == 38) << key;
    }
    // A unit set is a bit mask of the units a key accepts. Unit::none in it means that a bare
    // number is allowed.
    const UnitSet pixels = unitBit(Unit::none) | unitBit(Unit::pixels);
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::offset), pixels);
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::buffer), pixels);
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::placement_spacing), pixels);
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::width), pixels | unitBit(Unit::metres));
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::size), pixels | unitBit(Unit::percent) | unitBit(Unit::automatic));
    EXPECT_EQ(DrawParam::valueClass(DrawParamKey::color), 0u);
}

TEST(DrawParam, ValueUnits)
{
    struct Case
    {
        const char* text;
        float value;
        Unit unit;
    };
    // The suffix must match to the end of the text: spaces before it are skipped, but the trailing
    // space in "10px " makes the unit none. An unknown suffix such as "pt" also gives none, and
    // the number is kept.
    const Case cases[] = {
        {"10", 10, Unit::none},           {"10px", 10, Unit::pixels},    {"10 px", 10, Unit::pixels},
        {"10px ", 10, Unit::none},        {"5m", 5, Unit::metres},       {"250ms", 250, Unit::milliseconds},
        {"2s", 2, Unit::seconds},         {"50%", 50, Unit::percent},    {"3pt", 3, Unit::none},
        {" -1.5e1px", -15, Unit::pixels}, {"7auto", 7, Unit::automatic},
    };
    for (const Case& c : cases)
    {
        ValueUnit out;
        EXPECT_TRUE(parseValueUnit(c.text, out)) << c.text;
        EXPECT_EQ(out.value, c.value) << c.text;
        EXPECT_EQ(out.unit, c.unit) << c.text;
    }
    ValueUnit out;
    // "auto" has no number to convert, and 1e99 exceeds the float range; both errors come out as
    // exceptions, not as a false return.
    EXPECT_THROW(parseValueUnit("auto", out), std::invalid_argument);
    EXPECT_THROW(parseValueUnit("1e99px", out), std::out_of_range);
    // A preset value shows that "auto" changes the unit and leaves the number as it was.
    out.value = 4.0f;
    EXPECT_TRUE(parseValueUnitOrAuto("auto", out));
    EXPECT_EQ(out.value, 4.0f);
    EXPECT_EQ(out.unit, Unit::automatic);

    float seconds = -1.0f;
    EXPECT_TRUE(parseDuration("250ms", seconds));
    EXPECT_FLOAT_EQ(seconds, 0.25f);
    // A duration needs a time unit; a bare 2 is refused, not taken as seconds.
    EXPECT_FALSE(parseDuration("2", seconds));
    uint32_t color = 77;
    EXPECT_TRUE(parseColorText("#ff0000", color));
    EXPECT_EQ(color, 77u);
    EXPECT_STREQ(unitName(Unit::percent), "%");
}

// One or more cases for every row of the parse table, including the keys that the table leaves
// to their value type (angle, extrude, size).
TEST(DrawParam, EveryRowOfTheParseTable)
{
    for (const char* key :
         {"alpha", "miter_limit", "outline:alpha", "outline:miter_limit", "placement_min_length_ratio", "priority"})
    {
        // Text after the leading number is ignored, while a list in place of a scalar gives
        // NoValue.
        EXPECT_EQ(number(parse(key, "0.5x")), 0.5f) << key;
        EXPECT_TRUE(isNone(parse(key, "[1]"))) << key;
    }
    // An automatic angle is stored as NaN, which compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(number(parse("angle", "auto"))));
    EXPECT_EQ(number(parse("angle", "45deg")), 45.0f);
    EXPECT_TRUE(isNone(parse("angle", "[1]")));

    for (const char* key : {"buffer", "offset"})
    {
        EXPECT_EQ(vec2(parse(key, "[2px, 3px]")), glm::vec2(2, 3)) << key;
        EXPECT_EQ(vec2(parse(key, "4")), glm::vec2(4, 4)) << key;
        EXPECT_EQ(vec2(parse(key, "4px")), glm::vec2(4, 4)) << key;
        // Metres are outside the pixel set of these keys. One bad component refuses the whole
        // pair, yet a third element is never parsed, so the x below does no harm.
        EXPECT_TRUE(isNone(parse(key, "4m"))) << key;
        EXPECT_TRUE(isNone(parse(key, "[1, 2m]"))) << key;
        EXPECT_TRUE(isNone(parse(key, "[1]"))) << key;
        EXPECT_EQ(vec2(parse(key, "[1, 2, x]")), glm::vec2(1, 2)) << key;
    }
    for (const char* key : {"cap", "outline:cap"})
    {
        // Caps and joins number their names separately: round is 6 here and 5 for joins.
        EXPECT_EQ(unsignedValue(parse(key, "round")), 6u);
        EXPECT_EQ(unsignedValue(parse(key, "square")), 2u);
        EXPECT_EQ(unsignedValue(parse(key, "butt")), 0u);
        EXPECT_TRUE(isNone(parse(key, "[round]")));
    }
    for (const char* key : {"collide", "flat", "outline:visible", "tile_edges", "visible"})
    {
        EXPECT_TRUE(flag(parse(key, "true"))) << key;
        EXPECT_FALSE(flag(parse(key, "no"))) << key;
        // A word that is no boolean gives NoValue, where a word in a numeric key such as alpha
        // throws.
        EXPECT_TRUE(isNone(parse(key, "sometimes"))) << key;
    }
    for (const char* key : {"color", "outline:color"})
    {
        EXPECT_EQ(unsignedValue(parse(key, "'#ff0000'")), 0u);
        EXPECT_EQ(unsignedValue(parse(key, "[1, 0, 0]")), 0u);
        EXPECT_EQ(unsignedValue(DrawParam::fromYaml(DrawParam::keyFromName(key), invalidNode()).value), 0u);
    }
    // Plain true stores NaN in both components, so code reading extrude must test with isnan. A
    // single number goes to y and leaves x at 0, unlike offset, where it fills both.
    glm::vec2 extrude = vec2(parse("extrude", "true"));
    EXPECT_TRUE(std::isnan(extrude.x) && std::isnan(extrude.y));
    EXPECT_EQ(vec2(parse("extrude", "[5, 20]")), glm::vec2(5, 20));
    EXPECT_EQ(vec2(parse("extrude", "20")), glm::vec2(0, 20));
    for (const char* key : {"join", "outline:join"})
    {
        EXPECT_EQ(unsignedValue(parse(key, "round")), 5u);
        EXPECT_EQ(unsignedValue(parse(key, "bevel")), 1u);
        EXPECT_EQ(unsignedValue(parse(key, "miter")), 0u);
        EXPECT_TRUE(isNone(parse(key, "{a: 1}")));
    }
    for (const char* key : {"order", "outline:order"})
    {
        // Orders are rounded, halves upwards here, and limited to the signed 32-bit range before
        // becoming unsigned. So 1e12 ends at 2147483647, while -2 wraps to 4294967294, which is
        // 2^32 - 2.
        EXPECT_EQ(unsignedValue(parse(key, "2.5")), 3u);
        EXPECT_EQ(unsignedValue(parse(key, "-2")), 4294967294u);
        EXPECT_EQ(unsignedValue(parse(key, "1e12")), 2147483647u);
        EXPECT_TRUE(isNone(parse(key, "abc")));
        EXPECT_TRUE(isNone(parse(key, "nan")));
    }
    for (const char* key : {"outline:style", "repeat_group", "style", "texture"})
    {
        EXPECT_EQ(text(parse(key, "dashed")), "dashed");
        // A list still yields a string, so testing these keys for NoValue would not reveal the
        // wrong kind of node.
        EXPECT_EQ(text(parse(key, "[a]")), "");
    }
    for (const char* key : {"width", "outline:width"})
    {
        // A width without a unit means metres. Percent is not among the width units, and "5%" then
        // falls back to 2 pixels, dropping the 5.
        expectWidth(parse(key, "5"), 5, Unit::metres);
        expectWidth(parse(key, "5px"), 5, Unit::pixels);
        expectWidth(parse(key, "5m"), 5, Unit::metres);
        expectWidth(parse(key, "5%"), 2, Unit::pixels);
        expectWidth(parse(key, "[[10, 1], [14, 2]]"), 0, Unit::metres);
    }
    {
        // For "auto" both numbers are NaN but the units differ: x is automatic and y is pixels.
        // Check the unit before using either number.
        DrawParam::Value size = parse("size", "auto");
        ASSERT_TRUE(size.is<SizeValue>());
        EXPECT_TRUE(std::isnan(size.get<SizeValue>().x.value));
        EXPECT_EQ(size.get<SizeValue>().x.unit, Unit::automatic);
        EXPECT_TRUE(std::isnan(size.get<SizeValue>().y.value));
        EXPECT_EQ(size.get<SizeValue>().y.unit, Unit::pixels);
        DrawParam::Value pair = parse("size", "[10px, 50%]");
        ASSERT_TRUE(pair.is<SizeValue>());
        EXPECT_EQ(pair.get<SizeValue>().x.value, 10.0f);
        EXPECT_EQ(pair.get<SizeValue>().y.unit, Unit::percent);
        EXPECT_TRUE(isNone(parse("size", "5m")));
        EXPECT_TRUE(isNone(parse("size", "[5px]")));
    }
    for (const char* key : {"transition:hide:time", "transition:selected:time", "transition:show:time"})
    {
        EXPECT_FLOAT_EQ(number(parse(key, "250ms")), 0.25f);
        EXPECT_EQ(number(parse(key, "2s")), 2.0f);
        // A missing unit or a list gives a time of 0 and not NoValue, so a bad duration looks the
        // same as an instant transition.
        EXPECT_EQ(number(parse(key, "2")), 0.0f);
        EXPECT_EQ(number(parse(key, "[1s]")), 0.0f);
    }
    // These names yield NoValue even for a plain number, and "colour" shows that an unknown name
    // is treated the same way.
    for (const char* key : {"anchor", "placement", "placement_spacing", "repeat_distance", "none", "colour"})
        EXPECT_TRUE(isNone(parse(key, "5"))) << key;
    // An unknown name raises nothing; the caller has to look for the none key. Null stops and
    // function -1 mark a parameter that has neither.
    DrawParam unknown = DrawParam::fromNamedYaml("colour", yaml("red"));
    EXPECT_EQ(unknown.key, DrawParamKey::none);
    EXPECT_EQ(unknown.stops, nullptr);
    EXPECT_EQ(unknown.function, -1);
    EXPECT_TRUE(isNone(DrawParam::fromYaml(DrawParamKey::reserved, yaml("1")).value));
}

TEST(DrawParam, ErrorsThatReachTheSceneReader)
{
    // A numeric key whose text does not start with a number lets the conversion error through, so
    // the code that loads a scene must be ready for std::invalid_argument. Order differs: "abc"
    // gives NoValue there.
    EXPECT_THROW(parse("width", "wide"), std::invalid_argument);
    EXPECT_THROW(parse("alpha", "opaque"), std::invalid_argument);
    EXPECT_THROW(parse("offset", "left"), std::invalid_argument);
    // The keys cover the different value kinds, since each kind reads the node by its own route.
    for (DrawParamKey key : {DrawParamKey::alpha, DrawParamKey::width, DrawParamKey::offset, DrawParamKey::cap,
                             DrawParamKey::visible, DrawParamKey::order, DrawParamKey::style, DrawParamKey::size,
                             DrawParamKey::extrude, DrawParamKey::angle, DrawParamKey::transition_show_time})
        EXPECT_THROW(DrawParam::fromYaml(key, invalidNode()), YAML::InvalidNode) << int(key);
    // These keys give NoValue without reading the node, so an invalid one goes unnoticed.
    for (DrawParamKey key : {DrawParamKey::anchor, DrawParamKey::placement, DrawParamKey::none})
        EXPECT_NO_THROW(DrawParam::fromYaml(key, invalidNode())) << int(key);

    // fromString returns the bare value, not a DrawParam with key and stops.
    EXPECT_EQ(DrawParam::fromString(DrawParamKey::order, "7").get<uint32_t>(), 7u);
    UnitVec3 vec;
    // Units are kept per component, so one vector may mix bare numbers and pixels. Fewer than
    // three components is a failure.
    EXPECT_TRUE(parseUnitVec3(yaml("[1, 2px, 3]"), unitBit(Unit::none) | unitBit(Unit::pixels), vec));
    EXPECT_EQ(vec.value, glm::vec3(1, 2, 3));
    EXPECT_EQ(vec.units[1], Unit::pixels);
    EXPECT_FALSE(parseUnitVec3(yaml("[1, 2]"), unitBit(Unit::none), vec));
}
