/*
 * Turns style text and YAML nodes into typed draw parameters. A name is looked up to give a
 * DrawParamKey, and parseValue switches on that key to pick the reader and the form of the result.
 * Values with units go through parseValueUnit, which splits the number from its suffix; the unit
 * is then checked by the caller, often against a UnitSet bit mask. What unusable input gives
 * depends on the key: NoValue for many, but a fixed fallback for widths, transition times and
 * text.
 */
#include "map/engine/draw_param.h"

#include "map/engine/polygon_builder.h"
#include "map/engine/yaml_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace MapEngine
{

namespace
{
// Indexed by the numeric value of Unit in both directions: parseValueUnit casts a matching index
// to Unit and unitName goes back. The order here must therefore follow the enum.
const char* const kUnitNames[7] = {"", "px", "ms", "m", "s", "%", "auto"};

// Nested settings are spelled with ":" between the levels, so "outline:width" is a key apart from
// "width".
const std::map<std::string, DrawParamKey> g_keyNames = {
    {"alpha", DrawParamKey::alpha},
    {"anchor", DrawParamKey::anchor},
    {"angle", DrawParamKey::angle},
    {"buffer", DrawParamKey::buffer},
    {"cap", DrawParamKey::cap},
    {"collide", DrawParamKey::collide},
    {"color", DrawParamKey::color},
    {"extrude", DrawParamKey::extrude},
    {"flat", DrawParamKey::flat},
    {"join", DrawParamKey::join},
    {"miter_limit", DrawParamKey::miter_limit},
    {"none", DrawParamKey::none},
    {"offset", DrawParamKey::offset},
    {"order", DrawParamKey::order},
    {"outline:alpha", DrawParamKey::outline_alpha},
    {"outline:cap", DrawParamKey::outline_cap},
    {"outline:color", DrawParamKey::outline_color},
    {"outline:join", DrawParamKey::outline_join},
    {"outline:miter_limit", DrawParamKey::outline_miter_limit},
    {"outline:order", DrawParamKey::outline_order},
    {"outline:style", DrawParamKey::outline_style},
    {"outline:visible", DrawParamKey::outline_visible},
    {"outline:width", DrawParamKey::outline_width},
    {"placement", DrawParamKey::placement},
    {"placement_min_length_ratio", DrawParamKey::placement_min_length_ratio},
    {"placement_spacing", DrawParamKey::placement_spacing},
    {"priority", DrawParamKey::priority},
    {"repeat_distance", DrawParamKey::repeat_distance},
    {"repeat_group", DrawParamKey::repeat_group},
    {"size", DrawParamKey::size},
    {"style", DrawParamKey::style},
    {"texture", DrawParamKey::texture},
    {"tile_edges", DrawParamKey::tile_edges},
    {"transition:hide:time", DrawParamKey::transition_hide_time},
    {"transition:selected:time", DrawParamKey::transition_selected_time},
    {"transition:show:time", DrawParamKey::transition_show_time},
    {"visible", DrawParamKey::visible},
    {"width", DrawParamKey::width},
};

// Raises the library's invalid-node error for an invalid node.
bool scalarOrRaise(const YAML::Node& node)
{
    (void)node.Type();
    return node.IsScalar();
}

bool accepts(UnitSet set, Unit unit) { return (set & unitBit(unit)) != 0; }

// "auto" or a value with its unit, as sizes are written.
bool parseSizeRecord(const YAML::Node& element, ValueUnit& record)
{
    if (!scalarOrRaise(element))
        return false;
    return parseValueUnitOrAuto(element.Scalar(), record);
}

// Reads the first N elements and ignores further ones. A bad element makes the result false but
// does not stop the loop, so out may be partly filled and callers must check the result before
// using it.
template <int N, typename Vec>
bool parseUnitVec(const YAML::Node& node, UnitSet accepted, Vec& out)
{
    (void)node.Type();
    if (!node.IsSequence() || node.size() < static_cast<size_t>(N))
        return false;
    bool ok = true;
    for (int i = 0; i < N; ++i)
    {
        const YAML::Node element = node[i];
        if (!scalarOrRaise(element))
        {
            ok = false;
            continue;
        }
        ValueUnit parsed;
        parseValueUnit(element.Scalar(), parsed);
        out.value[i] = parsed.value;
        out.units[i] = parsed.unit;
        if (!accepts(accepted, parsed.unit))
            ok = false;
    }
    return ok;
}
} // namespace

const char* unitName(Unit unit)
{
    size_t index = static_cast<size_t>(unit);
    // A value outside the table gives empty text, the same as Unit::none, instead of reading past
    // the array.
    return index < 7 ? kUnitNames[index] : "";
}

// Text without a leading number makes std::stof throw, and the exception passes to the caller. An
// unknown suffix gives Unit::none, just as no suffix does, so "3em" reads as a plain 3.
bool parseValueUnit(const std::string& text, ValueUnit& out)
{
    size_t end = 0;
    float value = std::stof(text, &end);
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    Unit unit = Unit::none;
    for (int i = 0; i < 7; ++i)
    {
        // The whole rest of the text must equal the unit. For "10 px" stof stops at 2, skipping
        // the space moves end to 3, and "px" matches index 1. An empty rest matches index 0.
        if (text.compare(end, std::string::npos, kUnitNames[i]) == 0)
        {
            unit = static_cast<Unit>(i);
            break;
        }
    }
    out.value = value;
    out.unit = unit;
    return true;
}

bool parseValueUnitOrAuto(const std::string& text, ValueUnit& out)
{
    if (text == "auto")
    {
        // out.value stays as the caller set it, which is how the NaN that parseValue puts into a
        // size survives "auto".
        out.unit = Unit::automatic;
        return true;
    }
    return parseValueUnit(text, out);
}

// A unit is required: "250ms" gives 0.25 and "2s" gives 2, while a bare "2" returns false and
// leaves seconds untouched.
bool parseDuration(const std::string& text, float& seconds)
{
    ValueUnit parsed;
    parseValueUnit(text, parsed);
    if (parsed.unit == Unit::milliseconds)
    {
        seconds = parsed.value / 1000.0f;
        return true;
    }
    if (parsed.unit == Unit::seconds)
    {
        seconds = parsed.value;
        return true;
    }
    return false;
}

bool parseColorText(const std::string&, uint32_t&) { return true; }

bool parseUnitVec2(const YAML::Node& node, UnitSet accepted, UnitVec2& out)
{
    return parseUnitVec<2>(node, accepted, out);
}

bool parseUnitVec3(const YAML::Node& node, UnitSet accepted, UnitVec3& out)
{
    return parseUnitVec<3>(node, accepted, out);
}

// inout brings defaults in: a single scalar sets only x, and y keeps what the caller put there.
// Both units are checked at the end, so the default unit of y must itself be in accepted.
bool parseSizeValue(const YAML::Node& node, UnitSet accepted, SizeValue& inout)
{
    bool parsed = false;
    if (scalarOrRaise(node))
    {
        parsed = parseSizeRecord(node, inout.x);
    }
    else if (node.IsSequence() && node.size() > 1)
    {
        // Both elements are parsed before the results are combined, so y is read even when x was
        // refused.
        bool first = parseSizeRecord(node[0], inout.x);
        bool second = parseSizeRecord(node[1], inout.y);
        parsed = first && second;
    }
    return parsed && accepts(accepted, inout.x.unit) && accepts(accepted, inout.y.unit);
}

DrawParamKey DrawParam::keyFromName(const std::string& name)
{
    auto it = g_keyNames.find(name);
    // none doubles as the result for an unknown name, and fromNamedYaml tests for it before
    // parsing.
    return it == g_keyNames.end() ? DrawParamKey::none : it->second;
}

bool DrawParam::isColorKey(DrawParamKey key)
{
    return key == DrawParamKey::color || key == DrawParamKey::outline_color;
}

bool DrawParam::isSizeKey(DrawParamKey key) { return key == DrawParamKey::size; }

// placement_spacing belongs to this group, although valueClass allows it no metres.
bool DrawParam::isWidthKey(DrawParamKey key)
{
    return key == DrawParamKey::outline_width || key == DrawParamKey::placement_spacing || key == DrawParamKey::width;
}

bool DrawParam::isMinLengthRatioKey(DrawParamKey key) { return key == DrawParamKey::placement_min_length_ratio; }

bool DrawParam::isRequiredKey(DrawParamKey key)
{
    static const std::vector<DrawParamKey> required = {DrawParamKey::color, DrawParamKey::order, DrawParamKey::width};
    return std::find(required.begin(), required.end(), key) != required.end();
}

// The result is a bit mask for accepts. Keys outside these cases get 0, a set that accepts no
// unit, not even Unit::none.
UnitSet DrawParam::valueClass(DrawParamKey key)
{
    switch (key)
    {
    case DrawParamKey::buffer:
    case DrawParamKey::offset:
    case DrawParamKey::placement_spacing:
        return unitBit(Unit::none) | unitBit(Unit::pixels);
    case DrawParamKey::outline_width:
    case DrawParamKey::width:
        return unitBit(Unit::none) | unitBit(Unit::pixels) | unitBit(Unit::metres);
    case DrawParamKey::size:
        return unitBit(Unit::none) | unitBit(Unit::pixels) | unitBit(Unit::percent) | unitBit(Unit::automatic);
    default:
        return 0;
    }
}

// Keys without a case, such as anchor and repeat_distance, give NoValue whatever the node holds.
// Exceptions from std::stof or from an invalid node are not caught here, so callers must expect
// them.
DrawParam::Value DrawParam::parseValue(DrawParamKey key, const YAML::Node& node)
{
    switch (key)
    {
    case DrawParamKey::alpha:
    case DrawParamKey::miter_limit:
    case DrawParamKey::outline_alpha:
    case DrawParamKey::outline_miter_limit:
    case DrawParamKey::placement_min_length_ratio:
    case DrawParamKey::priority:
    {
        float value = 0.0f;
        if (yamlReadFloat(node, value))
            return value;
        return NoValue{};
    }
    case DrawParamKey::angle:
    {
        // A number like alpha, and "auto" as NaN.
        if (scalarOrRaise(node) && node.Scalar() == "auto")
            return std::numeric_limits<float>::quiet_NaN();
        float value = 0.0f;
        if (yamlReadFloat(node, value))
            return value;
        return NoValue{};
    }
    case DrawParamKey::buffer:
    case DrawParamKey::offset:
    {
        const UnitSet units = unitBit(Unit::none) | unitBit(Unit::pixels);
        if (scalarOrRaise(node))
        {
            ValueUnit parsed;
            parseValueUnit(node.Scalar(), parsed);
            // One number serves both axes: "4px" gives (4, 4). A scalar in another unit, say "4m",
            // falls through to the vector reader, which refuses it because it is no sequence, and
            // the result is NoValue.
            if (accepts(units, parsed.unit))
                return glm::vec2(parsed.value, parsed.value);
        }
        UnitVec2 vec;
        if (parseUnitVec2(node, units, vec))
            return vec.value;
        return NoValue{};
    }
    case DrawParamKey::cap:
    case DrawParamKey::outline_cap:
        if (scalarOrRaise(node))
            return capFromName(node.Scalar());
        return NoValue{};
    case DrawParamKey::collide:
    case DrawParamKey::flat:
    case DrawParamKey::outline_visible:
    case DrawParamKey::tile_edges:
    case DrawParamKey::visible:
    {
        bool flag = false;
        if (yamlGetBool(node, flag))
            return flag;
        return NoValue{};
    }
    case DrawParamKey::color:
    case DrawParamKey::outline_color:
        return uint32_t(0);
    case DrawParamKey::extrude:
        // The 2-vector of the extrusion reader.
        return parseExtrude(node);
    case DrawParamKey::join:
    case DrawParamKey::outline_join:
        if (scalarOrRaise(node))
            return joinFromName(node.Scalar());
        return NoValue{};
    case DrawParamKey::order:
    case DrawParamKey::outline_order:
    {
        int order = 0;
        if (yamlReadInt(node, order))
            return static_cast<uint32_t>(order);
        return NoValue{};
    }
    case DrawParamKey::outline_style:
    case DrawParamKey::repeat_group:
    case DrawParamKey::style:
    case DrawParamKey::texture:
        // For these keys a list or map gives empty text, not NoValue, so a reader cannot tell it
        // from an empty scalar.
        if (scalarOrRaise(node))
            return node.Scalar();
        return std::string();
    case DrawParamKey::outline_width:
    case DrawParamKey::width:
    {
        if (!scalarOrRaise(node))
            return WidthValue{0.0f, Unit::metres};
        ValueUnit parsed;
        parseValueUnit(node.Scalar(), parsed);
        // A bare number is in metres: "12" gives 12 m, while "3px" stays 3 px. Another known unit,
        // as in "5%", ends at the 2 px below. A node that is not a scalar has already given 0 m.
        if (parsed.unit == Unit::none)
            return WidthValue{parsed.value, Unit::metres};
        if (parsed.unit == Unit::pixels || parsed.unit == Unit::metres)
            return WidthValue{parsed.value, parsed.unit};
        return WidthValue{2.0f, Unit::pixels};
    }
    case DrawParamKey::size:
    {
        // A size like the stops' frames: both records start as (NaN, px).
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The px unit lets a lone scalar pass the check on y: "50%" gives x (50, %) and y (NaN,
        // px). The list [24px, auto] gives x (24, px) and y (NaN, auto), so NaN marks a side
        // without a number.
        SizeValue size{{nan, Unit::pixels}, {nan, Unit::pixels}};
        if (parseSizeValue(node, valueClass(key), size))
            return size;
        return NoValue{};
    }
    case DrawParamKey::transition_hide_time:
    case DrawParamKey::transition_selected_time:
    case DrawParamKey::transition_show_time:
    {
        // Failure is 0 seconds, not NoValue: a list and a time without "ms" or "s" both end there.
        if (!scalarOrRaise(node))
            return 0.0f;
        float seconds = 0.0f;
        if (parseDuration(node.Scalar(), seconds))
            return seconds;
        return 0.0f;
    }
    default:
        return NoValue{};
    }
}

DrawParam DrawParam::fromNamedYaml(const std::string& name, const YAML::Node& node)
{
    DrawParam param;
    param.key = keyFromName(name);
    // For an unknown name parseValue is skipped and value stays as the DrawParam was constructed.
    if (param.key != DrawParamKey::none)
        param.value = parseValue(param.key, node);
    return param;
}

DrawParam DrawParam::fromYaml(DrawParamKey key, const YAML::Node& node)
{
    DrawParam param;
    param.key = key;
    param.value = parseValue(key, node);
    return param;
}

// Wraps the text in one scalar node without parsing it as YAML. "[1px, 2px]" therefore does not
// become a sequence, and the two-element forms of size, offset and buffer cannot be reached from
// here.
DrawParam::Value DrawParam::fromString(DrawParamKey key, const std::string& text)
{
    return parseValue(key, YAML::Node(text));
}

} // namespace MapEngine
