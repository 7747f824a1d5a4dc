
// rgb: the running sum of the samples; a: 1 (the clear value) plus the sum of their squared
// luminances, from which the denoiser learns how noisy each pixel is.
out vec4 color;

void main()
{
    seed = gl_FragCoord.xy;
    float r1 = 2.0 * rand();
    float r2 = 2.0 * rand();

    // Tiles of the last column and row are larger by the remainder; every tile starts at a
    // multiple of the regular tile size.
    vec2 pixel = vec2(tileX, tileY) * tileSize + floor(gl_FragCoord.xy);
#ifdef DEBUG_PRIMARY_HIT
    vec2 jitter = vec2(0.0);
#else
    vec2 jitter = vec2(Tent(r1), Tent(r2));
#endif
    vec2 d = 2.0 * (pixel + 0.5 + jitter) / screenResolution - 1.0;
    Ray ray = CameraRay(d);

    // The running sum of this very pixel: an exact fetch, never a filtered lookup.
    vec4 previous = texelFetch(accumTexture, ivec2(pixel), 0);
#ifdef DEBUG_PRIMARY_HIT
    State state;
    float t;
    if (ClosestHit(ray, state, t))
        color = previous + vec4(t, float(state.matID + 1), 1.0, 0.0);
    else
        color = previous + vec4(0.0, 0.0, 1.0, 0.0);
#else
    vec3 radiance = PathTrace(ray);
    float luminance = Luminance(radiance);
    color = previous + vec4(radiance, luminance * luminance);
#endif
}
