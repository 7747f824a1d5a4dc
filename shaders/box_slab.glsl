
// The ray-box rule of both traversals: this text is compiled into the shaders and, as C++, into
// the CPU traversal, so it keeps to what GLSL and C++ (with glm) both read.

// The distances over which the ray lies within one slab of a box. On an axis the ray runs
// parallel to (its inverse direction is infinite) the slab holds every distance when the origin
// lies within it, its two planes included, and none otherwise; 0 x infinity never decides it.
vec2 SlabRange(float lo, float hi, float origin, float inverse)
{
    if (isinf(inverse))
        return (origin >= lo && origin <= hi) ? vec2(-3.0e38, 3.0e38) : vec2(3.0e38, -3.0e38);
    float a = (lo - origin) * inverse;
    float b = (hi - origin) * inverse;
    return vec2(min(a, b), max(a, b));
}

// Entry and exit distance of the ray through the box; the ray misses it when exit < entry.
vec2 BoxRange(vec3 lo, vec3 hi, vec3 origin, vec3 inverse)
{
    vec2 x = SlabRange(lo.x, hi.x, origin.x, inverse.x);
    vec2 y = SlabRange(lo.y, hi.y, origin.y, inverse.y);
    vec2 z = SlabRange(lo.z, hi.z, origin.z, inverse.z);
    return vec2(max(x.x, max(y.x, z.x)), min(x.y, min(y.y, z.y)));
}

// One distance for a range: the entry, the exit when the origin is inside, -1 when missed.
float BoxDistance(vec2 range)
{
    if (range.y >= range.x)
        return range.x > 0.0 ? range.x : range.y;
    return -1.0;
}

// Whether the traversal descends into a box with that range while its nearest hit (or the
// distance limit) is nearest: the box is ahead of the origin and is entered before that hit.
bool EntersBefore(vec2 range, float nearest)
{
    return BoxDistance(range) > 0.0 && range.x < nearest;
}
