
// STACK_SIZE, MAX_DEPTH, MIN_SUN_RADII, RECORD_TEXELS and INSTANCE_FLAG come from the C++ side
// (kTraversalStackSize, kMaxRenderDepth, kMinSunRadii, kNodeRecordTexels, kInstanceRecordFlag),
// defined before this text.

struct Ray
{
    vec3 origin;
    vec3 direction;
};

struct Material
{
    vec3 albedo;
    vec3 emission;
    vec3 param; // metallic, roughness, spare
};

struct Camera
{
    vec3 up;
    vec3 right;
    vec3 forward;
    vec3 position;
    float fov;
    float focalDist;
    float aperture;
};

struct State
{
    vec3 normal;
    vec3 ffnormal;
    vec3 fhp;
    vec3 bary;
    int matID;
    Material mat;
};

uniform vec3 randomVector;
uniform vec2 screenResolution;
uniform vec3 skyColor0;
uniform vec3 skyColor1;
uniform float skyIntensity;
uniform float skyHorizonBlend;
uniform float sunIntensity;
uniform float sunRadii;
uniform float sunAltitude;
uniform float sunAzimuth;
uniform vec3 sunColor;
uniform int tileX;
uniform int tileY;
uniform vec2 tileSize;
uniform int maxDepth;
uniform int topBVHIndex;
uniform int triangleRowShift;
uniform int recordRowShift;
// With SCENE_BUFFERS the arrays are buffer textures over the same rows laid end to end: a buffer
// is made without the texture lock a driver may hold while it makes a texture.
#ifdef SCENE_BUFFERS
uniform isamplerBuffer BVH;
uniform samplerBuffer verticesTex;
uniform samplerBuffer normalsTex;
#else
uniform isampler2D BVH;
uniform sampler2D verticesTex;
uniform sampler2D normalsTex;
#endif
uniform sampler2D materialsTex;
uniform Camera camera;
// Not 0 once the render restarts: what the GL has yet to trace of a piece would only be thrown
// away. Read while the draw runs (the loop writes it behind the GL's back).
uniform samplerBuffer cancelFlag;

// A cancelled pixel traces no ray: its sample of 0 adds nothing to the sums, and the guides of a
// cut piece are drawn again after the restart.
bool Cancelled() { return texelFetch(cancelFlag, 0).r != 0.0; }

vec2 seed;
// The x and y of the random vector of the pixel's tile: randomVector's, or one of several tiles'
// where a draw covers several (set by main before the first rand).
vec2 seedRandom;

float rand()
{
    seed -= vec2(seedRandom.x * seedRandom.y);
    return fract(sin(dot(seed, vec2(12.9898, 78.233))) * 43758.5453);
}

// ---------------------------------------------------------------------------------------------
// Scene arrays

#ifdef SCENE_BUFFERS
// Texel i of a node record; the instance flag is dropped.
ivec4 RecordTexel(int handle, int i)
{
    return texelFetch(BVH, (handle & (INSTANCE_FLAG - 1)) * RECORD_TEXELS + i);
}

vec4 Vertex(int t, int k)
{
    return texelFetch(verticesTex, 3 * t + k);
}

vec3 Normal(int t, int k)
{
    return texelFetch(normalsTex, 3 * t + k).xyz;
}
#else
// Texel i of a node record, 2^recordRowShift records a row; the instance flag is dropped.
ivec4 RecordTexel(int handle, int i)
{
    int record = handle & (INSTANCE_FLAG - 1);
    return texelFetch(BVH, ivec2((record & ((1 << recordRowShift) - 1)) * RECORD_TEXELS + i, record >> recordRowShift),
                      0);
}

// Corner k of triangle t in the vertex or normal texture, 2^triangleRowShift triangles a row.
ivec2 TriangleTexel(int t, int k)
{
    return ivec2(3 * (t & ((1 << triangleRowShift) - 1)) + k, t >> triangleRowShift);
}

vec4 Vertex(int t, int k)
{
    return texelFetch(verticesTex, TriangleTexel(t, k), 0);
}

