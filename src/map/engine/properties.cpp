/*
 * Looks up a feature's named values and turns values into text. get scans the items in order, and
 * contains, getNumber and getString build on its answer; a miss refers to a static object, so the
 * returned reference stays valid after the call.
 */
#include "map/engine/properties.h"

#include <cstdio>

namespace MapEngine
{

namespace
{
const PropertyValue& noneValue()
{
    static const PropertyValue none{PropertyNone{}};
    return none;
}

const std::string& emptyText()
{
    static const std::string empty;
    return empty;
}
} // namespace

std::string numberToText(double value)
{
    // The first call only measures; the second writes, its terminator landing in the string's own
    // closing null.
    int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    // 10 prints as 10.000000; this loop stops at the point, so the zero of 10 itself is kept, and
    // the next loop removes the point.
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

const PropertyValue& Properties::get(const std::string& key) const
{
    for (const Item& item : items)
        if (item.key.size() == key.size() && item.key == key)
            return item.value;
    return noneValue();
}

// A key stored with PropertyNone counts as absent.
bool Properties::contains(const std::string& key) const { return !get(key).is<PropertyNone>(); }

bool Properties::getNumber(const std::string& key, double& out) const
{
    const PropertyValue& value = get(key);
    if (!value.is<double>())
        return false;
    out = value.get<double>();
    return true;
}

const std::string& Properties::getString(const std::string& key) const
{
    // A number gives the empty text here, whereas asString converts it.
    const PropertyValue& value = get(key);
    if (!value.is<std::string>())
        return emptyText();
    return value.get<std::string>();
}

std::string Properties::asString(const PropertyValue& value)
{
    if (value.is<std::string>())
        return value.get<std::string>();
    if (value.is<double>())
        return numberToText(value.get<double>());
    return std::string();
}

} // namespace MapEngine
