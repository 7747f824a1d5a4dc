
// One sample, which the blending adds into the accumulation, whose rgb is the running sum of the
// samples and a 1 (the clear value) plus the sum of their squared luminances, from which the
// denoiser learns how noisy each pixel is.
out vec4 color;

// A draw covers tiles tileX and on of row tileY of the image, drawn where they lie in it. Each
// tile keeps its own random vector (x, y of tile tileX + i in component
// pair i % 2 of tileRandoms[i / 2]) and numbers its pixels from its own corner, so a pixel's
// samples do not depend on which tiles share its draw.
uniform int lastTileX;
uniform vec4 tileRandoms[MAX_DRAW_TILES / 2];

void main()
{
    vec2 pixel = floor(gl_FragCoord.xy);
    // Tiles of the last column and row are larger by the remainder; every tile starts at a
    // multiple of the regular tile size. Integer division: a float quotient may round across
    // the border between two tiles.
    int column = min(int(pixel.x) / int(tileSize.x), lastTileX);
    int slot = clamp(column - tileX, 0, MAX_DRAW_TILES - 1);
    vec4 pair = tileRandoms[slot / 2];
    seedRandom = (slot % 2) == 0 ? pair.xy : pair.zw;
    seed = pixel - vec2(column, tileY) * tileSize + 0.5;
    float r1 = 2.0 * rand();
    float r2 = 2.0 * rand();
#ifdef DEBUG_PRIMARY_HIT
    vec2 jitter = vec2(0.0);
#else
    vec2 jitter = vec2(Tent(r1), Tent(r2));
#endif
    vec2 d = 2.0 * (pixel + 0.5 + jitter) / screenResolution - 1.0;
    Ray ray = CameraRay(d);

#ifdef DEBUG_PRIMARY_HIT
    State state;
    float t;
    if (ClosestHit(ray, state, t))
        color = vec4(t, float(state.matID + 1), 1.0, 0.0);
    else
        color = vec4(0.0, 0.0, 1.0, 0.0);
#else
    vec3 radiance = PathTrace(ray);
    float luminance = Luminance(radiance);
    color = vec4(radiance, luminance * luminance);
#endif
}