vec3 Normal(int t, int k)
{
    return texelFetch(normalsTex, TriangleTexel(t, k), 0).xyz;
}
#endif

void GetMaterial(inout State state)
{
    int m = state.matID * 3;
    state.mat.albedo = texelFetch(materialsTex, ivec2(m, 0), 0).xyz;
    state.mat.emission = texelFetch(materialsTex, ivec2(m + 1, 0), 0).xyz;
    state.mat.param = texelFetch(materialsTex, ivec2(m + 2, 0), 0).xyz;
}

// ---------------------------------------------------------------------------------------------
// Intersections

float AABBIntersect(vec3 minCorner, vec3 maxCorner, Ray r, vec3 invDir)
{
    return BoxDistance(BoxRange(minCorner, maxCorner, r.origin, invDir));
}

// Moeller-Trumbore without back-face culling on triangle t; true with d and the weights
// (w, u, v) when hit closer than limit. more tells whether the next triangle is in the same leaf.
bool TriangleIntersect(Ray r, int t, float limit, out float d, out vec3 bary, out bool more)
{
    vec4 first = Vertex(t, 0);
    vec3 a = first.xyz;
    vec3 b = Vertex(t, 1).xyz;
    vec3 c = Vertex(t, 2).xyz;
    more = first.w != 0.0;
    vec3 e0 = b - a;
    vec3 e1 = c - a;
    vec3 pv = cross(r.direction, e1);
    float det = dot(e0, pv);
    vec3 tv = r.origin - a;
    vec3 qv = cross(tv, e0);
    float u = dot(tv, pv) / det;
    float v = dot(r.direction, qv) / det;
    d = dot(e1, qv) / det;
    float w = 1.0 - u - v;
    bary = vec3(w, u, v);
    return u >= 0.0 && v >= 0.0 && d >= 0.0 && w >= 0.0 && d < limit;
}

// The children of the interior node with that handle to visit: the nearer one to descend into
// now (-1 for neither) and, in later, the farther one to visit afterwards (-1 for none). A box
// entered only at or beyond the nearest hit so far cannot hold a nearer one and is skipped.
int ChildrenToVisit(int handle, Ray r, vec3 invDir, float nearest, out int later)
{
#ifdef FULL_TRAVERSAL
    nearest = 3.0e38;
#endif
    later = -1;
    ivec4 leftMin = RecordTexel(handle, 0);
    ivec4 leftMax = RecordTexel(handle, 1);
    ivec4 rightMin = RecordTexel(handle, 2);
    ivec4 rightMax = RecordTexel(handle, 3);
    int left = leftMin.w;
    int right = leftMax.w;
    vec2 leftRange = BoxRange(intBitsToFloat(leftMin.xyz), intBitsToFloat(leftMax.xyz), r.origin, invDir);
    vec2 rightRange = BoxRange(intBitsToFloat(rightMin.xyz), intBitsToFloat(rightMax.xyz), r.origin, invDir);
    bool enterLeft = EntersBefore(leftRange, nearest);
    bool enterRight = EntersBefore(rightRange, nearest);
    if (enterLeft && enterRight)
    {
        if (BoxDistance(leftRange) > BoxDistance(rightRange))
        {
            later = left;
            return right;
        }
        later = right;
        return left;
    }
    if (enterLeft)
        return left;
    if (enterRight)
        return right;
    return -1;
}

