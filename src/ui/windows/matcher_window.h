#pragma once

#include "scene/data_source_desc.h"
#include "ui/widgets/matcher_fields.h"
#include "ui/widgets/ui_window.h"

#include <string>
#include <vector>

// " matchers" (after its glyph): the selected layer's three condition lists, "Match Any Of",
// "Match All Of" and "Match None Of". Where the layer's source describes its source layer, keys and
// values are offered in combo boxes, otherwise typed. A pattern that does not compile is shown as
// an error in its row (the layer's tree then matches nothing for it). Absent while no valid layer
// is selected; any change re-tiles and is compared with the saved scene for the unsaved mark.
class UIMatcherWindow : public UIWindow
{
public:
    UIMatcherWindow();
    void Draw(WindowFrame& frame) override;

    // Why the last add took nothing; shown until the next add.
    std::string refusal;
};

using SourceLayerInfo = DataSourceDesc::LayerInfoDesc;

// The add button and the "Operator" combo of one list; the button appends a condition of the
// chosen kind, or sets the refusal when the list is full (and clears it when it adds).
void DrawAddMatcherRow(WindowFrame& frame, std::vector<MatcherDesc>& matchers, int* choice, int* idCounter,
                       std::string& refusal);
// The rows of one list (info may be null: every key and value is then typed); a row whose delete
// button was clicked is removed after all rows are drawn.
void DrawMatcherList(WindowFrame& frame, const SourceLayerInfo* info, std::vector<MatcherDesc>& matchers,
                     int* idCounter);
// One row; true when its delete button was clicked.
bool DrawMatcherRow(WindowFrame& frame, MatcherDesc& matcher, const SourceLayerInfo* info, int* idCounter);
