#pragma once

#include <cstddef>
#include <vector>

struct ImDrawData;

// The interface of the last frame drawn, as Dear ImGui's draw data gave it: the display, and each
// list's vertices, indices and commands. A frame whose draw data are the same draws the same
// pixels, so long as the textures they name hold the same images (the loop watches those), and
// the window need not be drawn again: on a software rasteriser that is most of a frame.
class DrawDataRecord
{
public:
    // Records the frame's draw data; true when they differ from the last recorded (always the
    // first time, and after Forget).
    bool Record(const ImDrawData& data);
    // The next Record tells of a change: the window's pixels were lost (an expose).
    void Forget();

private:
    void Append(const void* bytes, size_t size);

    std::vector<unsigned char> recorded;
    // This frame's, built beside the last one's; the two swap, so neither is allocated again.
    std::vector<unsigned char> building;
    bool valid = false;
};
