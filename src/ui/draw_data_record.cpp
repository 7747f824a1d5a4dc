/*
 * Flattens a frame's draw data into one run of bytes and compares it with the frame before. Record
 * fills building, compares it, then swaps it into recorded; valid says whether recorded may stand
 * for what is on screen.
 */
#include "ui/draw_data_record.h"

#include <imgui.h>

#include <utility>

bool DrawDataRecord::Record(const ImDrawData& data)
{
    building.clear();
    Append(&data.DisplayPos, sizeof(data.DisplayPos));
    Append(&data.DisplaySize, sizeof(data.DisplaySize));
    Append(&data.FramebufferScale, sizeof(data.FramebufferScale));
    Append(&data.CmdListsCount, sizeof(data.CmdListsCount));
    for (int i = 0; i < data.CmdListsCount; ++i)
    {
        const ImDrawList& list = *data.CmdLists[i];
        // The counts first, so that the bytes of one list never read as those of two.
        const int counts[3] = {list.VtxBuffer.Size, list.IdxBuffer.Size, list.CmdBuffer.Size};
        Append(counts, sizeof(counts));
        Append(list.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<size_t>(list.VtxBuffer.Size));
        Append(list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<size_t>(list.IdxBuffer.Size));
        for (const ImDrawCmd& command : list.CmdBuffer)
        {
            // Field by field: a command's padding is no part of what it draws.
            Append(&command.ClipRect, sizeof(command.ClipRect));
            Append(&command.TextureId, sizeof(command.TextureId));
            Append(&command.VtxOffset, sizeof(command.VtxOffset));
            Append(&command.IdxOffset, sizeof(command.IdxOffset));
            Append(&command.ElemCount, sizeof(command.ElemCount));
            Append(&command.UserCallback, sizeof(command.UserCallback));
            Append(&command.UserCallbackData, sizeof(command.UserCallbackData));
        }
    }
    // Compared before the swap, while recorded still holds the earlier frame. After Forget the
    // result is true even for equal bytes.
    const bool changed = !valid || building != recorded;
    std::swap(building, recorded);
    valid = true;
    return changed;
}

// The old bytes stay; the cleared flag alone makes the next Record return true, and that call sets
// it again.
void DrawDataRecord::Forget() { valid = false; }

void DrawDataRecord::Append(const void* bytes, size_t size)
{
    // With size 0 nothing is inserted, which covers an empty list whose Data is null.
    const unsigned char* begin = static_cast<const unsigned char*>(bytes);
    building.insert(building.end(), begin, begin + size);
}
