#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <functional>
#include <vector>

// Width x height pixels of that many channels, each byte starting at initial; pixel(column, row,
// bytes) fills each pixel.
inline std::vector<uint8_t> FillPixels(int width, int height, int channels, uint8_t initial,
                                       const std::function<void(int, int, uint8_t*)>& pixel)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * channels, initial);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixel(column, row, &bytes[(static_cast<size_t>(row) * width + column) * channels]);
    return bytes;
}

// stb's write callback: appends to the std::vector<uint8_t> given as the context.
inline void AppendEncoded(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// An RGBA PNG in memory; pixel(column, row, rgba) fills each pixel.
inline std::vector<uint8_t> EncodePng(int width, int height, const std::function<void(int, int, uint8_t*)>& pixel)
{
    const std::vector<uint8_t> rgba = FillPixels(width, height, 4, 255, pixel);
    std::vector<uint8_t> png;
    stbi_write_png_to_func(&AppendEncoded, &png, width, height, 4, rgba.data(), width * 4);
    return png;
}

// The Terrarium colour of an elevation of whole metres from 0 to 32767.
inline void TerrariumColour(int meters, uint8_t* rgba)
{
    int value = meters + 32768;
    rgba[0] = static_cast<uint8_t>(value >> 8);
    rgba[1] = static_cast<uint8_t>(value & 0xFF);
    rgba[2] = 0;
    rgba[3] = 255;
}
