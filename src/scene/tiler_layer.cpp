/*
 * Turns a layer description into a condition tree and tests tile features against it. The
 * constructor groups the three condition lists under one root, which the Matches overloads pass to
 * MatcherEvaluate. Each layer owns its tree alone: copying clones it, moving takes it and leaves
 * null behind, and the destructor frees it through the root.
 */
#include "scene/tiler_layer.h"

#include <utility>
#include <vector>

namespace
{
// Makes one leaf per row, in row order. The caller must hang the leaves under a parent, since
// TilerLayer frees its tree through the root alone.
std::vector<Matcher*> Leaves(const std::vector<SceneDesc::LayerDesc::MatcherDesc>& rows)
{
    std::vector<Matcher*> leaves;
    leaves.reserve(rows.size());
    for (const auto& row : rows)
        leaves.push_back(MatcherFromDesc(row));
    return leaves;
}
} // namespace

EBuilderType BuilderTypeFromString(const std::string& text)
{
    if (text == "Line")
        return EBuilderType::Line;
    if (text == "Polygon")
        return EBuilderType::Polygon;
    if (text == "Point")
        return EBuilderType::Point;
    return EBuilderType::None;
}

TilerLayer::TilerLayer(const SceneDesc::LayerDesc& layerDesc, int32_t layerIndex)
    : builderType(BuilderTypeFromString(layerDesc.builderType)), desc(layerDesc), index(layerIndex)
{
    matcher = MatcherCreateAll({MatcherCreateAny(Leaves(desc.matchersAny)), MatcherCreateAll(Leaves(desc.matchersAll)),
                                MatcherCreateNone(Leaves(desc.matchersNone))});
}

TilerLayer::TilerLayer(const TilerLayer& other)
    : matcher(MatcherClone(other.matcher)), builderType(other.builderType), desc(other.desc), index(other.index)
{
}

TilerLayer::TilerLayer(TilerLayer&& other) noexcept
    : matcher(std::exchange(other.matcher, nullptr)), builderType(other.builderType), desc(other.desc),
      index(other.index)
{
}

TilerLayer& TilerLayer::operator=(const TilerLayer& other)
{
    // Without this test a self-assignment would free the tree and then clone the freed one.
    if (this == &other)
        return *this;
    desc = other.desc;
    builderType = other.builderType;
    index = other.index;
    MatcherFree(matcher);
    matcher = MatcherClone(other.matcher);
    return *this;
}

TilerLayer& TilerLayer::operator=(TilerLayer&& other) noexcept
{
    if (this == &other)
        return *this;
    desc = other.desc;
    builderType = other.builderType;
    index = other.index;
    MatcherFree(matcher);
    // The source is left with null, so its destructor does not free the tree this layer now holds.
    matcher = std::exchange(other.matcher, nullptr);
    return *this;
}

TilerLayer::~TilerLayer() { MatcherFree(matcher); }

bool TilerLayer::Matches(const TileFeatureView& feature) const
{
    return MatcherEvaluate(matcher, feature.stringProperties, feature.numericProperties);
}

bool TilerLayer::Matches(const TileFeature& feature) const
{
    // Both maps are packed into temporary property stores that live until the call ends, so the
    // view overloads suit large numbers of features better.
    return MatcherEvaluate(matcher, TileTextProperties(feature.stringProperties),
                           TileNumberProperties(feature.numericProperties));
}
