#pragma once

#include "map/engine/properties.h"

#include <mapbox/variant.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace MapEngine
{

class FilterContext;

enum class FilterKeyword : uint8_t
{
    none = 0,
    zoom = 1,
    geometry = 2,
    meters_per_pixel = 3,
};

// A predicate over a feature's properties and the filter context: tests (existence, range,
// equality, set membership) combined by any, none-of and all. Built and sorted while the scene is
// read, then immutable, so every tile-worker thread evaluates it without a lock. Evaluation and
// cost recurse into combining filters: the scene reader bounds the depth of what it builds.
struct FeatureFilter
{
    struct NoFilter
    {
    };
    struct Existence
    {
        std::string key;
        bool exists = true;
    };
    // [min, max) in double precision, both scaled by the metres-per-pixel square for pixel areas.
    struct Range
    {
        std::string key;
        float min = 0.0f;
        float max = 0.0f;
        FilterKeyword keyword = FilterKeyword::none;
        bool pixelArea = false;
    };
    struct Equality
    {
        std::string key;
        PropertyValue value;
        FilterKeyword keyword = FilterKeyword::none;
    };
    struct EqualitySet
    {
        std::string key;
        std::vector<PropertyValue> values;
        FilterKeyword keyword = FilterKeyword::none;
    };
    struct Any
    {
        std::vector<FeatureFilter> filters;
    };
    struct NoneOf
    {
        std::vector<FeatureFilter> filters;
    };
    struct All
    {
        std::vector<FeatureFilter> filters;
    };
    struct Function
    {
        int32_t function = -1;
    };

    using Data = mapbox::util::variant<NoFilter, Existence, Range, Equality, EqualitySet, Any, NoneOf, All, Function>;

    Data data;

    FeatureFilter() = default;
    template <typename T, typename = std::enable_if_t<!std::is_same<std::decay_t<T>, FeatureFilter>::value>>
    FeatureFilter(T kind) : data(std::move(kind))
    {
    }

    // "$zoom", "$geometry", "$meters_per_pixel"; anything else is FilterKeyword::none.
    static FilterKeyword keywordFromName(const std::string& key);
    // One value gives an equality test, any other count a set test.
    static FeatureFilter matchEquality(const std::string& key, std::vector<PropertyValue> values);
    // Cheapest first: keyword tests, property tests, existence, combinations, functions.
    static void sortByCost(std::vector<FeatureFilter>& filters);

    bool matches(const Properties& properties, const FilterContext& context) const;
    int32_t cost() const;
    bool isCombining() const;
};

} // namespace MapEngine
