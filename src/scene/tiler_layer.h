#pragma once

#include "scene/matcher.h"
#include "scene/scene_desc.h"
#include "tile/tile_feature.h"

#include <cstdint>
#include <string>

// The mesh builder of a layer.
enum class EBuilderType : int32_t
{
    None = 0,
    Line = 1,
    Polygon = 2,
    Point = 3,
};

// Exact, case-sensitive: "Line", "Polygon", "Point"; anything else is None.
EBuilderType BuilderTypeFromString(const std::string& text);

// The run-time form of one scene layer: its description, its builder and its condition tree
// All(Any(matchers_any), All(matchers_all), None(matchers_none)). Copies own a clone of the tree;
// a built layer never changes, so build tasks may call Matches from any number of threads.
class TilerLayer
{
public:
    TilerLayer(const SceneDesc::LayerDesc& desc, int32_t index);
    TilerLayer(const TilerLayer& other);
    TilerLayer(TilerLayer&& other) noexcept;
    TilerLayer& operator=(const TilerLayer& other);
    TilerLayer& operator=(TilerLayer&& other) noexcept;
    ~TilerLayer();

    bool Matches(const TileFeatureView& feature) const;
    // The conditions' keys looked up in one layer of a tile, for each of its features.
    MatcherKeys KeysFor(const TileFeatureStore& store) const { return MatcherResolveKeys(matcher, store); }
    // The same, made in keys anew (MatcherResolveKeys).
    void KeysFor(const TileFeatureStore& store, MatcherKeys& keys) const { MatcherResolveKeys(matcher, store, keys); }
    bool Matches(const TileFeatureView& feature, const MatcherKeys& keys) const
    {
        return MatcherEvaluate(matcher, keys, feature.stringProperties, feature.numericProperties);
    }
    // A feature made by hand; reads a copy of its properties.
    bool Matches(const TileFeature& feature) const;

    Matcher* matcher = nullptr;
    EBuilderType builderType = EBuilderType::None;
    SceneDesc::LayerDesc desc;
    // Position in the scene's "layers".
    int32_t index = 0;
};
