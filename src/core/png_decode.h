#pragma once

#include <cstddef>
#include <cstdint>

// PNG decoding of outside images on libpng. Every call keeps its state to itself (any thread may
// decode at any time), memory is sized by the header's image size alone, and a file that does not
// decode whole fails, so no pixel is left unwritten:
//
//     int width = 0, height = 0;
//     if (ReadPngSize(bytes, count, width, height) && width <= limit && height <= limit)
//         ... allocate width * height * channels bytes, then DecodePng(..., pixels) ...
//
// Ancillary chunks and gamma are ignored: the bytes are the file's samples, 16-bit ones cut to
// their high byte. A decode costs what its image needs: image data (IDAT) longer than the rows
// could take compressed at worst are refused before any is inflated, and reading stops at the end
// of the last row, whatever the stream still holds after it.

// The image size from the header, which is all that is read; false for anything but a PNG.
[[nodiscard]] bool ReadPngSize(const uint8_t* bytes, size_t count, int& width, int& height);

// Decodes into pixels, width x height x channels bytes: channels 1 grey, 2 grey and alpha, 3 RGB,
// 4 RGBA, eight bits each (colour becomes grey, a missing alpha opaque, an unwanted one dropped).
// Rows run from the top, or from the bottom when bottomUp. Fails with a log line when the image is
// not width x height, holds more image data than its rows can need, or does not decode whole;
// pixels may then hold anything. Time: linear in the image and in the file's chunk count.
[[nodiscard]] bool DecodePng(const uint8_t* bytes, size_t count, int width, int height, int channels, bool bottomUp,
                             uint8_t* pixels);
