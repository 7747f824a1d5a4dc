#include "map/engine/stops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace MapEngine
{

namespace
{
constexpr double kPixelsPerMetreAtZoom0 = 6.388019798183263e-6;
constexpr double kMetresToPixelsAtZoom24 = 107.17318796639701;

// Outside numbers beyond float range become the largest float rather than undefined.
float toFloat(double value)
{
    constexpr double maximum = std::numeric_limits<float>::max();
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::clamp(value, -maximum, maximum));
}

uint32_t channel(uint32_t color, int i) { return (color >> (8 * i)) & 0xFFu; }

glm::vec2 resolveSize(const SizeValue& size, const glm::vec2& base)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ValueUnit& first = size.x;
    const ValueUnit& second = size.y;
    switch (first.unit)
    {
    case Unit::percent:
    {
        float f = 0.01f * first.value;
        return {base.x * f, base.y * f};
    }
    case Unit::automatic:
        if (second.unit == Unit::pixels)
            return {base.x * second.value / base.y, second.value};
        return {nan, nan};
    case Unit::pixels:
        if (second.unit == Unit::automatic)
            return {first.value, base.y * first.value / base.x};
        if (second.unit == Unit::pixels)
        {
            if (std::isnan(first.value) && std::isnan(second.value))
                return base;
            if (std::isnan(second.value))
                return {first.value, first.value};
            return {first.value, second.value};
        }
        return {nan, nan};
    default:
        return {nan, nan};
    }
}

double expT(float zoom, float z0, float z1)
{
    return (std::exp2(double(zoom) - z0) - 1.0) / (std::exp2(double(z1) - z0) - 1.0);
}

// Calls visit(zoom, value node) for each [zoom, value] pair whose zoom does not go back.
template <typename Visit>
void forEachStop(const YAML::Node& node, Visit visit)
{
    (void)node.Type();
    if (!node.IsSequence())
        return;
    float lastZoom = 0.0f;
    for (const YAML::Node& element : node)
    {
        if (!element.IsSequence() || element.size() != 2)
            continue;
        float zoom = element[0].as<float>();
        if (zoom < lastZoom)
            continue;
        if (visit(zoom, element[1]))
            lastZoom = zoom;
    }
}

std::string scalarText(const YAML::Node& node)
{
    return node.IsDefined() && node.IsScalar() ? node.Scalar() : std::string();
}
} // namespace

std::vector<Stops::Frame>::const_iterator Stops::lowerBound(float zoom) const
{
    return std::lower_bound(frames.begin(), frames.end(), zoom,
                            [](const Frame& frame, float z) { return frame.zoom < z; });
}

float Stops::evalFloat(float zoom) const
{
    if (frames.empty())
        return 0.0f;
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return frames.back().value.get<float>();
    if (p == frames.begin())
        return p->value.get<float>();
    const Frame& lower = *(p - 1);
    float t = (zoom - lower.zoom) / (p->zoom - lower.zoom);
    return t * p->value.get<float>() + (1.0f - t) * lower.value.get<float>();
}

float Stops::evalExpFloat(float zoom) const
{
    if (frames.empty())
        return 0.0f;
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return frames.back().value.get<float>();
    if (p == frames.begin())
        return p->value.get<float>();
    const Frame& lower = *(p - 1);
    float hi = p->value.get<float>();
    float lo = lower.value.get<float>();
    if (zoom >= p->zoom)
        return hi;
    if (zoom <= lower.zoom)
        return lo;
    double t = expT(zoom, lower.zoom, p->zoom);
    return toFloat(hi * t + lo * (1.0 - t));
}

uint32_t Stops::evalColor(float zoom) const
{
    if (frames.empty())
        return 0;
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return frames.back().value.get<uint32_t>();
    if (p == frames.begin())
        return p->value.get<uint32_t>();
    const Frame& lower = *(p - 1);
    float t = (zoom - lower.zoom) / (p->zoom - lower.zoom);
    uint32_t c0 = lower.value.get<uint32_t>();
    uint32_t c1 = p->value.get<uint32_t>();
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
    {
        float mixed = channel(c0, i) * (1.0f - t) + channel(c1, i) * t;
        uint32_t byte = static_cast<uint32_t>(std::clamp(mixed, 0.0f, 255.0f));
        result |= byte << (8 * i);
    }
    return result;
}

glm::vec2 Stops::evalVec2(float zoom) const
{
    if (frames.empty())
        return glm::vec2(0.0f);
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return frames.back().value.get<glm::vec2>();
    if (p == frames.begin())
        return p->value.get<glm::vec2>();
    const Frame& lower = *(p - 1);
    float t = (zoom - lower.zoom) / (p->zoom - lower.zoom);
    return t * p->value.get<glm::vec2>() + (1.0f - t) * lower.value.get<glm::vec2>();
}

