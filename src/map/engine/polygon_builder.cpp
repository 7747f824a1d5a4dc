/*
 * Turns polygon rings into wall and top-face geometry and reads the style values such shapes need.
 * Both build functions share the builder's running vertex count: buildPolygonTop continues the
 * numbering where buildPolygonWalls stopped, and the caller resets the count and the index list
 * between polygons. Heights that parseExtrude leaves as NaN are settled later from the feature's
 * own properties.
 */
#include "map/engine/polygon_builder.h"

#include "map/engine/yaml_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace MapEngine
{

namespace
{
// Vertices one polygon may emit: every index must fit 16 bits.
constexpr size_t kMaxVertices = 65536;

// "Reads as a float": a text without a number is no float here rather than an error.
bool tryReadFloat(const YAML::Node& node, float& out)
{
    // Either exception becomes false, which lets parseExtrude go on to the next form it accepts.
    try
    {
        return yamlReadFloat(node, out);
    }
    catch (const std::invalid_argument&)
    {
        return false;
    }
    catch (const std::out_of_range&)
    {
        return false;
    }
}

// Both ends must lie along the same side of the unit tile: (0, 0.2) to (0, 0.8) counts, the
// diagonal (0, 0) to (1, 1) does not. Points beyond that side count as well.
bool onTileEdge(const glm::vec2& a, const glm::vec2& b)
{
    constexpr float low = 0.0005f;
    constexpr float high = 0.9995f;
    return (a.x < low && b.x < low) || (a.x > high && b.x > high) || (a.y < low && b.y < low) ||
           (a.y > high && b.y > high);
}
} // namespace

PolygonBuilder::PolygonBuilder(AddVertex addVertex_, bool keepTileEdges_, bool useTexCoords_)
    : addVertex(std::move(addVertex_)), keepTileEdges(keepTileEdges_), useTexCoords(useTexCoords_)
{
}

uint32_t capFromName(const std::string& name)
{
    if (name == "square")
        return 2;
    if (name == "round")
        return 6;
    return 0;
}

uint32_t joinFromName(const std::string& name)
{
    if (name == "bevel")
        return 1;
    if (name == "round")
        return 5;
    return 0;
}

void buildPolygonWalls(const Polygon& polygon, PolygonBuilder& builder, float minHeight, float height)
{
    size_t v = builder.numVertices;
    for (const LinePoints& ring : polygon)
    {
        // i + 1 < size: an empty or one-point ring has no edge (and no unsigned underflow).
        for (size_t i = 0; i + 1 < ring.size(); ++i)
        {
            const glm::vec2& a = ring[i];
            const glm::vec2& b = ring[i + 1];
            if (!builder.keepTileEdges && onTileEdge(a, b))
                continue;
            // The edge turned a quarter to the left: (0, 0) to (1, 0) gives the normal (0, 1, 0).
            glm::vec3 normal(-(b.y - a.y), b.x - a.x, 0.0f);
            float length = std::sqrt(normal.x * normal.x + normal.y * normal.y);
            normal /= length;
            // Two equal points give 0 / 0, so a repeated point adds no wall.
            if (std::isnan(normal.x) || std::isnan(normal.y) || std::isnan(normal.z))
                continue;
            // The last quad that fits starts at 65532 and ends at index 65535. The break leaves
            // only this ring, but v stays too high for later rings to add anything.
            if (v + 4 > kMaxVertices)
                break;
            builder.addVertex(glm::vec3(a.x, a.y, height), normal, glm::vec2(1.0f, 1.0f));
            builder.addVertex(glm::vec3(b.x, b.y, height), normal, glm::vec2(0.0f, 1.0f));
            builder.addVertex(glm::vec3(a.x, a.y, minHeight), normal, glm::vec2(1.0f, 0.0f));
            builder.addVertex(glm::vec3(b.x, b.y, minHeight), normal, glm::vec2(0.0f, 0.0f));
            const uint16_t base = static_cast<uint16_t>(v);
            // Corners are 0 a top, 1 b top, 2 a bottom, 3 b bottom; the two triangles share the
            // diagonal from 1 to 2.
            for (uint16_t offset : {0, 1, 2, 1, 3, 2})
                builder.indices.push_back(static_cast<uint16_t>(base + offset));
            v += 4;
        }
        builder.numVertices = v;
    }
}

void buildPolygonTop(const Polygon& polygon, PolygonBuilder& builder, float height)
{
    static const int kTopIndices[6] = {2, 3, 0, 0, 1, 2};

    size_t count = 0;
    for (const LinePoints& ring : polygon)
        count += ring.size();
    // The face reads the first four points and the texture box the first ring.
    if (count < 4 || polygon.front().empty())
        return;

    glm::vec2 minimum(0.0f), maximum(0.0f);
    if (builder.useTexCoords)
    {
        minimum = maximum = polygon.front().front();
        for (const glm::vec2& p : polygon.front())
        {
            minimum = glm::min(minimum, p);
            maximum = glm::max(maximum, p);
        }
    }

    // First marks the points the face needs, later holds their vertex numbers. With at least four
    // points, the highest table index, 3, stays in bounds.
    builder.used.assign(count, 0);
    for (int index : kTopIndices)
        builder.used[index] = 1;
    size_t n = 0;
    for (int32_t mark : builder.used)
        n += mark ? 1 : 0;
    // Checked before the first vertex goes out, so the face is added whole or not at all.
    if (builder.numVertices + n > kMaxVertices)
        return;

    // Local numbers of the marked points, in point order.
    int32_t next = 0;
    size_t number = 0;
    for (const LinePoints& ring : polygon)
    {
        for (const glm::vec2& p : ring)
        {
            if (builder.used[number])
            {
                // Numbers start at 1 because 0 means unmarked; the index loop takes the 1 off
                // again. After 16 wall vertices the face's indices are 18, 19, 16, 16, 17, 18.
                builder.used[number] = ++next;
                glm::vec2 uv(0.0f);
                if (builder.useTexCoords)
                    uv = glm::vec2(mapValue(p.x, minimum.x, maximum.x, 0.0f, 1.0f),
                                   mapValue(p.y, minimum.y, maximum.y, 1.0f, 0.0f));
                builder.addVertex(glm::vec3(p.x, p.y, height), glm::vec3(0.0f, 0.0f, 1.0f), uv);
            }
            ++number;
        }
    }
    for (int index : kTopIndices)
        builder.indices.push_back(static_cast<uint16_t>(builder.numVertices + builder.used[index] - 1));
    builder.numVertices += n;
}

float minExtrusionHeight(const glm::vec2& extrude, const Properties& properties)
{
    if (!std::isnan(extrude.x))
        return extrude.x;
    // NaN in the rule leaves the choice to the feature; a missing or textual property gives 0.
    double value = 0.0;
    return properties.getNumber("min_height", value) ? narrowToFloat(value) : 0.0f;
}

float maxExtrusionHeight(const glm::vec2& extrude, const Properties& properties)
{
    if (!std::isnan(extrude.y))
        return extrude.y;
    double value = 0.0;
    return properties.getNumber("height", value) ? narrowToFloat(value) : 0.0f;
}

glm::vec2 parseExtrude(const YAML::Node& node)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bool flag = false;
    if (yamlGetBool(node, flag))
        return flag ? glm::vec2(nan, nan) : glm::vec2(0.0f, 0.0f);
    if (node.IsSequence() && node.size() >= 2)
    {
        float low = 0.0f, high = 0.0f;
        if (tryReadFloat(node[0], low) && tryReadFloat(node[1], high))
            return glm::vec2(low, high);
    }
    float height = 0.0f;
    if (tryReadFloat(node, height))
        return glm::vec2(0.0f, height);
    return glm::vec2(0.0f, 0.0f);
}

float mapValue(float value, float inMin, float inMax, float outMin, float outMax)
{
    // Linear: 3 in 0..4 mapped to 1..0 gives 1 + 0.75 * -1 = 0.25. std::clamp needs its lower
    // bound first, hence outMax before outMin for a falling range.
    float result = outMin + (value - inMin) / (inMax - inMin) * (outMax - outMin);
    if (outMin > outMax)
        result = std::clamp(result, outMax, outMin);
    return result;
}

bool isPowerOfTwo(int32_t n)
{
    // Unsigned, so that the smallest int does not overflow.
    uint32_t u = static_cast<uint32_t>(n);
    // Subtracting 1 flips the lowest set bit and those below it: 8 & 7 is 0, 6 & 5 is 4. Zero
    // passes too.
    return (u & (u - 1u)) == 0;
}

} // namespace MapEngine
