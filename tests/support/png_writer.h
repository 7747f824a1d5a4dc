#pragma once

#include <cstdint>
#include <vector>

// An RGBA PNG of one colour, written chunk by chunk with zlib: the rows are never held at once,
// so a test can make a header of any size with a valid image behind it (a 4096 x 4096 image is
// about 65 KB).
std::vector<uint8_t> EncodeUniformPng(uint32_t width, uint32_t height, const uint8_t rgba[4]);
