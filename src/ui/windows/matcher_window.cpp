#include "ui/windows/matcher_window.h"

#include "scene/matcher.h"
#include "ui/state/window_frame.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/window_widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace
{
constexpr float kButtonSide = 17.0f;

// A combo over the description's keys where it offers some, a text field otherwise.
void DrawKey(const char* label, const std::vector<std::string>* keys, std::string* key)
{
    if (keys && !keys->empty())
        StringCombo(label, keys, key);
    else
        ImGui::InputText(label, key);
}

void DrawCaption(int typeIndex, float width)
{
    ImGui::SameLine();
    ImGui::SetNextItemWidth(width);
    ImGui::LabelText("##Operator", "%s", MatcherOperatorLabels[typeIndex]);
    ImGui::SameLine();
}

const std::vector<std::string>* ValuesOf(const SourceLayerInfo* info, const std::string& key)
{
    if (!info)
        return nullptr;
    const auto values = info->possibleValues.find(key);
    return values == info->possibleValues.end() ? nullptr : &values->second;
}

void DrawPatternError(const std::string& pattern)
{
    std::string error;
    if (!MatcherPatternCompiles(pattern, error))
        ErrorText("Pattern does not compile: " + error);
}
} // namespace

UIMatcherWindow::UIMatcherWindow() : UIWindow("\xef\x83\xa8 matchers") {}

void DrawAddMatcherRow(WindowFrame& frame, std::vector<MatcherDesc>& matchers, int* choice, int* idCounter,
                       std::string& refusal)
{
    ImGui::PushID((*idCounter)++);
    if (IconButton(frame, EIcon::Plus, kButtonSide))
        refusal = AddMatcher(matchers, *choice);
    ImGui::SameLine();
    ImGui::Combo("Operator", choice, MatcherTypeNames, kMatcherTypeCount);
    ImGui::PopID();
}

void DrawMatcherList(WindowFrame& frame, const SourceLayerInfo* info, std::vector<MatcherDesc>& matchers,
                     int* idCounter)
{
    ResolveMatcherTypes(matchers);
    int deleted = -1;
    for (size_t i = 0; i < matchers.size(); ++i)
    {
        if (DrawMatcherRow(frame, matchers[i], info, idCounter))
            deleted = static_cast<int>(i);
    }
    if (deleted >= 0)
        matchers.erase(matchers.begin() + deleted);
}

bool DrawMatcherRow(WindowFrame& frame, MatcherDesc& matcher, const SourceLayerInfo* info, int* idCounter)
{
    ImGui::PushID((*idCounter)++);
    const bool deleteClicked = IconButton(frame, EIcon::Trash, kButtonSide);

    float captionWidth = 0.0f;
    for (const char* caption : MatcherOperatorLabels)
        captionWidth = std::max(captionWidth, ImGui::CalcTextSize(caption).x);
    const float keyWidth = (ImGui::GetContentRegionAvail().x - kButtonSide - captionWidth) / 2.0f;
    ImGui::SameLine();

    const int type = matcher.typeIndex;
    const std::vector<std::string>* fields = info ? &info->possibleFields : nullptr;
    const std::vector<std::string>* numericFields = info ? &info->possibleNumericFields : nullptr;
    ImGui::PushItemWidth(keyWidth);
    switch (type)
    {
    case 0:
    {
        DrawKey("##Key", fields, &matcher.key);
        DrawCaption(type, captionWidth);
        const std::vector<std::string>* values = ValuesOf(info, matcher.key);
        if (values && !values->empty())
            StringCombo("##Value", values, &matcher.equals);
        else
            ImGui::InputText("##Value", &matcher.equals);
        break;
    }
    case 1:
        DrawKey("Is True", info ? &info->possibleBooleanFields : nullptr, &matcher.key);
        matcher.equals = "true";
        break;
    case 2:
        DrawKey("Exists", fields, &matcher.key);
        break;
    case 3:
    {
        DrawKey("##Key", numericFields, &matcher.key);
        DrawCaption(type, captionWidth);
        int range[2] = {matcher.rangeMin, matcher.rangeMax};
        if (ImGui::InputInt2("##Range", range))
        {
            matcher.rangeMin = range[0];
            matcher.rangeMax = range[1];
        }
        break;
    }
    case 4:
        DrawKey("##Key", numericFields, &matcher.key);
        DrawCaption(type, captionWidth);
        ImGui::InputInt("##Range Min", &matcher.rangeMin, 0, 100);
        matcher.rangeMax = INT_MAX;
        break;
    case 5:
        DrawKey("##Key", numericFields, &matcher.key);
        DrawCaption(type, captionWidth);
        ImGui::InputInt("##Range Max", &matcher.rangeMax, 0, 100);
        matcher.rangeMin = INT_MIN;
        break;
    case 6:
        ImGui::InputText("##Key", &matcher.key);
        DrawCaption(type, captionWidth);
        ImGui::InputText("##Regex", &matcher.regex);
        DrawPatternError(matcher.regex);
        break;
    default:
        // An unknown type shows only its delete button.
        ImGui::NewLine();
        break;
    }
    ImGui::PopItemWidth();

    ClearUnusedMatcherFields(matcher);
    ImGui::PopID();
    return deleteClicked;
}

void UIMatcherWindow::Draw(WindowFrame& frame)
{
    const LayerEdit edit = BeginLayerEditor(*this, frame);
    if (edit.open)
    {
        SceneDesc::LayerDesc& layer = *edit.layer;
        const SourceLayerInfo* info = FindSourceLayerInfo(frame.Tiler(), layer);
        int idCounter = 0;
        struct List
        {
            const char* header;
            std::vector<MatcherDesc>* matchers;
            int* choice;
        };
        const List lists[] = {
            {"Match Any Of", &layer.matchersAny, &layer.newMatcherTypeAny},
            {"Match All Of", &layer.matchersAll, &layer.newMatcherTypeAll},
            {"Match None Of", &layer.matchersNone, &layer.newMatcherTypeNone},
        };
        for (const List& list : lists)
        {
            if (!ImGui::CollapsingHeader(list.header))
                continue;
            DrawAddMatcherRow(frame, *list.matchers, list.choice, &idCounter, refusal);
            DrawMatcherList(frame, info, *list.matchers, &idCounter);
        }
        if (!refusal.empty())
            ErrorText(refusal);
    }
    EndLayerEditor(*this, frame, edit);
}
