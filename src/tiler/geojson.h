#pragma once

#include "core/json.h"
#include "tile/tile_desc.h"
#include "tile/tile_feature.h"

// Readers of parsed GeoJSON. A member or element of the wrong JSON type counts as missing, and
// nothing is ever read from a value as if it had another type.
void GeoJsonReadFeatures(const JsonValue& object, TileLayer& layer, const TileDesc& tile);
void GeoJsonReadFeature(const JsonValue& object, TileFeature& feature, const TileDesc& tile);
// Both return whether the point is kept. ReadPoint refuses positions outside the tile; both refuse
// a position that is not an array of two numbers or does not project to finite coordinates, and,
// given a previous point, one that lies on it.
bool GeoJsonReadPoint(const JsonValue& position, TilePoint& point, const TileDesc& tile, const TilePoint* previous);
bool GeoJsonReadPosition(const JsonValue& position, TilePoint& point, const TileDesc& tile, const TilePoint* previous);
void GeoJsonReadLine(const JsonValue& positions, TileLine& line, const TileDesc& tile);
void GeoJsonReadPolygon(const JsonValue& rings, TilePolygon& polygon, const TileDesc& tile);
// True for a JSON object whose "type" is a collection, a feature or a single geometry (a leading
// byte-order mark skipped).
bool GeoJsonCheckType(const char* text);