glm::vec2 Stops::evalExpVec2(float zoom) const
{
    if (frames.empty())
        return glm::vec2(0.0f);
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return frames.back().value.get<glm::vec2>();
    if (p == frames.begin())
        return p->value.get<glm::vec2>();
    const Frame& lower = *(p - 1);
    double t = expT(zoom, lower.zoom, p->zoom);
    glm::vec2 hi = p->value.get<glm::vec2>();
    glm::vec2 lo = lower.value.get<glm::vec2>();
    return {toFloat(hi.x * t + lo.x * (1.0 - t)), toFloat(hi.y * t + lo.y * (1.0 - t))};
}

glm::vec2 Stops::evalExpSize(const glm::vec2& baseSize, float zoom) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (frames.empty())
        return {nan, nan};
    auto p = lowerBound(zoom);
    if (p == frames.end())
        return resolveSize(frames.back().value.get<SizeValue>(), baseSize);
    if (p == frames.begin())
        return resolveSize(p->value.get<SizeValue>(), baseSize);
    const Frame& lower = *(p - 1);
    double t = expT(zoom, lower.zoom, p->zoom);
    glm::vec2 hi = resolveSize(p->value.get<SizeValue>(), baseSize);
    glm::vec2 lo = resolveSize(lower.value.get<SizeValue>(), baseSize);
    return {toFloat(hi.x * t + lo.x * (1.0 - t)), toFloat(hi.y * t + lo.y * (1.0 - t))};
}

void Stops::evalParam(DrawParamKey key, DrawParam::Value& value, float zoom) const
{
    if (DrawParam::isSizeKey(key))
        return;
    value = NoValue{};
    if (DrawParam::isColorKey(key))
        value = evalColor(zoom);
    else if (DrawParam::isWidthKey(key))
        value = evalExpFloat(zoom);
    else
        value = evalFloat(zoom);
}

Stops Stops::fromYamlNumbers(const YAML::Node& node)
{
    Stops stops;
    forEachStop(node, [&](float zoom, const YAML::Node& value) {
        stops.frames.push_back(Frame{zoom, value.as<float>()});
        return true;
    });
    return stops;
}

Stops Stops::fromYamlWidths(const YAML::Node& node, UnitSet)
{
    Stops stops;
    bool lastInMetres = false;
    float lastMetres = 0.0f;
    float lastZoom = 0.0f;
    forEachStop(node, [&](float zoom, const YAML::Node& value) {
        ValueUnit parsed;
        parseValueUnit(scalarText(value), parsed);
        float number = parsed.value;
        lastInMetres = parsed.unit == Unit::none || parsed.unit == Unit::metres;
        if (lastInMetres)
        {
            number = toFloat(std::exp2(double(zoom)) * kPixelsPerMetreAtZoom0 * parsed.value);
            lastMetres = parsed.value;
        }
        stops.frames.push_back(Frame{zoom, number});
        lastZoom = zoom;
        return true;
    });
    if (lastInMetres && lastZoom < 24.0f)
        stops.frames.push_back(Frame{24.0f, toFloat(lastMetres * kMetresToPixelsAtZoom24)});
    return stops;
}

Stops Stops::fromYamlSizes(const YAML::Node& node, UnitSet units)
{
    Stops stops;
    bool oneDimensional = false;
    bool twoDimensional = false;
    bool mixed = false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto parseRecord = [&](const std::string& text, ValueUnit& record) {
        parseValueUnitOrAuto(text, record);
        if (record.unit == Unit::none || (units & unitBit(record.unit)) == 0)
            record.unit = Unit::pixels;
    };
    forEachStop(node, [&](float zoom, const YAML::Node& value) {
        if (mixed)
            return false;
        SizeValue size{{nan, Unit::pixels}, {nan, Unit::pixels}};
        if (value.IsScalar())
        {
            parseRecord(value.Scalar(), size.x);
            stops.frames.push_back(Frame{zoom, size});
            if (size.x.unit != Unit::percent)
                oneDimensional = true;
        }
        else if (value.IsSequence())
        {
            parseRecord(scalarText(value[0]), size.x);
            parseRecord(scalarText(value[1]), size.y);
            stops.frames.push_back(Frame{zoom, size});
            twoDimensional = true;
        }
        if (oneDimensional && twoDimensional)
        {
            stops.frames.clear();
            mixed = true;
        }
        return true;
    });
    return stops;
}

Stops Stops::fromYamlOffsets(const YAML::Node& node)
{
    Stops stops;
    forEachStop(node, [&](float zoom, const YAML::Node& value) {
        if (!value.IsSequence())
            return false;
        float numbers[2] = {0.0f, 0.0f};
        int count = 0;
        for (const YAML::Node& element : value)
        {
            if (!element.IsScalar())
                continue;
            ValueUnit parsed;
            parseValueUnit(element.Scalar(), parsed);
            if (count < 2)
                numbers[count] = parsed.value;
            ++count;
        }
        if (count != 2)
            return false;
        stops.frames.push_back(Frame{zoom, glm::vec2(numbers[0], numbers[1])});
        return true;
    });
    return stops;
}

Stops Stops::fromYamlColors(const YAML::Node&) { return Stops(); }

} // namespace MapEngine
