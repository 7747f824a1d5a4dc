#pragma once

// Removes Monte Carlo noise from a finished image: width x height pixels of four floats (r, g, b,
// a), rows one after another; alpha is ignored. Returns a new image of the same size and row order
// with alpha 1, which the caller releases with MemFree. An edge-avoiding a-trous wavelet filter
// whose strength follows the noise level it estimates, so a clean image comes back nearly as it
// was. When the image cannot be filtered the result is the input colour unchanged (alpha 1), and
// the reason is logged; null only for an image of no pixels or a failed allocation.
float* Denoise(const float* pixels, int width, int height);
