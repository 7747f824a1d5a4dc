
in vec2 TexCoords;
out vec4 color;

uniform sampler2D pathTraceTexture;
// 1: copy texel for texel, the fragment at window position p taking texel p - texelOffset, so a
// tile lands in the accumulation unscaled and unfiltered, alpha (the sums of squares) included.
// 0: a filtered, scaled copy for display, opaque.
uniform int exactTexels;
uniform vec2 texelOffset;

void main()
{
    if (exactTexels != 0)
        color = texelFetch(pathTraceTexture, ivec2(gl_FragCoord.xy - texelOffset), 0);
    else
        color = vec4(texture(pathTraceTexture, TexCoords).rgb, 1.0);
}