// The two-level traversal with one stack for both levels, -1 marking the bottom and the start of
// a mesh tree. A handle below -1 is a mesh leaf, one with the instance flag a top-level leaf,
// any other an interior node. A tree too deep for the stack is reported as no hit rather than
// written past it (the builder keeps trees shallower than that).
bool Traverse(Ray r, float limit, bool anyHit, out float t, out int hitTriangle, out int material, out vec3 bary)
{
    int stack[STACK_SIZE];
    int ptr = 0;
    stack[ptr++] = -1;

    int idx = topBVHIndex;
    t = limit;
    hitTriangle = -1;
    material = 0;
    bary = vec3(0.0);
    bool found = false;
    bool inMesh = false;
    int currentMaterial = 0;
    vec3 invDir = 1.0 / r.direction;

    while (idx != -1)
    {
        if (idx < -1)
        {
            bool more = true;
            for (int tri = -2 - idx; more; tri++)
            {
                float d;
                vec3 weights;
                if (TriangleIntersect(r, tri, t, d, weights, more))
                {
                    if (anyHit)
                        return true;
                    found = true;
                    t = d;
                    hitTriangle = tri;
                    material = currentMaterial;
                    bary = weights;
                }
            }
        }
        else if ((idx & INSTANCE_FLAG) != 0)
        {
            if (ptr == STACK_SIZE)
                return false;
            ivec4 leaf = RecordTexel(idx, 0);
            idx = leaf.x;
            stack[ptr++] = -1;
            inMesh = true;
            currentMaterial = leaf.y;
            continue;
        }
        else
        {
            int later;
            int next = ChildrenToVisit(idx, r, invDir, t, later);
            if (next != -1)
            {
                if (later != -1)
                {
                    if (ptr == STACK_SIZE)
                        return false;
                    stack[ptr++] = later;
                }
                idx = next;
                continue;
            }
        }
        idx = ptr > 0 ? stack[--ptr] : -1;
        if (inMesh && idx == -1)
        {
            inMesh = false;
            idx = ptr > 0 ? stack[--ptr] : -1;
        }
    }
    return found;
}

bool ClosestHit(Ray r, inout State state, out float t)
{
    int hitTriangle;
    int material;
    vec3 bary;
    if (!Traverse(r, INFINITY, false, t, hitTriangle, material, bary))
        return false;
    state.matID = material;
    state.bary = bary;

    state.fhp = r.origin + r.direction * t;
    vec3 nA = Normal(hitTriangle, 0);
    vec3 nB = Normal(hitTriangle, 1);
    vec3 nC = Normal(hitTriangle, 2);
    vec3 normal = nA * state.bary.x + nB * state.bary.y + nC * state.bary.z;
    // Triangles without normals shade with their face normal rather than a NaN.
    if (dot(normal, normal) == 0.0)
    {
        vec3 a = Vertex(hitTriangle, 0).xyz;
        normal = cross(Vertex(hitTriangle, 1).xyz - a, Vertex(hitTriangle, 2).xyz - a);
    }
    state.normal = normalize(normal);
    state.ffnormal = dot(state.normal, r.direction) <= 0.0 ? state.normal : -state.normal;
    return true;
}

bool AnyHit(Ray r, float maxDistance)
{
    float t;
    int hitTriangle;
    int material;
    vec3 bary;
    return Traverse(r, maxDistance, true, t, hitTriangle, material, bary);
}

// ---------------------------------------------------------------------------------------------
// Sky and sun

vec3 AzimuthAltitudeToDirection(float azimuth, float altitude)
{
    return vec3(cos(-altitude) * sin(azimuth), sin(-altitude), cos(-altitude) * cos(azimuth));
}

vec3 SunlightDirection()
{
    return AzimuthAltitudeToDirection(DEG2RAD(sunAzimuth), DEG2RAD(sunAltitude));
}

float SunAngle()
{
    return DEG2RAD(max(sunRadii, MIN_SUN_RADII));
}

// 1 - cos(sun angle), written so that small suns keep their precision.
float SunOneMinusCos()
{
    float s = sin(0.5 * SunAngle());
    return 2.0 * s * s;
}

vec3 GetSunLight(vec3 direction)
{
    float sunAngle = SunAngle();
    float ratio = 1.0 / SunOneMinusCos();
    float c = clamp(dot(direction, -SunlightDirection()), -1.0, 1.0);
    float disk = acos(c) * 2.0 <= sunAngle ? 1.0 : 0.0;
    return sunIntensity * ratio * SRGBToLinear(sunColor) * disk;
}

