#pragma once

#include <atomic>

// What the renderer knows besides the image, each per pixel and optional (null when absent).
// All images are width x height pixels, rows one after another, as the colour image.
struct DenoiseGuides
{
    // One float a pixel: the variance of the pixel's value, summed over r, g and b, in the units
    // of the image (the renderer's estimate from its samples). 0 marks a pixel without noise,
    // which the filter leaves as it is. Without it the noise is estimated from the image, locally.
    const float* variance = nullptr;
    // Four floats a pixel (alpha ignored): the albedo of the first hit, 0 where the ray hit nothing.
    const float* albedo = nullptr;
    // Four floats a pixel (w ignored): the unit normal of the first hit, 0 where nothing was hit.
    // Pixels without a hit (the sky) are taken as free of noise and kept.
    const float* normal = nullptr;
};

// Removes Monte Carlo noise from a finished image: width x height pixels of four floats (r, g, b,
// a), rows one after another; alpha is ignored. Returns a new image of the same size and row order
// with alpha 1, which the caller releases with MemFree. An edge-avoiding a-trous wavelet filter
// whose strength follows the noise level of each area, estimated from the image, so noise-free
// areas (and a clean image) come back nearly as they were. When the image cannot be filtered the
// result is the input colour unchanged (alpha 1), and the reason is logged; null only for an
// image of no pixels or a failed allocation. Runs on the calling thread and up to 8 more.
float* Denoise(const float* pixels, int width, int height);

// Denoise with what the renderer knows: the per-pixel variance sets the filter's strength in
// place of the image's own estimate, and the albedo and normal of the first hit keep the filter
// from crossing the edges of objects and materials. Same result contract as Denoise.
// A cancel flag, when given, is read between the filter's steps and before each row of a level:
// once it is set (from any thread) the filter stops within a few rows and returns null.
float* DenoiseGuided(const float* pixels, int width, int height, const DenoiseGuides& guides,
                     const std::atomic<bool>* cancel = nullptr);
