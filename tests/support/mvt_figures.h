#pragma once

#include "tile/tile_feature.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// What a decoded tile holds, to compare a corpus with the tiles it stands in for.
struct MvtFigures
{
    size_t layers = 0;
    size_t features = 0;
    size_t mostFeaturesInALayer = 0;
    size_t points = 0;
    size_t pointFeatures = 0;
    size_t lineFeatures = 0;
    size_t polygonFeatures = 0;
    size_t properties = 0;
    size_t textProperties = 0;
    // Heap and object bytes the decoded layers hold.
    size_t decodedBytes = 0;

    double PerFeature(size_t count) const { return features ? static_cast<double>(count) / features : 0.0; }
};

inline MvtFigures CountMvtFigures(const std::vector<TileLayer>& layers)
{
    MvtFigures figures;
    figures.layers = layers.size();
    figures.decodedBytes = layers.capacity() * sizeof(TileLayer);
    for (const TileLayer& layer : layers)
    {
        const TileFeatureStore& store = layer.features.Store();
        figures.decodedBytes += layer.name.capacity() + sizeof(TileFeatureStore) + store.HeapBytes();
        figures.features += store.records.size();
        figures.mostFeaturesInALayer = std::max(figures.mostFeaturesInALayer, store.records.size());
        figures.points += store.points.size();
        figures.properties += store.properties.size();
        for (const TileProperty& property : store.properties)
            figures.textProperties += property.IsNumber() ? 0 : 1;
        for (const TileFeatureRecord& record : store.records)
        {
            figures.pointFeatures += record.type == EGeometryType::Points;
            figures.lineFeatures += record.type == EGeometryType::Lines;
            figures.polygonFeatures += record.type == EGeometryType::Polygons;
        }
    }
    return figures;
}
