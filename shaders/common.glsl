
#define PI 3.14159265358979323
#define TWO_PI 6.28318530717958648
#define INFINITY 1000000.0
#define EPS 0.001
#define DEG2RAD(x) ((x) * (PI / 180.0))
#define MIN_DIELECTRICS_F0 0.04

in vec2 TexCoords;

vec3 SRGBToLinear(vec3 c)
{
    c = clamp(c, 0.0, 1.0);
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThan(c, vec3(0.04045)));
}

vec3 LinearToSRGB(vec3 c)
{
    c = clamp(c, 0.0, 1.0);
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThan(c, vec3(0.0031308)));
}

vec3 ACESFilm(vec3 x)
{
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}
