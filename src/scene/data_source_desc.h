#pragma once

#include "core/serializable.h"

#include <string>
#include <vector>

// What a tile source offers: its source layers and, per layer, the properties its features carry.
// Only the user interface reads it, to offer choices.
class DataSourceDesc : public Serializable
{
public:
    class LayerInfoDesc : public Serializable
    {
    public:
        SERIALIZABLE_FIELD(std::string, name, "name");
        SERIALIZABLE_FIELD(std::vector<std::string>, possibleFields, "possible_fields");
        SERIALIZABLE_FIELD(std::vector<std::string>, possibleStringFields, "possible_string_fields");
        SERIALIZABLE_FIELD(std::vector<std::string>, possibleBooleanFields, "possible_boolean_fields");
        SERIALIZABLE_FIELD(std::vector<std::string>, possibleNumericFields, "possible_numeric_fields");
        // Property name to known values, each as text ("2", "true").
        SERIALIZABLE_FIELD(StringListMap, possibleValues, "possible_values");
    };

    SERIALIZABLE_FIELD(std::vector<LayerInfoDesc>, layers, "layers");
    SERIALIZABLE_FIELD(std::vector<std::string>, layerKinds, "layer_kinds");
};

// The built-in catalogue texts of the two vector sources.
const char* NextzenCatalogueText();
const char* StreetsCatalogueText();