vec3 GetEnvironmentLight(vec3 direction)
{
    // A blend of 0 switches from the horizon colour to the zenith colour right above the horizon.
    float g = skyHorizonBlend > 0.0 ? smoothstep(0.0, skyHorizonBlend, direction.y) : (direction.y > 0.0 ? 1.0 : 0.0);
    g = pow(g, 0.25);
    return skyIntensity * mix(SRGBToLinear(skyColor0), SRGBToLinear(skyColor1), g);
}

// ---------------------------------------------------------------------------------------------
// Sampling

vec3 BasisFromVector(vec3 v, vec3 local)
{
    vec3 Z = normalize(v);
    vec3 X = abs(Z.x) > 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 Y = normalize(cross(Z, X));
    X = cross(Y, Z);
    return X * local.x + Y * local.y + Z * local.z;
}

vec3 CosineSampleHemisphere(float u1, float u2)
{
    float r = sqrt(u1);
    float phi = 2.0 * PI * u2;
    vec3 dir;
    dir.x = r * cos(phi);
    dir.y = r * sin(phi);
    dir.z = sqrt(max(0.0, 1.0 - dir.x * dir.x - dir.y * dir.y));
    return dir;
}

float PDFHemisphere()
{
    return 1.0 / (2.0 * PI);
}

// The cone is given by 1 - cos of its half angle.
vec3 SampleConeUniform(vec2 r, float oneMinusCmax)
{
    float cosTheta = 1.0 - r.x * oneMinusCmax;
    float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
    float phi = r.y * 2.0 * PI;
    return vec3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
}

float PDFConeUniform(float oneMinusCmax)
{
    return 1.0 / (2.0 * PI * oneMinusCmax);
}

float MISWeight(float a, float b)
{
    return (a * a) / (b * b + a * a);
}

vec4 GetRotationToZAxis(vec3 n)
{
    if (n.z < -0.99999)
        return vec4(1.0, 0.0, 0.0, 0.0);
    return normalize(vec4(n.y, -n.x, 0.0, 1.0 + n.z));
}

vec4 InvertRotation(vec4 q)
{
    return vec4(-q.x, -q.y, -q.z, q.w);
}

vec3 RotatePoint(vec4 q, vec3 v)
{
    vec3 axis = q.xyz;
    return 2.0 * dot(axis, v) * axis + (q.w * q.w - dot(axis, axis)) * v + 2.0 * q.w * cross(axis, v);
}

vec3 SampleGGXVNDF(vec3 V, vec2 alpha2D, vec2 u)
{
    vec3 Vh = normalize(vec3(alpha2D.x * V.x, alpha2D.y * V.y, V.z));
    float lensq = Vh.x * Vh.x + Vh.y * Vh.y;
    vec3 T1 = lensq > 0.0 ? vec3(-Vh.y, Vh.x, 0.0) * inversesqrt(lensq) : vec3(1.0, 0.0, 0.0);
    vec3 T2 = cross(Vh, T1);
    float r = sqrt(u.x);
    float phi = TWO_PI * u.y;
    float t1 = r * cos(phi);
    float t2 = r * sin(phi);
    float s = 0.5 * (1.0 + Vh.z);
    t2 = mix(sqrt(max(0.0, 1.0 - t1 * t1)), t2, s);
    vec3 Nh = t1 * T1 + t2 * T2 + sqrt(max(0.0, 1.0 - t1 * t1 - t2 * t2)) * Vh;
    return normalize(vec3(alpha2D.x * Nh.x, alpha2D.y * Nh.y, max(0.0, Nh.z)));
}

// ---------------------------------------------------------------------------------------------
// Material model

