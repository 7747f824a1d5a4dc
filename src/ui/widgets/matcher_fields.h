#pragma once

#include "scene/data_source_desc.h"
#include "scene/scene_desc.h"
#include "scene/tiler_state.h"

#include <vector>

// What the matchers window needs besides drawing: the condition kinds, the fields each kind
// leaves unused, and the look-ups of a layer's source-layer description.
using MatcherDesc = SceneDesc::LayerDesc::MatcherDesc;

constexpr int kMatcherTypeCount = 7;
// The "type" values, in the order of the "Operator" combo.
extern const char* const MatcherTypeNames[kMatcherTypeCount];
// The captions of the row editors, by the same index.
extern const char* const MatcherOperatorLabels[kMatcherTypeCount];

// The position of the type among MatcherTypeNames (exact match), -1 when none.
int MatcherTypeIndex(const std::string& type);

// Gives every condition whose editor index is still -1 and whose "type" is not empty the index of
// its type (left at -1 for an unknown type), as conditions read from a scene file need.
void ResolveMatcherTypes(std::vector<MatcherDesc>& matchers);

// Appends an empty condition of the chosen kind (0..6); a choice outside that range adds nothing.
// A list that holds as many conditions as a scene file may takes none: the result is then the
// reason, empty otherwise.
std::string AddMatcher(std::vector<MatcherDesc>& matchers, int choice);

// Empties the fields the condition's "type" does not use: "Equals" and "IsTrue" the pattern and
// both bounds, "Exists" the value, pattern and bounds, the range kinds (a type beginning with
// "Range") the value and pattern, "Regex" the value and bounds; any other type nothing.
void ClearUnusedMatcherFields(MatcherDesc& matcher);

// The description of the layer's source layer: the entry of its data source whose "name" is the
// layer's "layer_kind"; null when the source is unknown or has no such entry. The pointer lives
// as long as the tiler's data sources stay unchanged.
const DataSourceDesc::LayerInfoDesc* FindSourceLayerInfo(const TilerState& tiler, const SceneDesc::LayerDesc& layer);
