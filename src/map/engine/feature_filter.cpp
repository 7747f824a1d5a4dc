/*
 * Evaluates filter trees against a feature's properties and the context's keyword values, and
 * orders sibling filters so that cheap ones run first. matches dispatches on the kind of filter
 * held and recurses through the combining kinds, which stop at the first child that settles the
 * result. That early exit is what makes the order from sortByCost pay off; it changes the work
 * done, not the answer.
 */
#include "map/engine/feature_filter.h"

#include "map/engine/filter_context.h"

#include <algorithm>
#include <cmath>

namespace MapEngine
{

namespace
{
// An absolute tolerance, so it matters only for small numbers: 0.1 + 0.2 and 0.3 differ by about
// 5.6e-17 and count as equal, while neighbouring doubles from 2 upwards are at least 4.4e-16 apart
// and need a == b. That first test also lets equal infinities match, as their difference is NaN.
constexpr double kEqualityTolerance = 2.220446049250313e-16;

bool numbersEqual(double a, double b) { return a == b || std::fabs(a - b) <= kEqualityTolerance; }

const PropertyValue& testedValue(const std::string& key, FilterKeyword keyword, const Properties& properties,
                                 const FilterContext& context)
{
    // A keyword is read from the context even if the feature has a property of the same name.
    if (keyword != FilterKeyword::none)
        return context.keyword(keyword);
    return properties.get(key);
}

bool valuesEqual(const PropertyValue& a, const PropertyValue& b)
{
    if (a.is<double>() && b.is<double>())
        return numbersEqual(a.get_unchecked<double>(), b.get_unchecked<double>());
    if (a.is<std::string>() && b.is<std::string>())
        return a.get_unchecked<std::string>() == b.get_unchecked<std::string>();
    // No conversion between kinds: the text "1" does not equal the number 1. Any pair other than
    // two numbers or two texts is unequal, even when both sides hold the same thing.
    return false;
}

int32_t testCost(FilterKeyword keyword) { return keyword != FilterKeyword::none ? 1 : 10; }

int32_t sumOfCosts(const std::vector<FeatureFilter>& filters)
{
    // The base of 100 puts a combination behind every single test, which costs at most 20. A
    // keyword range and a property equality under one Any give 100 + 1 + 10 = 111; a combination
    // holding a function reaches at least 1100, behind a bare function.
    int32_t sum = 100;
    for (const FeatureFilter& filter : filters)
        sum += filter.cost();
    return sum;
}

const std::string* testKey(const FeatureFilter& filter)
{
    // The pointer leads into the filter itself and is good only until that filter is moved or
    // changed. Kinds without a key give null.
    return filter.data.match([](const FeatureFilter::Existence& f) -> const std::string* { return &f.key; },
                             [](const FeatureFilter::Range& f) -> const std::string* { return &f.key; },
                             [](const FeatureFilter::Equality& f) -> const std::string* { return &f.key; },
                             [](const FeatureFilter::EqualitySet& f) -> const std::string* { return &f.key; },
                             [](const auto&) -> const std::string* { return nullptr; });
}
} // namespace

FilterKeyword FeatureFilter::keywordFromName(const std::string& key)
{
    if (key == "$geometry")
        return FilterKeyword::geometry;
    if (key == "$zoom")
        return FilterKeyword::zoom;
    if (key == "$meters_per_pixel")
        return FilterKeyword::meters_per_pixel;
    return FilterKeyword::none;
}

FeatureFilter FeatureFilter::matchEquality(const std::string& key, std::vector<PropertyValue> values)
{
    if (values.size() == 1)
        return Equality{key, std::move(values.front()), keywordFromName(key)};
    // An empty list also ends up here and gives a set test that matches nothing.
    return EqualitySet{key, std::move(values), keywordFromName(key)};
}

bool FeatureFilter::isCombining() const { return data.is<Any>() || data.is<NoneOf>() || data.is<All>(); }

bool FeatureFilter::matches(const Properties& properties, const FilterContext& context) const
{
    // Existence looks at the properties alone, so a keyword name gets no special treatment there.
    return data.match(
        [](const NoFilter&) { return true; },
        [&](const Existence& f) { return f.exists == properties.contains(f.key); },
        [&](const Range& f) {
            const PropertyValue& value = testedValue(f.key, f.keyword, properties, context);
            if (!value.is<double>())
                return false;
            // Scaling the bounds leaves the property value as it is: with min 10, max 20 and 2
            // metres per pixel the factor is 4, so values from 40 up to but not including 80 pass.
            const double scale = f.pixelArea ? context.metersPerPixelSquared() : 1.0;
            const double number = value.get_unchecked<double>();
            return number >= double(f.min) * scale && number < double(f.max) * scale;
        },
        [&](const Equality& f) { return valuesEqual(testedValue(f.key, f.keyword, properties, context), f.value); },
        [&](const EqualitySet& f) {
            const PropertyValue& value = testedValue(f.key, f.keyword, properties, context);
            for (const PropertyValue& element : f.values)
            {
                if (valuesEqual(value, element))
                    return true;
            }
            return false;
        },
        [&](const Any& f) {
            for (const FeatureFilter& child : f.filters)
            {
                if (child.matches(properties, context))
                    return true;
            }
            return false;
        },
        [&](const NoneOf& f) {
            for (const FeatureFilter& child : f.filters)
            {
                if (child.matches(properties, context))
                    return false;
            }
            // Without children this is true, as is All, whereas an empty Any is false.
            return true;
        },
        [&](const All& f) {
            for (const FeatureFilter& child : f.filters)
            {
                if (!child.matches(properties, context))
                    return false;
            }
            return true;
        },
        [&](const Function& f) { return context.evalFunction(f.function); });
}

int32_t FeatureFilter::cost() const
{
    return data.match(
        [](const NoFilter&) { return 0; }, [](const Existence&) { return 20; },
        [](const Range& f) { return testCost(f.keyword); }, [](const Equality& f) { return testCost(f.keyword); },
        [](const EqualitySet& f) { return testCost(f.keyword); }, [](const Any& f) { return sumOfCosts(f.filters); },
        [](const NoneOf& f) { return sumOfCosts(f.filters); }, [](const All& f) { return sumOfCosts(f.filters); },
        [](const Function&) { return 1000; });
}

void FeatureFilter::sortByCost(std::vector<FeatureFilter>& filters)
{
    // Costs are computed once: a combining filter's cost walks its whole subtree.
    std::vector<std::pair<int32_t, size_t>> order;
    order.reserve(filters.size());
    for (size_t i = 0; i < filters.size(); ++i)
        order.emplace_back(filters[i].cost(), i);
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::pair<int32_t, size_t>& a, const std::pair<int32_t, size_t>& b) {
                         if (a.first != b.first)
                             return a.first < b.first;
                         // Reached only on equal cost. Two keyword tests both cost 1, so "$zoom"
                         // goes before "$geometry" because its key compares greater.
                         const std::string* keyA = testKey(filters[a.second]);
                         const std::string* keyB = testKey(filters[b.second]);
                         // Equal-cost tests: descending key order. Ties with combining filters
                         // keep their written order (no order is asked for; filters have no
                         // side effects).
                         if (keyA && keyB)
                             return *keyA > *keyB;
                         return false;
                     });
    std::vector<FeatureFilter> sorted;
    sorted.reserve(filters.size());
    // Each index occurs once in order, so each filter is moved exactly once. The moves wait until
    // sorting is done because the comparison still reads keys from the original list.
    for (const auto& entry : order)
        sorted.push_back(std::move(filters[entry.second]));
    filters = std::move(sorted);
}

} // namespace MapEngine
