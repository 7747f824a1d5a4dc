/*
 * Turns the mapping of layers in a scene document into layer trees with filters and draw
 * parameters. readLayers runs readLayer on each top-level entry; readLayer recurses into sublayers
 * and hands filters to readFilter and draw rules to readDrawRuleParams. The whole walk appends to
 * three shared lists: function texts and rule names, which results hold by index, and zoom stops,
 * held by pointer, so entries must not move or go while the layers are in use. A filter that
 * cannot be built comes back as kind none, and its caller either drops it or becomes none too.
 */
#include "map/scene/scene_reader.h"

#include "map/engine/stops.h"
#include "map/engine/yaml_util.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace MapEngine
{

namespace
{
// The tag of a scalar written with an explicit !!str; readPropertyFilter uses it to keep digits as
// text.
const char kStringTag[] = "tag:yaml.org,2002:str";

// Only the first eight characters count. A shorter or empty text compares unequal and does not
// throw, because position 0 is valid in any string.
bool startsWithFunction(const std::string& text) { return text.compare(0, 8, "function") == 0; }

// Iterating a sequence as a mapping would give empty keys: a list where a mapping belongs is a
// structural error, as a scalar asked for a key is.
void requireNoSequence(const YAML::Node& node)
{
    if (node.IsSequence())
        throw YAML::RepresentationException(node.Mark(), "a mapping is expected here, not a sequence");
}

// Kind none means that no filter was built. It is not NoneOf, which is a real filter that negates
// its list.
bool isNone(const FeatureFilter& filter) { return filter.data.is<FeatureFilter::NoFilter>(); }

// The filters of every element, or kind none when one of them is of kind none.
bool readElements(const YAML::Node& node, std::vector<std::string>& functions, std::vector<FeatureFilter>& out)
{
    for (const YAML::Node& element : node)
    {
        FeatureFilter filter = SceneReader::readFilter(element, functions);
        // One unusable element voids the whole list, and the callers then discard what out holds
        // so far. An empty list succeeds with no filters.
        if (isNone(filter))
            return false;
        out.push_back(std::move(filter));
    }
    // Document order is given up here; the none-of, any and all lists built from the result do not
    // depend on it.
    FeatureFilter::sortByCost(out);
    return true;
}

// A number wins over text, so 5 is stored as a double. An element that is no scalar, null
// included, becomes the empty string and still takes its place in the list.
PropertyValue elementValue(const YAML::Node& element)
{
    double number = 0.0;
    if (element.IsScalar() && yamlReadDouble(element, number))
        return number;
    return element.IsScalar() ? element.Scalar() : std::string();
}

// The flag keeps its earlier value when the node does not read as a boolean, so the defaults in
// readLayer survive a bad text.
void readFlag(const YAML::Node& node, bool& flag)
{
    bool value = false;
    if (yamlGetBool(node, value))
        flag = value;
}
} // namespace

std::vector<DataLayer> SceneReader::readLayers(const YAML::Node& node, std::vector<std::string>& functions,
                                               std::list<Stops>& stops, std::vector<std::string>& names)
{
    std::vector<DataLayer> layers;
    if (!node.IsDefined() || !node.IsMap())
        return layers;
    for (auto it = node.begin(); it != node.end(); ++it)
    {
        // Caught per entry so that the layers after a broken one still load. What the broken entry
        // already appended to functions, stops and names stays there; indexes and pointers held by
        // earlier layers remain valid.
        try
        {
            const std::string& name = it->first.Scalar();
            const YAML::Node entry = it->second;
            StyleLayer layer = readLayer(entry, name, functions, stops, names);
            std::string source;
            std::vector<std::string> collections;
            // An entry that is a plain scalar passes readLayer as an empty layer and raises the
            // library's error here, which skips it. A null entry has no keys and is kept.
            if (yamlHasKey(entry, "data"))
            {
                const YAML::Node data = entry["data"];
                const YAML::Node sourceName = data["source"];
                // IsDefined has to come first: asking a missing node for its type raises the
                // invalid-node error, which would skip the entire layer.
                if (sourceName.IsDefined() && sourceName.IsScalar())
                    source = sourceName.Scalar();
                const YAML::Node collection = data["layer"];
                if (collection.IsDefined() && collection.IsScalar())
                {
                    collections.push_back(collection.Scalar());
                }
                else if (collection.IsDefined() && collection.IsSequence())
                {
                    for (const YAML::Node& element : collection)
                    {
                        if (element.IsScalar())
                            collections.push_back(element.Scalar());
                    }
                }
            }
            // Without a usable "layer" under "data", the layer's own name is the collection: an
            // entry "roads" reads the collection "roads".
            if (collections.empty())
                collections.push_back(name);
            layers.emplace_back(std::move(layer), std::move(source), std::move(collections));
        }
        catch (const YAML::RepresentationException&)
        {
            // Skips this entry with everything below it.
        }
    }
    return layers;
}

StyleLayer SceneReader::readLayer(const YAML::Node& node, const std::string& name, std::vector<std::string>& functions,
                                  std::list<Stops>& stops, std::vector<std::string>& names)
{
    FeatureFilter filter;
    std::vector<DrawRuleEntry> rules;
    std::vector<StyleLayer> sublayers;
    int32_t priority = INT_MAX;
    bool visible = true;
    bool exclusive = false;
    requireNoSequence(node);
    // Looked up before the loop because "enabled" overrides "visible" wherever the two stand: with
    // "visible: true" and "enabled: false" the layer is hidden in either order. The IsMap test
    // keeps a scalar node from raising an error.
    const bool hasEnabled = node.IsMap() && yamlHasKey(node, "enabled");

    for (auto it = node.begin(); it != node.end(); ++it)
    {
        const std::string& key = it->first.Scalar();
        const YAML::Node value = it->second;
        if (key == "data")
        {
            // Read by readLayers for top-level entries; ignored below them.
        }
        else if (key == "draw")
        {
            requireNoSequence(value);
            for (auto rule = value.begin(); rule != value.end(); ++rule)
            {
                const std::string& ruleName = rule->first.Scalar();
                std::vector<DrawParam> params;
                readDrawRuleParams(rule->second, "", stops, functions, params);
                // The same rule name in different layers gets the same index, since names is
                // shared by the whole walk.
                rules.emplace_back(ruleName, indexOfName(names, ruleName), std::move(params));
            }
        }
        else if (key == "filter")
        {
            filter = readFilter(value, functions);
        }
        else if (key == "enabled")
        {
            readFlag(value, visible);
        }
        else if (key == "visible")
        {
            if (!hasEnabled)
                readFlag(value, visible);
        }
        else if (key == "exclusive")
        {
            readFlag(value, exclusive);
        }
        else if (key == "priority")
        {
            // Read into a temporary so that a value that is no integer leaves the priority at
            // INT_MAX.
            int read = 0;
            if (yamlReadInt(value, read))
                priority = read;
        }
        else
        {
            // Any key not handled above is a sublayer, so a new keyword needs its own branch.
            // Names pile up with the depth: "bridge" inside "major" inside "roads" becomes
            // "roads:major:bridge".
            sublayers.push_back(readLayer(value, name + ":" + key, functions, stops, names));
        }
    }
    return StyleLayer(name, std::move(filter), std::move(rules), std::move(sublayers), priority, visible, exclusive);
}

// A function text becomes an index, a list means any of its elements, and a mapping means all of
// its entries. Any other scalar gives kind none.
FeatureFilter SceneReader::readFilter(const YAML::Node& node, std::vector<std::string>& functions)
{
    if (node.IsScalar())
    {
        const std::string& text = node.Scalar();
        if (startsWithFunction(text))
            return FeatureFilter::Function{indexOfName(functions, text)};
        return {};
    }
    if (node.IsSequence())
        return readFilterAny(node, functions);
    if (!node.IsMap())
        return {};

    std::vector<FeatureFilter> filters;
    for (auto it = node.begin(); it != node.end(); ++it)
    {
        const std::string& key = it->first.Scalar();
        FeatureFilter filter;
        if (key == "none" || key == "not")
            filter = readFilterNone(it->second, functions);
        else if (key == "any")
            filter = readFilterAny(it->second, functions);
        else if (key == "all")
            filter = readFilterAll(it->second, functions);
        else
            filter = readPropertyFilter(it->second, key);
        // Unlike a list in readElements, a mapping only loses the entry that gave no filter; the
        // other entries still apply.
        if (!isNone(filter))
            filters.push_back(std::move(filter));
    }
    if (filters.empty())
        return {};
    // A single condition is returned as it is, without an All around it.
    if (filters.size() == 1)
        return std::move(filters.front());
    FeatureFilter::sortByCost(filters);
    return FeatureFilter::All{std::move(filters)};
}

// The shape matters: "not: [{a: 1}, {b: 2}]" rejects a feature matching either condition, while
// "not: {a: 1, b: 2}" becomes one combined filter and rejects only a feature matching both.
FeatureFilter SceneReader::readFilterNone(const YAML::Node& node, std::vector<std::string>& functions)
{
    std::vector<FeatureFilter> filters;
    if (node.IsSequence())
    {
        if (!readElements(node, functions, filters))
            return {};
        return FeatureFilter::NoneOf{std::move(filters)};
    }
    if (node.IsMap() || node.IsScalar())
    {
        FeatureFilter filter = readFilter(node, functions);
        // Kind none is passed on rather than wrapped, so that a condition that could not be read
        // is not negated into a real filter.
        if (isNone(filter))
            return {};
        filters.push_back(std::move(filter));
        return FeatureFilter::NoneOf{std::move(filters)};
    }
    return {};
}

FeatureFilter SceneReader::readFilterAny(const YAML::Node& node, std::vector<std::string>& functions)
{
    std::vector<FeatureFilter> filters;
    if (!node.IsSequence() || !readElements(node, functions, filters))
        return {};
    return FeatureFilter::Any{std::move(filters)};
}

FeatureFilter SceneReader::readFilterAll(const YAML::Node& node, std::vector<std::string>& functions)
{
    std::vector<FeatureFilter> filters;
    if (!node.IsSequence() || !readElements(node, functions, filters))
        return {};
    return FeatureFilter::All{std::move(filters)};
}

FeatureFilter SceneReader::readPropertyFilter(const YAML::Node& node, const std::string& key)
{
    const FilterKeyword keyword = FeatureFilter::keywordFromName(key);
    if (node.IsScalar())
    {
        const std::string& text = node.Scalar();
        double number = 0.0;
        bool flag = false;
        // Must precede the number test: "!!str 5" compares with the text "5", a bare 5 with the
        // number.
        if (node.Tag() == kStringTag)
            return FeatureFilter::Equality{key, text, keyword};
        if (yamlReadDouble(node, number))
            return FeatureFilter::Equality{key, number, keyword};
        // A boolean asks whether the property exists instead of comparing its value, so "name:
        // true" does not look for the text "true".
        if (yamlGetBool(node, flag))
            return FeatureFilter::Existence{key, flag};
        return FeatureFilter::Equality{key, text, keyword};
    }
    if (node.IsNull())
        return FeatureFilter::Equality{key, std::string(), keyword};
    if (node.IsSequence())
    {
        std::vector<PropertyValue> values;
        for (const YAML::Node& element : node)
            values.push_back(elementValue(element));
        return FeatureFilter::matchEquality(key, std::move(values));
    }
    if (node.IsMap())
    {
        // A missing bound stays infinite: "{min: 10}" covers 10 and up. A bound that is given but
        // does not read voids the filter instead.
        float min = -INFINITY;
        float max = INFINITY;
        bool minArea = false;
        bool maxArea = false;
        const YAML::Node minNode = node["min"];
        const YAML::Node maxNode = node["max"];
        if (minNode.IsDefined() && !readRangeBound(minNode, min, minArea))
            return {};
        if (maxNode.IsDefined() && !readRangeBound(maxNode, max, maxArea))
            return {};
        // A pixel area and a plain number cannot bound the same range, so "{min: 400px2, max:
        // 900}" gives kind none. With one bound given, its own mark decides, which is why the two
        // flags are joined below.
        if (minNode.IsDefined() && maxNode.IsDefined() && minNode.IsScalar() && maxNode.IsScalar() &&
            minArea != maxArea)
            return {};
        return FeatureFilter::Range{key, min, max, keyword, minArea || maxArea};
    }
    return {};
}

bool SceneReader::readRangeBound(const YAML::Node& node, float& bound, bool& pixelArea)
{
    if (!node.IsScalar())
        return false;
    const std::string& text = node.Scalar();
    const size_t mark = text.find("px2");
    if (mark != std::string::npos)
    {
        try
        {
            // Only the text before the mark is converted: "400px2" gives 400. A bare "px2" leaves
            // an empty text, which std::stof rejects with invalid_argument. A number outside the
            // range of float raises out_of_range, which passes through readLayers to its caller.
            bound = std::stof(text.substr(0, mark));
        }
        catch (const std::invalid_argument&)
        {
            return false;
        }
        pixelArea = true;
        return true;
    }
    double number = 0.0;
    if (!yamlReadDouble(node, number))
        return false;
    bound = narrowToFloat(number);
    pixelArea = false;
    return true;
}

// Flattens nested mappings into one list by joining keys with colons: "{outline: {width: 2}}"
// yields a parameter named "outline:width".
void SceneReader::readDrawRuleParams(const YAML::Node& node, const std::string& prefix, std::list<Stops>& stops,
                                     std::vector<std::string>& functions, std::vector<DrawParam>& out)
{
    requireNoSequence(node);
    for (auto it = node.begin(); it != node.end(); ++it)
    {
        const std::string& key = it->first.Scalar();
        const std::string name = prefix.empty() ? key : prefix + ":" + key;
        const YAML::Node value = it->second;
        // These tests use the full name and come before those on the node's kind; otherwise a
        // transition mapping would be flattened like any other. "texture" matches only at the top
        // level of a rule.
        if (name == "transition" || name == "text:transition")
        {
            readTransition(value, name, out);
        }
        else if (name == "texture")
        {
            out.push_back(DrawParam::fromYaml(DrawParamKey::texture, value));
        }
        else if (value.IsNull())
        {
            // A null still emits a parameter with its key alone, so the key shows up in the rule
            // rather than being left out.
            DrawParam param;
            param.key = DrawParam::keyFromName(name);
            out.push_back(std::move(param));
        }
        else if (value.IsScalar() && startsWithFunction(value.Scalar()))
        {
            DrawParam param;
            param.key = DrawParam::keyFromName(name);
            param.function = indexOfName(functions, value.Scalar());
            out.push_back(std::move(param));
        }
        else if (value.IsScalar())
        {
            out.push_back(DrawParam::fromNamedYaml(name, value));
        }
        else if (value.IsMap())
        {
            readDrawRuleParams(value, name, stops, functions, out);
        }
        else if (value.IsSequence())
        {
            // An empty sequence has no first element: the library's invalid-node error.
            if (!value[0].IsSequence())
            {
                // A list such as [1, 2] is one plain value; only a list whose first element is a
                // list, such as [[10, 1], [16, 4]], goes on to be read as zoom stops.
                out.push_back(DrawParam::fromNamedYaml(name, value));
                continue;
            }
            const DrawParamKey paramKey = DrawParam::keyFromName(name);
            const UnitSet units = DrawParam::valueClass(paramKey);
            switch (paramKey)
            {
            case DrawParamKey::color:
            case DrawParamKey::outline_color:
                stops.push_back(Stops::fromYamlColors(value));
                break;
            case DrawParamKey::size:
                stops.push_back(Stops::fromYamlSizes(value, units));
                break;
            case DrawParamKey::outline_width:
            case DrawParamKey::placement_spacing:
            case DrawParamKey::width:
                stops.push_back(Stops::fromYamlWidths(value, units));
                break;
            case DrawParamKey::placement_min_length_ratio:
                stops.push_back(Stops::fromYamlNumbers(value));
                break;
            default:
                // Continues the loop over the keys, so a key that takes no stops adds no
                // parameter. Leaving only the switch would reach stops.back() with nothing pushed
                // for this key.
                continue;
            }
            DrawParam param;
            param.key = paramKey;
            // The pointer stays valid as more stops are appended because std::list does not move
            // its elements; a vector could. The list has to outlive the parameter.
            param.stops = &stops.back();
            out.push_back(std::move(param));
        }
    }
}

// Expects two levels, event and then field: "{show: {time: 1s}}" under "transition" yields
// "transition:show:time". Parts of another shape are passed over without an error.
void SceneReader::readTransition(const YAML::Node& node, const std::string& name, std::vector<DrawParam>& out)
{
    if (!node.IsMap())
        return;
    for (auto event = node.begin(); event != node.end(); ++event)
    {
        if (!event->first.IsScalar() || !event->second.IsMap())
            continue;
        for (auto field = event->second.begin(); field != event->second.end(); ++field)
        {
            if (!field->first.IsScalar() || !field->second.IsScalar())
                continue;
            out.push_back(DrawParam::fromNamedYaml(name + ":" + event->first.Scalar() + ":" + field->first.Scalar(),
                                                   field->second));
        }
    }
}

} // namespace MapEngine
