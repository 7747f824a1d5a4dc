#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <functional>
#include <vector>

// A baseline JPEG in memory at the best quality; pixel(column, row, rgb) fills each pixel.
inline std::vector<uint8_t> EncodeJpeg(int width, int height, const std::function<void(int, int, uint8_t*)>& pixel)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixel(column, row, &rgb[(static_cast<size_t>(row) * width + column) * 3]);
    std::vector<uint8_t> jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &jpeg, width, height, 3, rgb.data(), 100);
    return jpeg;
}
