
// The denoiser's guides: per pixel the albedo (guideKind 0) or the camera-facing normal, encoded
// as n x 0.5 + 0.5 (guideKind 1), of the first hit, averaged over the pixel's footprint as the
// samples spread it (jitter and lens). No hit gives albedo 0 and the encoded zero normal.
#define GUIDE_SAMPLES 4

uniform int guideKind;
out vec4 color;

void main()
{
    seed = gl_FragCoord.xy;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < GUIDE_SAMPLES; i++)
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
            sum += guideKind == 0 ? clamp(state.mat.albedo, 0.0, 1.0) : state.ffnormal * 0.5 + 0.5;
        }
        else
        {
            sum += guideKind == 0 ? vec3(0.0) : vec3(0.5);
        }
    }
    color = vec4(sum / float(GUIDE_SAMPLES), 1.0);
}
