#pragma once

#include "support/png.h"

#include <stb_image_write.h>

#include <cstdint>
#include <functional>
#include <vector>

// A baseline JPEG in memory at the best quality; pixel(column, row, rgb) fills each pixel.
inline std::vector<uint8_t> EncodeJpeg(int width, int height, const std::function<void(int, int, uint8_t*)>& pixel)
{
    const std::vector<uint8_t> rgb = FillPixels(width, height, 3, 0, pixel);
    std::vector<uint8_t> jpeg;
    stbi_write_jpg_to_func(&AppendEncoded, &jpeg, width, height, 3, rgb.data(), 100);
    return jpeg;
}
