#include "map/engine/filter_context.h"

#include "map/engine/feature_filter.h"
#include "map/engine/map_projection.h"

namespace MapEngine
{

const PropertyValue& FilterContext::keyword(FilterKeyword value) const
{
    const auto index = static_cast<size_t>(value);
    if (index >= 4)
        return keywords[0];
    return keywords[index];
}

void FilterContext::setZoom(double value)
{
    if (!(value == zoom))
        zoom = value;
}

double FilterContext::metersPerPixelSquared() const
{
    const double metersPerPixel = MapProjection::zoomToMetersPerPixel(zoom);
    return metersPerPixel * metersPerPixel;
}

bool FilterContext::evalFunction(int32_t) const { return true; }

bool FilterContext::evalFunction(int32_t, DrawParam&) const { return true; }

void FilterContext::initScene(int32_t id, const YAML::Node& document, std::mutex& documentLock)
{
    if (id == sceneId)
        return;
    sceneId = id;
    // Every worker's context of one scene comes here at about the same time.
    std::lock_guard<std::mutex> lock(documentLock);
    if (!document.IsDefined())
        throw YAML::InvalidNode("");
    // A scalar root raises the library's own bad-subscript error here.
    if (document.IsScalar() || document.IsMap())
        (void)document["global"];
}

} // namespace MapEngine
