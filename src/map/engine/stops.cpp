/*
 * Builds zoom-keyed frames from YAML and blends between them. The builders send their pairs
 * through forEachStop, which keeps the zooms in order; lowerBound and around depend on that order
 * to find the frames next to a zoom, and the evaluators mix these linearly or exponentially.
 * Widths become pixels while being read, but sizes keep their units until evalExpSize gets a base
 * size. Beyond the first or last frame the end value holds, with no extrapolation.
 */
#include "map/engine/stops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace MapEngine
{

namespace
{
// The second constant is the first times 2^24, so they must change together; otherwise the closing
// frame of fromYamlWidths no longer fits the others.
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

// Turns a size with units into pixels; NaN marks a combination that cannot be resolved. With a
// base of 32 x 16, 50 percent gives 16 x 8, automatic with 8 pixels gives 16 x 8, and 64 pixels
// with automatic gives 64 x 32, the automatic side keeping the base's proportions.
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
            // NaN stands for a number that was not given. With neither given the base size is
            // used; with only the first, the size is square, which is how a single value such as
            // 24 pixels becomes 24 x 24.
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

// Calls visit(zoom, value node) for each [zoom, value] pair whose zoom does not go back.
template <typename Visit>
void forEachStop(const YAML::Node& node, Visit visit)
{
    (void)node.Type();
    if (!node.IsSequence())
        return;
    // Starting at 0 means that pairs with a negative zoom are skipped.
    float lastZoom = 0.0f;
    for (const YAML::Node& element : node)
    {
        if (!element.IsSequence() || element.size() != 2)
            continue;
        float zoom = element[0].as<float>();
        // An equal zoom is accepted, so two pairs at one zoom make a sudden step.
        if (zoom < lastZoom)
            continue;
        // A pair that visit turns down does not raise the limit for the pairs after it.
        if (visit(zoom, element[1]))
            lastZoom = zoom;
    }
}

std::string scalarText(const YAML::Node& node)
{
    // Covers a missing element too, such as the second entry of a one-element size list.
    return node.IsDefined() && node.IsScalar() ? node.Scalar() : std::string();
}
} // namespace

std::vector<Stops::Frame>::const_iterator Stops::lowerBound(float zoom) const
{
    // Binary search, correct only while frames are sorted by zoom; code that fills frames directly
    // must keep them so.
    return std::lower_bound(frames.begin(), frames.end(), zoom,
                            [](const Frame& frame, float z) { return frame.zoom < z; });
}

namespace
{
// The frames around a zoom: one frame when the zoom is at or beyond an end (or is NaN), else the
// two with lower->zoom < zoom <= upper->zoom. Null when there are no frames.
struct Around
{
    const Stops::Frame* lower = nullptr;
    const Stops::Frame* upper = nullptr;

    bool single() const { return lower == upper; }
};

Around around(const Stops& stops, float zoom)
{
    if (stops.frames.empty())
        return {};
    // With frames at 10, 14 and 18, zoom 12 and zoom 14 both give the pair 10 and 14, zoom 10
    // gives the first frame alone and zoom 20 the last alone. A NaN zoom compares false everywhere
    // and lands on the first frame. The pointers refer into stops.frames.
    auto p = stops.lowerBound(zoom);
    if (p == stops.frames.end())
        return {&stops.frames.back(), &stops.frames.back()};
    if (p == stops.frames.begin())
        return {&*p, &*p};
    return {&*(p - 1), &*p};
}

// Needs two distinct frames. around guarantees lower->zoom < upper->zoom for a pair, so the
// division is never by zero, even with repeated zooms.
float linearT(const Around& a, float zoom) { return (zoom - a.lower->zoom) / (a.upper->zoom - a.lower->zoom); }

// Weight for values that double with each zoom level. Between 10 and 14 at zoom 12 it is (4 - 1) /
// (16 - 1) = 0.2, so 2 and 32 pixels mix to 8, exactly 2 doubled twice; a linear mix would give
// 17.
double exponentialT(const Around& a, float zoom)
{
    return (std::exp2(double(zoom) - a.lower->zoom) - 1.0) / (std::exp2(double(a.upper->zoom) - a.lower->zoom) - 1.0);
}

glm::vec2 mixExponential(const glm::vec2& lo, const glm::vec2& hi, double t)
{
    return {toFloat(hi.x * t + lo.x * (1.0 - t)), toFloat(hi.y * t + lo.y * (1.0 - t))};
}
} // namespace

float Stops::evalFloat(float zoom) const
{
    Around a = around(*this, zoom);
    if (!a.upper)
        return 0.0f;
    if (a.single())
        return a.upper->value.get<float>();
    float t = linearT(a, zoom);
    return t * a.upper->value.get<float>() + (1.0f - t) * a.lower->value.get<float>();
}

float Stops::evalExpFloat(float zoom) const
{
    Around a = around(*this, zoom);
    if (!a.upper)
        return 0.0f;
    float hi = a.upper->value.get<float>();
    // At the upper frame the stored value is returned as it is, without rounding from the mix.
    if (a.single() || zoom >= a.upper->zoom)
        return hi;
    float lo = a.lower->value.get<float>();
    if (zoom <= a.lower->zoom)
        return lo;
    double t = exponentialT(a, zoom);
    return toFloat(hi * t + lo * (1.0 - t));
}

uint32_t Stops::evalColor(float zoom) const
{
    Around a = around(*this, zoom);
    if (!a.upper)
        return 0;
    uint32_t c1 = a.upper->value.get<uint32_t>();
    if (a.single())
        return c1;
    uint32_t c0 = a.lower->value.get<uint32_t>();
    float t = linearT(a, zoom);
    uint32_t result = 0;
    // Each byte is mixed on its own so that no channel carries into its neighbour. The fraction is
    // cut off: 0 and 255 halfway give 127.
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
    Around a = around(*this, zoom);
    if (!a.upper)
        return glm::vec2(0.0f);
    if (a.single())
        return a.upper->value.get<glm::vec2>();
    float t = linearT(a, zoom);
    return t * a.upper->value.get<glm::vec2>() + (1.0f - t) * a.lower->value.get<glm::vec2>();
}

glm::vec2 Stops::evalExpVec2(float zoom) const
{
    Around a = around(*this, zoom);
    if (!a.upper)
        return glm::vec2(0.0f);
    if (a.single())
        return a.upper->value.get<glm::vec2>();
    return mixExponential(a.lower->value.get<glm::vec2>(), a.upper->value.get<glm::vec2>(), exponentialT(a, zoom));
}

glm::vec2 Stops::evalExpSize(const glm::vec2& baseSize, float zoom) const
{
    Around a = around(*this, zoom);
    // NaN rather than zero when there are no frames, the same mark resolveSize uses for a size it
    // cannot determine.
    if (!a.upper)
        return glm::vec2(std::numeric_limits<float>::quiet_NaN());
    glm::vec2 hi = resolveSize(a.upper->value.get<SizeValue>(), baseSize);
    if (a.single())
        return hi;
    // Resolving before mixing lets neighbouring frames use different units. If either one resolves
    // to NaN, the mixed result is NaN too.
    glm::vec2 lo = resolveSize(a.lower->value.get<SizeValue>(), baseSize);
    return mixExponential(lo, hi, exponentialT(a, zoom));
}

void Stops::evalParam(DrawParamKey key, DrawParam::Value& value, float zoom) const
{
    // A size needs a base size, which is not available here; evalExpSize handles those.
    if (DrawParam::isSizeKey(key))
        return;
    // Cleared first, so if an evaluator raises because the frames are of another kind, no stale
    // value remains.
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

// The unit set is not consulted. A number without a unit counts as metres.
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
            // Pixels per metre double with each zoom: 100 metres at zoom 16 are about 41.9 pixels.
            number = toFloat(std::exp2(double(zoom)) * kPixelsPerMetreAtZoom0 * parsed.value);
            lastMetres = parsed.value;
        }
        stops.frames.push_back(Frame{zoom, number});
        lastZoom = zoom;
        return true;
    });
    // Without this frame the width would stay at its last pixel value above the last zoom. Since
    // metres double with each level, the exponential mix towards zoom 24 reproduces them: 100
    // metres last given at zoom 16 come out near 83.7 pixels at 17.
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
        // A missing unit, or one the parameter does not allow, is read as pixels and the number is
        // kept.
        if (record.unit == Unit::none || (units & unitBit(record.unit)) == 0)
            record.unit = Unit::pixels;
    };
    forEachStop(node, [&](float zoom, const YAML::Node& value) {
        if (mixed)
            return false;
        // For a single value y stays NaN, which resolveSize relies on to recognise it.
        SizeValue size{{nan, Unit::pixels}, {nan, Unit::pixels}};
        if (value.IsScalar())
        {
            parseRecord(value.Scalar(), size.x);
            stops.frames.push_back(Frame{zoom, size});
            // A percentage scales both sides of the base, so it may stand beside pairs.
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
        // Checked after every pair, since either form can come second. Once mixed is set, the
        // remaining pairs are ignored.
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
            // Elements that are not scalars are not counted, and counting goes on past two so that
            // a list of three numbers is rejected. Units are parsed but dropped.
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

// With no frames, evalColor returns 0 at every zoom.
Stops Stops::fromYamlColors(const YAML::Node&) { return Stops(); }

} // namespace MapEngine
