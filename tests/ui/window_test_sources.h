#pragma once

#include "scene/tiler_state.h"

// A small catalogue the window tests give the registry, so they do not depend on the built-in
// ones: a vector source "test-mvt" whose source layer "roads" lists its properties (and whose
// "water" lists none), and a GeoJSON document source "test-document". Appended after the built-in
// sources, so the "Data Source" combo lists them at positions 3 and 4.
inline void AddTestSources(TilerState& tiler)
{
    static const char* const catalogue = R"({
        "layer_kinds": ["roads", "water"],
        "layers": [
            {"name": "roads", "possible_fields": ["kind", "name"], "possible_boolean_fields": ["is_bridge"],
             "possible_numeric_fields": ["lanes"], "possible_values": {"kind": ["major", "minor", "path"]}},
            {"name": "water"}
        ]})";
    tiler.dataSources.emplace_back(EDataSourceType::Mvt, "test-mvt", "https://tiles.invalid/v", "", catalogue);
    tiler.dataSources.emplace_back(EDataSourceType::GeoJsonDocument, "test-document", "", "", nullptr);
}
