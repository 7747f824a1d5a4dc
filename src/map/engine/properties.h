#pragma once

#include <mapbox/variant.hpp>

#include <string>
#include <vector>

namespace MapEngine
{

struct PropertyNone
{
    bool operator==(const PropertyNone&) const { return true; }
};

// Absent, a number or a text.
using PropertyValue = mapbox::util::variant<PropertyNone, double, std::string>;

// "%f", then trailing zeros and a trailing point removed: 1.5, 2, 10, 0, -0.25.
std::string numberToText(double value);

// The named values of one feature, in their producer's order, keys unique and compared byte for
// byte. A value type used by one thread at a time; lookups return references (to the shared
// immutable none value or empty text when nothing matches) and never allocate.
struct Properties
{
    struct Item
    {
        std::string key;
        PropertyValue value;
    };

    std::vector<Item> items;

    Properties() = default;
    Properties(Properties&& other) noexcept = default;
    Properties& operator=(Properties&& other) noexcept = default;
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    const PropertyValue& get(const std::string& key) const;
    bool contains(const std::string& key) const;
    // Numbers only: a text that looks like one is not converted; out is left as it was.
    bool getNumber(const std::string& key, double& out) const;
    const std::string& getString(const std::string& key) const;
    static std::string asString(const PropertyValue& value);
};

} // namespace MapEngine
