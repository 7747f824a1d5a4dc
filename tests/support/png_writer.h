#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An RGBA PNG of one colour, written chunk by chunk with zlib: the rows are never held at once,
// so a test can make a header of any size with a valid image behind it (a 4096 x 4096 image is
// about 65 KB).
std::vector<uint8_t> EncodeUniformPng(uint32_t width, uint32_t height, const uint8_t rgba[4]);

// A PNG of any colour type and bit depth, not interlaced: samples holds the rows as the file
// stores them, packed and unfiltered; chunks (PLTE, tRNS, gAMA, ...) go between IHDR and IDAT.
std::vector<uint8_t> EncodeSamplesPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                      const std::vector<uint8_t>& samples,
                                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks = {});

// The same image interlaced (Adam7), for bit depths of 8 and 16: samples holds the rows of the
// whole image, which are taken apart into the seven passes.
std::vector<uint8_t> EncodeInterlacedPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                         const std::vector<uint8_t>& samples);

// Recomputes the CRC of every whole chunk after the signature, so that a changed byte reaches the
// decoder instead of failing the chunk's check.
void RepairPngCrcs(std::vector<uint8_t>& png);

// The PNG with its header claiming another size (its CRC mended); the image data stays as it was.
std::vector<uint8_t> WithPngSize(std::vector<uint8_t> png, uint32_t width, uint32_t height);

// 191 bytes whose IDAT length field claims 2,130,706,444 bytes (an 8 x 8 grey image with gAMA,
// tRNS, tIME and text chunks); a decoder that trusts the field allocates 2 GiB.
const std::vector<uint8_t>& PngClaimingHugeIdat();
