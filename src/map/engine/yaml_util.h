#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

namespace MapEngine
{

// Readers from YAML nodes to numbers, flags and vectors. They never log. An invalid node raises
// YAML::InvalidNode; the float readers raise std::invalid_argument / std::out_of_range ("stof")
// for a text without a number or beyond float range. Stateless; any thread that owns the nodes.

// A double narrowed to float: values beyond the float range become infinities, NaN stays NaN.
float narrowToFloat(double value);

// strtod of the node's text; out receives the converted value in any case. True only when the
// whole text converted (leading white space allowed; the empty text gives 0 and true).
bool yamlGetDouble(const YAML::Node& node, double& out);
// False for a node that is not a scalar.
bool yamlReadDouble(const YAML::Node& node, double& out);
// The text's leading number (0 when it has none) for a scalar, else the default.
double yamlReadDoubleOr(const YAML::Node& node, double fallback);
// Rounded half away from zero; values beyond int are clamped to its range and NaN fails.
bool yamlReadInt(const YAML::Node& node, int& out);
int yamlReadIntOr(const YAML::Node& node, int fallback);
// stof rules: trailing characters allowed ("12px" gives 12).
bool yamlGetFloat(const YAML::Node& node, float& out);
bool yamlReadFloat(const YAML::Node& node, float& out);
float yamlReadFloatOr(const YAML::Node& node, float fallback);
// The YAML library's spellings of true and false.
bool yamlGetBool(const YAML::Node& node, bool& out);
bool yamlReadBoolOr(const YAML::Node& node, bool fallback);

// A sequence of at most 2, 3 or 4 numbers into the first components; a shorter one leaves the
// rest as they were. False for a non-sequence (nothing written), a longer sequence or an element
// that does not read (the components before it keep their new values).
bool yamlReadVec2(const YAML::Node& node, float* out);
bool yamlReadVec3(const YAML::Node& node, float* out);
bool yamlReadVec4(const YAML::Node& node, float* out);
// A number v gives (v, v, v, 1); a sequence its components with alpha 1 when it has fewer than
// four; anything else (0, 0, 0, 0).
glm::vec4 yamlReadColor(const YAML::Node& node);

// A node's place in the document: keys joined by '.', sequence indexes after '#'
// ("layers.roads.draw#2").
struct YamlNodePath
{
    std::string text;

    YamlNodePath add(const std::string& key) const;
    YamlNodePath add(int32_t index) const;
    // Walks from the root; true with out referring to the node reached (undefined when the last
    // step names a missing key or index). False when a step starts from a missing node or an
    // index step meets a non-sequence. A key step on a scalar raises YAML::BadSubscript, an index
    // that is not a number std::invalid_argument / std::out_of_range ("stoi").
    bool get(const YAML::Node& root, YAML::Node& out) const;
};

// The path of the node a recursive walk is visiting. Keys point into the document, which must
// outlive the buffer.
struct YamlNodePathBuffer
{
    struct Segment
    {
        uint64_t index = 0;
        const std::string* key = nullptr;
    };
    std::vector<Segment> segments;

    YamlNodePath toPath() const;
};

} // namespace MapEngine
