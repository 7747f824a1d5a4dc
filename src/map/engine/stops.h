#pragma once

#include "map/engine/draw_param.h"

#include <glm/vec2.hpp>
#include <mapbox/variant.hpp>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <vector>

namespace MapEngine
{

// A value that changes with the zoom: frames [zoom, value] in non-decreasing zoom order, all of
// one kind, interpolated at the zoom asked for. Immutable once built, so any thread may evaluate
// (no allocation). An evaluator used on frames of another kind raises
// mapbox::util::bad_variant_access ("in get<T>()").
class Stops
{
public:
    struct Frame
    {
        using Value = mapbox::util::variant<float, uint32_t, glm::vec2, SizeValue>;

        float zoom = 0.0f;
        Value value;
    };

    std::vector<Frame> frames;

    float evalFloat(float zoom) const;
    float evalExpFloat(float zoom) const;
    // Packed colour, channel 0 in the lowest byte.
    uint32_t evalColor(float zoom) const;
    glm::vec2 evalVec2(float zoom) const;
    glm::vec2 evalExpVec2(float zoom) const;
    // Each frame resolved against the base size, then interpolated exponentially.
    glm::vec2 evalExpSize(const glm::vec2& baseSize, float zoom) const;
    // The first frame whose zoom is not below zoom.
    std::vector<Frame>::const_iterator lowerBound(float zoom) const;
    // Writes the value at zoom into a draw parameter of that key (sizes are left alone).
    void evalParam(DrawParamKey key, DrawParam::Value& value, float zoom) const;

    // Builders from the YAML value of a parameter: a sequence of [zoom, value] pairs; other
    // elements and zooms below the previous one are skipped. An invalid node raises
    // YAML::InvalidNode, a zoom or number that does not convert YAML::BadConversion, a width or
    // size text without a number std::invalid_argument ("stof").
    static Stops fromYamlNumbers(const YAML::Node& node);
    // Pixels; metre values become pixels at their zoom, and a zoom-24 frame keeps them growing.
    static Stops fromYamlWidths(const YAML::Node& node, UnitSet units);
    // Sizes may not mix a single size (other than a percentage) with [width, height] pairs: such
    // stops come out empty.
    static Stops fromYamlSizes(const YAML::Node& node, UnitSet units);
    static Stops fromYamlOffsets(const YAML::Node& node);
    // Colour stops are not read: always empty.
    static Stops fromYamlColors(const YAML::Node& node);
};

} // namespace MapEngine
