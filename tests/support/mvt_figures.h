/*
 * Reduces decoded tiles to plain counts, so that one set of tiles can be held against another.
 * CountMvtFigures walks the layers of one decoded tile and fills an MvtFigures, += merges the
 * results of several tiles, and PerFeature turns a count into a mean. Take the means after
 * merging, because only the counts add up.
 */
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
    // Parts that start a polygon. A feature with two outer rings and one hole adds 2 here and 3 to
    // rings.
    size_t polygons = 0;
    size_t rings = 0;
    size_t mostPointsInAPart = 0;
    // Heap and object bytes the decoded layers hold.
    size_t decodedBytes = 0;

    // With no features the mean is 0.0 instead of a division by zero.
    double PerFeature(size_t count) const { return features ? static_cast<double>(count) / features : 0.0; }
    MvtFigures& operator+=(const MvtFigures& other)
    {
        layers += other.layers;
        features += other.features;
        // Maxima merge by the larger side, since a sum would describe no single layer;
        // mostPointsInAPart does the same.
        mostFeaturesInALayer = std::max(mostFeaturesInALayer, other.mostFeaturesInALayer);
        points += other.points;
        pointFeatures += other.pointFeatures;
        lineFeatures += other.lineFeatures;
        polygonFeatures += other.polygonFeatures;
        properties += other.properties;
        textProperties += other.textProperties;
        polygons += other.polygons;
        rings += other.rings;
        mostPointsInAPart = std::max(mostPointsInAPart, other.mostPointsInAPart);
        decodedBytes += other.decodedBytes;
        return *this;
    }
};

inline MvtFigures CountMvtFigures(const std::vector<TileLayer>& layers)
{
    MvtFigures figures;
    figures.layers = layers.size();
    // Capacity, not size, so reserved but unused room counts as held memory too.
    figures.decodedBytes = layers.capacity() * sizeof(TileLayer);
    for (const TileLayer& layer : layers)
    {
        const TileFeatureStore& store = layer.features.Store();
        figures.decodedBytes += layer.name.capacity() + sizeof(TileFeatureStore) + store.HeapBytes();
        figures.features += store.records.size();
        figures.mostFeaturesInALayer = std::max(figures.mostFeaturesInALayer, store.records.size());
        figures.points += store.PointCount();
        for (const TileFeatureView& feature : layer.features)
        {
            figures.properties += feature.stringProperties.size() + feature.numericProperties.size();
            figures.textProperties += feature.stringProperties.size();
        }
        for (size_t i = 0; i < store.records.size(); ++i)
        {
            const TileFeatureRecord& record = store.records[i];
            figures.pointFeatures += record.type == EGeometryType::Points;
            figures.lineFeatures += record.type == EGeometryType::Lines;
            figures.polygonFeatures += record.type == EGeometryType::Polygons;
            // PartsEnd takes the record's index, not the record, which is why this loop runs over
            // indexes. The end is exclusive.
            for (uint32_t part = record.firstPart; part < store.PartsEnd(i); ++part)
            {
                if (record.type == EGeometryType::Polygons)
                {
                    figures.polygons += (store.parts[part] & ETilePart::StartsPolygon) != 0;
                    ++figures.rings;
                }
                // Parts of point features are left out, so the maximum speaks of lines and rings
                // alone.
                if (record.type != EGeometryType::Points)
                    figures.mostPointsInAPart =
                        std::max<size_t>(figures.mostPointsInAPart, store.PartEnd(part) - store.PartBegin(part));
            }
        }
    }
    return figures;
}
