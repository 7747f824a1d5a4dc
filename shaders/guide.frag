
// The denoiser's guides, both in one draw: per pixel the albedo (output 0) and the camera-facing
// normal, encoded as n x 0.5 + 0.5 (output 1), of the first hit, averaged over the pixel's
// footprint as the samples spread it (jitter and lens). No hit gives albedo 0 and the encoded
// zero normal. Drawn into the full image with the viewport on one band of a tile (or on the whole
// image), so the pixel is gl_FragCoord wherever the band lies.
#define GUIDE_SAMPLES 4

layout(location = 0) out vec4 albedoGuide;
layout(location = 1) out vec4 normalGuide;

void main()
{
    seed = gl_FragCoord.xy;
    seedRandom = randomVector.xy;
    vec3 albedoSum = vec3(0.0);
    vec3 normalSum = vec3(0.0);
    int samples = Cancelled() ? 0 : GUIDE_SAMPLES;
    for (int i = 0; i < samples; i++)
    {
        float r1 = 2.0 * rand();
        float r2 = 2.0 * rand();
        vec2 d = 2.0 * (floor(gl_FragCoord.xy) + 0.5 + vec2(Tent(r1), Tent(r2))) / screenResolution - 1.0;
        Ray ray = CameraRay(d);
        State state;
        float t;
        if (ClosestHit(ray, state, t))
        {
            GetMaterial(state);
            albedoSum += clamp(state.mat.albedo, 0.0, 1.0);
            normalSum += state.ffnormal * 0.5 + 0.5;
        }
        else
        {
            normalSum += vec3(0.5);
        }
    }
    albedoGuide = vec4(albedoSum / float(GUIDE_SAMPLES), 1.0);
    normalGuide = vec4(normalSum / float(GUIDE_SAMPLES), 1.0);
}
