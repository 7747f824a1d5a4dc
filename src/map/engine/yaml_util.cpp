/*
 * Converts YAML nodes into numbers, booleans, vectors and colours, and finds nodes by textual
 * paths. The yamlRead functions for numbers test for a scalar before handing over to the yamlGet
 * functions, which parse the text; the variants ending in Or supply a fallback. An invalid node
 * raises the library's exception instead of counting as absent. Paths join map keys with '.' and
 * sequence indices with '#', as in "a#2.b", and YamlNodePath::get() walks them from a root.
 */
#include "map/engine/yaml_util.h"

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace MapEngine
{

namespace
{
// Looking up a missing key through a const node gives an invalid node, and this throws for it, so
// even the fallback variants do not return their fallback then. A valid but undefined node passes.
void requireValid(const YAML::Node& node)
{
    if (!node.IsDefined() && !node.IsNull())
    {
        // Type() is what raises the library's own invalid-node error.
        (void)node.Type();
    }
}

bool isScalar(const YAML::Node& node)
{
    requireValid(node);
    return node.IsScalar();
}

// Accepts up to N numbers. A shorter list succeeds and leaves the remaining elements of out
// untouched, so callers preset them. On failure the elements before the bad or surplus one are
// already written.
template <int N>
bool readVec(const YAML::Node& node, float* out)
{
    if (!node.IsSequence())
        return false;
    int i = 0;
    for (const YAML::Node& element : node)
    {
        if (i == N)
            return false;
        double value = 0.0;
        if (!yamlReadDouble(element, value))
            return false;
        out[i++] = narrowToFloat(value);
    }
    return true;
}
} // namespace

// Converting a double beyond the float range is undefined, so such values become infinity: 1e39
// gives +infinity. NaN fails both comparisons and stays NaN.
float narrowToFloat(double value)
{
    if (value > static_cast<double>(FLT_MAX))
        return HUGE_VALF;
    if (value < -static_cast<double>(FLT_MAX))
        return -HUGE_VALF;
    return static_cast<float>(value);
}

bool yamlGetDouble(const YAML::Node& node, double& out)
{
    requireValid(node);
    // The two branches yield a temporary copy, which the reference keeps alive while begin points
    // into it.
    const std::string& text = node.IsScalar() ? node.Scalar() : std::string();
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    // True only if the whole text was used: "12px" stores 12 but returns false. A map or list
    // parses as empty text, giving 0 and true, so yamlReadDouble() checks for a scalar first.
    return end == begin + text.size();
}

bool yamlReadDouble(const YAML::Node& node, double& out)
{
    if (!isScalar(node))
        return false;
    return yamlGetDouble(node, out);
}

double yamlReadDoubleOr(const YAML::Node& node, double fallback)
{
    if (!isScalar(node))
        return fallback;
    double value = 0.0;
    // The result is ignored: the fallback serves only non-scalars, while "12px" gives 12 and "abc"
    // gives 0.
    yamlGetDouble(node, value);
    return value;
}

// Rounds halves away from zero, so 2.5 gives 3, and saturates, because casting an out-of-range
// double to int is undefined: 1e12 gives INT_MAX. NaN and trailing text are rejected with out
// unchanged.
bool yamlReadInt(const YAML::Node& node, int& out)
{
    double value = 0.0;
    if (!isScalar(node) || !yamlGetDouble(node, value) || std::isnan(value))
        return false;
    value = std::round(value);
    if (value >= static_cast<double>(INT_MAX))
        out = INT_MAX;
    else if (value <= static_cast<double>(INT_MIN))
        out = INT_MIN;
    else
        out = static_cast<int>(value);
    return true;
}

int yamlReadIntOr(const YAML::Node& node, int fallback)
{
    int value = 0;
    return yamlReadInt(node, value) ? value : fallback;
}

bool yamlGetFloat(const YAML::Node& node, float& out)
{
    requireValid(node);
    // Unlike strtod, stof throws when there is no number or it does not fit, and ignores trailing
    // text. Failure therefore shows as an exception, not as false.
    out = std::stof(node.IsScalar() ? node.Scalar() : std::string());
    return true;
}

bool yamlReadFloat(const YAML::Node& node, float& out)
{
    if (!isScalar(node))
        return false;
    return yamlGetFloat(node, out);
}

float yamlReadFloatOr(const YAML::Node& node, float fallback)
{
    if (!isScalar(node))
        return fallback;
    float value = fallback;
    yamlGetFloat(node, value);
    return value;
}

// Leaves out unchanged when the text is not one of the library's boolean words.
bool yamlGetBool(const YAML::Node& node, bool& out)
{
    requireValid(node);
    bool value = false;
    if (!YAML::convert<bool>::decode(node, value))
        return false;
    out = value;
    return true;
}

bool yamlReadBoolOr(const YAML::Node& node, bool fallback)
{
    bool value = fallback;
    return yamlGetBool(node, value) ? value : fallback;
}

bool yamlReadVec2(const YAML::Node& node, float* out) { return readVec<2>(node, out); }
bool yamlReadVec3(const YAML::Node& node, float* out) { return readVec<3>(node, out); }
bool yamlReadVec4(const YAML::Node& node, float* out) { return readVec<4>(node, out); }

// A lone number is an opaque grey: 0.5 gives (0.5, 0.5, 0.5, 1). A list fills the components in
// order, and anything unreadable gives all zeros.
glm::vec4 yamlReadColor(const YAML::Node& node)
{
    double value = 0.0;
    if (isScalar(node) && yamlGetDouble(node, value))
    {
        float v = narrowToFloat(value);
        return {v, v, v, 1.0f};
    }
    if (node.IsSequence())
    {
        float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (!yamlReadVec4(node, components))
            return glm::vec4(0.0f);
        // Alpha defaults to opaque when not listed: [1, 0] gives (1, 0, 0, 1).
        if (node.size() < 4)
            components[3] = 1.0f;
        return {components[0], components[1], components[2], components[3]};
    }
    return glm::vec4(0.0f);
}

// The key is not escaped, so one containing '.' or '#' would be split by get().
YamlNodePath YamlNodePath::add(const std::string& key) const
{
    if (text.empty())
        return YamlNodePath{key};
    return YamlNodePath{text + "." + key};
}

YamlNodePath YamlNodePath::add(int32_t index) const
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%d", index);
    return YamlNodePath{text + "#" + digits};
}

