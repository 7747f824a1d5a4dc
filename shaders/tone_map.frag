
out vec4 color;

uniform sampler2D pathTraceTexture;
uniform float invSampleCounter;

void main()
{
    vec3 c = texture(pathTraceTexture, TexCoords).rgb * invSampleCounter;
    color = vec4(LinearToSRGB(ACESFilm(c)), 1.0);
}
