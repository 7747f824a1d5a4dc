// Writes the C++ constants the shaders use as GLSL #defines, as a string literal to compile in
// after each program's version line: the values are written once, on the C++ side.
#include "render/bvh.h"
#include "render/bvh_translator.h"
#include "render/render_settings.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace
{
template <typename T>
std::string Define(const char* name, T value)
{
    char text[32];
    // The shortest text that reads back as the same value.
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    return std::string("#define ") + name + " " + std::string(text, end.ptr) + "\n";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::string defines = Define("STACK_SIZE", kTraversalStackSize) + Define("MAX_DEPTH", kMaxRenderDepth) +
                          Define("MIN_SUN_RADII", kMinSunRadii) + Define("RECORD_TEXELS", kNodeRecordTexels) +
                          Define("INSTANCE_FLAG", kInstanceRecordFlag);
    defines += Define("MAX_DRAW_TILES", kMaxDrawTiles);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const std::string text = "R\"glsl(" + defines + ")glsl\"\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