// Returns false if the path goes on past a missing node or indexes something other than a
// sequence. If only the last part is missing, it returns true with an undefined node: for "a.b.c",
// an absent c gives true, an absent b false.
bool YamlNodePath::get(const YAML::Node& root, YAML::Node& out) const
{
    if (text.empty())
    {
        out.reset(root);
        return true;
    }
    YAML::Node current;
    // reset() points the handle at another node; plain assignment would overwrite the content of
    // the document's node.
    current.reset(root);
    // A missing child is an invalid node, which cannot be referred to: remember it instead.
    bool missing = false;
    bool isKey = true;
    size_t position = 0;
    while (position < text.size())
    {
        if (missing || !current.IsDefined())
            return false;
        size_t end = text.find_first_of(".#", position);
        if (end == std::string::npos)
            end = text.size();
        // Read-only lookups: walking a path never adds keys to the document.
        const YAML::Node& parent = current;
        if (isKey)
        {
            const YAML::Node child(parent[text.substr(position, end - position)]);
            if (child.IsDefined())
                current.reset(child);
            else
                missing = true;
        }
        else
        {
            // stoi throws if the text after '#' is not a number.
            int index = std::stoi(text.substr(position, end - position));
            if (!parent.IsSequence())
                return false;
            const YAML::Node child(parent[index]);
            if (child.IsDefined())
                current.reset(child);
            else
                missing = true;
        }
        // The separator that ends this part tells how to read the next one.
        if (end < text.size())
            isKey = text[end] == '.';
        position = end + 1;
    }
    if (missing)
        out.reset(YAML::Node(YAML::NodeType::Undefined));
    else
        out.reset(current);
    return true;
}

YamlNodePath YamlNodePathBuffer::toPath() const
{
    // The first pass sums an upper bound, one separator per segment, so the text is allocated
    // once. A segment without a key is an index; snprintf with no buffer just returns its length.
    size_t capacity = 0;
    for (const Segment& segment : segments)
    {
        if (segment.key)
            capacity += segment.key->size() + 1;
        else
            capacity += std::snprintf(nullptr, 0, "%" PRIu64, segment.index) + 1;
    }
    YamlNodePath path;
    path.text.reserve(capacity);
    for (const Segment& segment : segments)
    {
        if (segment.key)
        {
            if (!path.text.empty())
                path.text += '.';
            path.text += *segment.key;
        }
        else
        {
            // Room for the 20 digits of the largest 64-bit value and the terminator.
            char digits[24];
            std::snprintf(digits, sizeof(digits), "%" PRIu64, segment.index);
            path.text += '#';
            path.text += digits;
        }
    }
    return path;
}

} // namespace MapEngine
