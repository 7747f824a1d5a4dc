
out vec3 color;

void main()
{
    seed = gl_FragCoord.xy;
    seedRandom = randomVector.xy;
    vec2 d = 2.0 * TexCoords - 1.0;
    color = PathTraceAlbedo(CameraRay(d));
}
