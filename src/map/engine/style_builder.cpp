/*
 * Routes a feature's geometry to the add method for its type, after the rule has passed
 * checkRule(). A concrete builder overrides the add methods it supports.
 */
#include "map/engine/style_builder.h"

#include "map/engine/draw_rule.h"
#include "map/engine/style.h"

namespace MapEngine
{

bool StyleBuilder::addFeature(const TileDataFeature& feature, const DrawRule& rule)
{
    if (!checkRule(rule))
        return false;
    bool added = false;
    switch (feature.geometryType)
    {
    case GeometryType::points:
        // The result is true if at least one part was added; later parts are still tried after a
        // failure.
        for (const Point& point : feature.points)
            added |= addPoint(point, feature.props, rule);
        return added;
    case GeometryType::lines:
        for (const Line& line : feature.lines)
            added |= addLine(line, feature.props, rule);
        return added;
    case GeometryType::polygons:
        for (const Polygon& polygon : feature.polygons)
            added |= addPolygon(polygon, feature.props, rule);
        return added;
    default:
        return false;
    }
}

bool StyleBuilder::checkRule(const DrawRule& rule) const
{
    const DrawParam& color = rule.findParameter(DrawParamKey::color);
    // Without a colour value, the shader blocks must supply the colour.
    if (!color.value.is<uint32_t>() && !style().hasColorShaderBlocks())
        return false;
    return rule.findParameter(DrawParamKey::order).value.is<uint32_t>();
}

} // namespace MapEngine