float Luminance(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 BaseColorToSpecularF0(vec3 albedo, float metalness)
{
    return mix(vec3(MIN_DIELECTRICS_F0), albedo, metalness);
}

float ShadowedF90(vec3 F0)
{
    return min(1.0, (1.0 / MIN_DIELECTRICS_F0) * Luminance(F0));
}

vec3 FresnelSchlick(vec3 F0, float f90, float LdotH)
{
    return F0 + (f90 - F0) * pow(1.0 - LdotH, 5.0);
}

float GGXD(float a2, float NdotH)
{
    float b = (a2 - 1.0) * NdotH * NdotH + 1.0;
    return a2 / (PI * b * b);
}

float SmithG2HeightCorrelatedGGXLagarde(float a2, float NdotL, float NdotV)
{
    float a = NdotV * sqrt(a2 + NdotL * (NdotL - a2 * NdotL));
    float b = NdotL * sqrt(a2 + NdotV * (NdotV - a2 * NdotV));
    return 0.5 / (a + b);
}

float SmithG1GGX(float a2, float NdotS2)
{
    return 2.0 / (sqrt(((a2 * (1.0 - NdotS2)) + NdotS2) / NdotS2) + 1.0);
}

float SampleGGXVNDFReflectionPDF(float a2, float NdotH, float NdotV)
{
    return GGXD(max(0.00001, a2), max(0.00001, NdotH)) * SmithG1GGX(a2, NdotV * NdotV) / (4.0 * NdotV);
}

struct Shading
{
    float NdotL;
    float NdotV;
    float NdotH;
    float LdotH;
    float alpha;
    float a2;
    float metalness;
};

Shading ShadingTerms(Ray r, State state, vec3 L)
{
    vec3 N = state.ffnormal;
    vec3 V = -r.direction;
    vec3 H = normalize(L + V);
    Shading s;
    s.NdotL = max(0.00001, dot(N, L));
    s.NdotV = max(0.00001, dot(N, V));
    s.NdotH = clamp(dot(N, H), 0.0, 1.0);
    s.LdotH = clamp(dot(L, H), 0.0, 1.0);
    float roughness = max(0.01, state.mat.param.y);
    s.metalness = max(0.01, state.mat.param.x);
    s.alpha = roughness * roughness;
    s.a2 = s.alpha * s.alpha;
    return s;
}

vec3 BRDFEval(Ray r, State state, vec3 L)
{
    Shading s = ShadingTerms(r, state, L);
    vec3 F0 = BaseColorToSpecularF0(state.mat.albedo, s.metalness);
    vec3 F = FresnelSchlick(F0, ShadowedF90(F0), s.LdotH);
    float D = GGXD(max(0.00001, s.a2), s.NdotH);
    float G2 = SmithG2HeightCorrelatedGGXLagarde(s.a2, s.NdotL, s.NdotV);
    return state.mat.albedo / PI + F * G2 * D;
}

float PDF(Ray r, State state, vec3 L)
{
    Shading s = ShadingTerms(r, state, L);
    float specular = SampleGGXVNDFReflectionPDF(s.a2, s.NdotH, s.NdotV);
    return 0.5 * (abs(s.NdotL) / PI + specular);
}

vec3 BRDFSample(Ray r, State state)
{
    float r1 = rand();
    float r2 = rand();
    vec3 N = state.ffnormal;
    if (rand() < 0.5)
        return BasisFromVector(N, CosineSampleHemisphere(r1, r2));

    vec3 V = -r.direction;
    float roughness = max(0.01, state.mat.param.y);
    float alpha = roughness * roughness;
    vec4 toZ = GetRotationToZAxis(N);
    vec3 localV = RotatePoint(toZ, V);
    vec3 H = alpha == 0.0 ? vec3(0.0, 0.0, 1.0) : SampleGGXVNDF(localV, vec2(alpha), vec2(r1, r2));
    vec3 localL = reflect(-localV, H);
    return normalize(RotatePoint(InvertRotation(toZ), localL));
}

// ---------------------------------------------------------------------------------------------
// Paths

// Tent filter over [0, 2): an offset in [-1, 1] pixels, denser near 0.
float Tent(float r)
{
    return r < 1.0 ? sqrt(r) - 1.0 : 1.0 - sqrt(2.0 - r);
}

Ray CameraRay(vec2 d)
{
    float scale = tan(camera.fov * 0.5);
    d.y = d.y * (screenResolution.y / screenResolution.x) * scale;
    d.x = d.x * scale;
    vec3 rayDir = normalize(d.x * camera.right + d.y * camera.up + camera.forward);

    vec3 focalPoint = camera.focalDist * rayDir;
    float a = rand() * TWO_PI;
    float s = rand() * camera.aperture;
    vec3 lensOffset = (cos(a) * camera.right + sin(a) * camera.up) * sqrt(max(s, 0.0));
    return Ray(camera.position + lensOffset, normalize(focalPoint - lensOffset));
}

vec3 PathTrace(Ray r)
{
    vec3 radiance = vec3(0.0);
    vec3 attenuation = vec3(1.0);
    float bsdfPDF = 1.0;
    State state;
    float t;
    // Cancelled, no ray: the sample adds nothing to the sums.
    int depthLimit = Cancelled() ? -1 : clamp(maxDepth, 0, MAX_DEPTH);

    for (int depth = 0; depth <= depthLimit; depth++)
    {
        if (!ClosestHit(r, state, t))
        {
            if (depth == 0)
            {
                radiance += GetEnvironmentLight(r.direction) + GetSunLight(r.direction);
            }
            else
            {
                vec3 Ld = vec3(0.0);
                vec3 L = GetSunLight(r.direction);
                if (dot(L, L) > 0.0)
                {
                    float lightPDF = PDFConeUniform(SunOneMinusCos());
                    Ld += MISWeight(bsdfPDF, lightPDF) * L / lightPDF;
                }
                L = GetEnvironmentLight(r.direction);
                float lightPDF = PDFHemisphere();
                Ld += MISWeight(bsdfPDF, lightPDF) * L / lightPDF;
                radiance += Ld * attenuation;
            }
            break;
        }

        GetMaterial(state);

        vec3 Ld = vec3(0.0);
        Ray shadowRay = Ray(state.fhp + state.ffnormal * EPS, vec3(0.0));
        if (sunIntensity > 0.0)
        {
            float oneMinusCmax = SunOneMinusCos();
            vec2 u;
            u.x = rand();
            u.y = rand();
            vec3 s = BasisFromVector(-SunlightDirection(), SampleConeUniform(u, oneMinusCmax));
            shadowRay.direction = s;
            if (!AnyHit(shadowRay, INFINITY - EPS))
            {
                float cosTheta = clamp(dot(s, state.ffnormal), 0.0, 1.0);
                float lightPDF = PDFConeUniform(oneMinusCmax);
                float pdf = PDF(r, state, s);
                vec3 F = BRDFEval(r, state, s);
                vec3 L = GetSunLight(s);
                Ld += F * L * cosTheta * MISWeight(lightPDF, pdf) / lightPDF;
            }
        }
        if (skyIntensity > 0.0)
        {
            float u1 = rand();
            float u2 = rand();
            vec3 s = BasisFromVector(state.ffnormal, CosineSampleHemisphere(u1, u2));
            shadowRay.direction = s;
            if (!AnyHit(shadowRay, INFINITY - EPS))
            {
                float cosTheta = clamp(dot(s, state.ffnormal), 0.0, 1.0);
                float lightPDF = PDFHemisphere();
                float pdf = PDF(r, state, s);
                vec3 F = BRDFEval(r, state, s);
                vec3 L = GetEnvironmentLight(s);
                Ld += F * L * cosTheta * MISWeight(lightPDF, pdf) / lightPDF;
            }
        }

        radiance += state.mat.emission * attenuation;
        radiance += Ld * attenuation;

        vec3 wi = BRDFSample(r, state);
        vec3 F = BRDFEval(r, state, wi);
        bsdfPDF = PDF(r, state, wi);
        float cosTheta = clamp(dot(wi, state.ffnormal), 0.0, 1.0);
        attenuation *= F * cosTheta / bsdfPDF;
        r.origin = state.fhp + wi * EPS;
        r.direction = wi;
    }
    return radiance;
}

vec3 PathTraceAlbedo(Ray r)
{
    State state;
    float t;
    if (!ClosestHit(r, state, t))
        return vec3(0.0);
    GetMaterial(state);
    return state.mat.albedo * clamp(dot(state.normal, vec3(-0.6, 0.6, -0.6)), 0.0, 1.0);
}
