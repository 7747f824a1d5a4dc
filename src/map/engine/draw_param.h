#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <mapbox/variant.hpp>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>

namespace MapEngine
{

class Stops;

// The closed set of draw-rule parameters; the numbers are stable. Key 9 has no name.
enum class DrawParamKey : uint8_t
{
    alpha = 0,
    anchor,
    angle,
    buffer,
    cap,
    collide,
    color,
    extrude,
    flat,
    reserved,
    join,
    miter_limit,
    none,
    offset,
    order,
    outline_alpha,
    outline_cap,
    outline_color,
    outline_join,
    outline_miter_limit,
    outline_order,
    outline_style,
    outline_visible,
    outline_width,
    placement,
    placement_min_length_ratio,
    placement_spacing,
    priority,
    repeat_distance,
    repeat_group,
    size,
    style,
    texture,
    tile_edges,
    transition_hide_time,
    transition_selected_time,
    transition_show_time,
    visible,
    width,
};

constexpr int kDrawParamKeyCount = 39;

// Unit names: "", "px", "ms", "m", "s", "%", "auto".
enum class Unit : uint8_t
{
    none = 0,
    pixels,
    milliseconds,
    metres,
    seconds,
    percent,
    automatic,
};

// A set of units, bit n for Unit n.
using UnitSet = uint32_t;
constexpr UnitSet unitBit(Unit unit) { return UnitSet(1) << static_cast<unsigned>(unit); }
const char* unitName(Unit unit);

struct ValueUnit
{
    float value = 0.0f;
    Unit unit = Unit::none;
};

struct WidthValue
{
    float value = 0.0f;
    Unit unit = Unit::metres;
};

struct SizeValue
{
    ValueUnit x;
    ValueUnit y;
};

struct UnitVec2
{
    glm::vec2 value{0.0f};
    Unit units[2] = {Unit::none, Unit::none};
};

struct UnitVec3
{
    glm::vec3 value{0.0f};
    Unit units[3] = {Unit::none, Unit::none, Unit::none};
};

struct NoValue
{
    bool operator==(const NoValue&) const { return true; }
};

// Leading number by stof rules (raises std::invalid_argument "stof" without one), then white
// space, then a unit name matched against the whole remainder (no match gives Unit::none).
// Always true.
bool parseValueUnit(const std::string& text, ValueUnit& out);
// "auto" sets the unit to automatic and keeps the number; anything else as parseValueUnit.
bool parseValueUnitOrAuto(const std::string& text, ValueUnit& out);
// "ms" and "s" give seconds; any other unit false.
bool parseDuration(const std::string& text, float& seconds);
// Colours written as text are not understood: out is left as it was.
bool parseColorText(const std::string& text, uint32_t& color);

// A sequence of at least two (three) scalars whose units are all accepted.
bool parseUnitVec2(const YAML::Node& node, UnitSet accepted, UnitVec2& out);
bool parseUnitVec3(const YAML::Node& node, UnitSet accepted, UnitVec3& out);
// A scalar into the x record, or the first two elements of a sequence into x and y; true when
// they parsed and both units are accepted.
bool parseSizeValue(const YAML::Node& node, UnitSet accepted, SizeValue& inout);

// One named parameter of a draw rule. Parsing never logs; malformed values give no value (or the
// fixed fallbacks of their key), the "stof" errors and the YAML library's errors propagate.
// Built while the scene loads, then only read (any thread).
struct DrawParam
{
    using Value = mapbox::util::variant<NoValue, bool, float, uint32_t, std::string, glm::vec2, SizeValue, WidthValue>;

    DrawParamKey key = DrawParamKey::none;
    Value value;
    // Owned by the scene; null for a constant value.
    const Stops* stops = nullptr;
    // Index into the scene's function texts; -1 when none.
    int32_t function = -1;

    // Exact, case-sensitive; unknown names give DrawParamKey::none.
    static DrawParamKey keyFromName(const std::string& name);
    static bool isColorKey(DrawParamKey key);
    static bool isSizeKey(DrawParamKey key);
    static bool isWidthKey(DrawParamKey key);
    static bool isMinLengthRatioKey(DrawParamKey key);
    static bool isRequiredKey(DrawParamKey key);
    static UnitSet valueClass(DrawParamKey key);

    static Value parseValue(DrawParamKey key, const YAML::Node& node);
    static DrawParam fromNamedYaml(const std::string& name, const YAML::Node& node);
    static DrawParam fromYaml(DrawParamKey key, const YAML::Node& node);
    // The value of the text as a YAML scalar.
    static Value fromString(DrawParamKey key, const std::string& text);
};

} // namespace MapEngine
