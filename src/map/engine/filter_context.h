#pragma once

#include "map/engine/properties.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <mutex>

namespace MapEngine
{

struct DrawParam;
struct TileDataFeature;
enum class FilterKeyword : uint8_t;

// What filters and draw rules consult besides a feature's own properties: the keyword values, the
// zoom at which the current tile is styled and the scene taken up. Keyword values are never
// filled and no function runs here, so keyword tests see none and functions report success.
// One per tile styler, used by its worker thread only.
class FilterContext
{
public:
    FilterContext() = default;
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;

    // The none value for FilterKeyword::none and for every keyword not held.
    const PropertyValue& keyword(FilterKeyword keyword) const;
    // Stores zoom unless equal to the current value (a NaN is never equal).
    void setZoom(double value);
    double getZoom() const { return zoom; }
    void setGeometry(const TileDataFeature&) {}
    // The square of the metres a pixel covers at the zoom.
    double metersPerPixelSquared() const;
    bool evalFunction(int32_t function) const;
    // A parameter bound to a function keeps its stored value.
    bool evalFunction(int32_t function, DrawParam& param) const;

    // Takes up a scene once per scene id. The document of a scene is shared by every worker's
    // context, and yaml-cpp documents are not safe to read from two threads: it is read only while
    // holding documentLock, the lock the scene keeps for its document. An invalid document raises
    // YAML::InvalidNode, a scalar root YAML::BadSubscript (the id is then already taken).
    void initScene(int32_t sceneId, const YAML::Node& document, std::mutex& documentLock);
    int32_t getSceneId() const { return sceneId; }

private:
    PropertyValue keywords[4];
    double zoom = -1.0;
    int32_t sceneId = -1;
};

} // namespace MapEngine
