#include "render/scene.h"
#include "support/gl_test/renderer_fixture.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The path tracer's estimator seen through images: cases whose expected value follows from the
// shading model (a plane under a uniform sky, an emitter, a mirror, the sun's shadow, the lens,
// the preview), and region means of a fixed scene recorded once.

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr int kSize = 32;

// A square of side 2 x half in the plane y = height, facing up, of one material.
void AddFloor(Scene& scene, const Material& material, float half, float height = 0.0f)
{
    SceneMesh* mesh = scene.GetMeshForMaterial(material);
    const glm::vec3 a(-half, height, -half), b(-half, height, half), c(half, height, half), d(half, height, -half);
    for (const glm::vec3& p : {a, b, c, a, c, d})
    {
        mesh->vertices.push_back(p);
        mesh->normals.emplace_back(0.0f, 1.0f, 0.0f);
    }
}

// A camera looking straight down from height over the origin, image up towards -z.
Camera LookingDown(float height, float fovDegrees)
{
    Camera camera(glm::vec3(0.0f, height, 0.01f), glm::vec3(0.0f), fovDegrees, 0.0f, 1.0f);
    camera.position = glm::vec3(0.0f, height, 0.0f);
    camera.forward = glm::vec3(0.0f, -1.0f, 0.0f);
    camera.right = glm::vec3(1.0f, 0.0f, 0.0f);
    camera.up = glm::vec3(0.0f, 0.0f, -1.0f);
    return camera;
}

float Luminance(const glm::vec3& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// The material model of the shaders (BRDFEval and PDF) for a view along the normal and a light
// direction at cos theta u from it.
struct Lobe
{
    glm::vec3 f;
    float pdf;
};

Lobe AlongNormal(const Material& m, float u)
{
    const float NdotL = std::max(0.00001f, u), NdotV = 1.0f;
    const float NdotH = std::clamp(std::sqrt(0.5f * (1.0f + u)), 0.0f, 1.0f), LdotH = NdotH;
    const float roughness = std::max(0.01f, m.param.y), metalness = std::max(0.01f, m.param.x);
    const float alpha = roughness * roughness, a2 = alpha * alpha;
    const glm::vec3 F0 = glm::mix(glm::vec3(0.04f), m.albedo, metalness);
    const float f90 = std::min(1.0f, 25.0f * Luminance(F0));
    const glm::vec3 F = F0 + (f90 - F0) * std::pow(1.0f - LdotH, 5.0f);
    auto ggx = [](float a, float nh) {
        const float b = (a - 1.0f) * nh * nh + 1.0f;
        return a / (kPi * b * b);
    };
    const float D = ggx(std::max(0.00001f, a2), NdotH);
    const float G2 = 0.5f / (NdotV * std::sqrt(a2 + NdotL * (NdotL - a2 * NdotL)) +
                             NdotL * std::sqrt(a2 + NdotV * (NdotV - a2 * NdotV)));
    const float G1 = 2.0f / (std::sqrt((a2 * (1.0f - NdotV * NdotV) + NdotV * NdotV) / (NdotV * NdotV)) + 1.0f);
    const float specularPdf = ggx(std::max(0.00001f, a2), std::max(0.00001f, NdotH)) * G1 / (4.0f * NdotV);
    return {m.albedo / kPi + F * G2 * D, 0.5f * (NdotL / kPi + specularPdf)};
}

float Mis(float a, float b) { return a * a / (b * b + a * a); }

// Expected radiance seen along the normal of a plane lit by a sky whose radiance depends on the
// elevation's sine u only, integrated over the hemisphere: the sky samples of the first hit, and
// with depth 1 also the escaping continuation (whose density the PDF gives).
// diffuseOnly leaves out the specular lobe, for a mirror whose lobe is narrower than the
// integration steps (and than the floor of 0.00001 the lobe's density takes for a2).
glm::vec3 ExpectedUnderSky(const Material& material, int depth, glm::vec3 (*sky)(float), bool diffuseOnly = false)
{
    const float lightPdf = 1.0f / (2.0f * kPi);
    const int steps = 20000;
    glm::vec3 sum(0.0f);
    for (int i = 0; i < steps; ++i)
    {
        const float u = (static_cast<float>(i) + 0.5f) / steps;
        const Lobe lobe = diffuseOnly ? Lobe{material.albedo / kPi, 0.5f * u / kPi} : AlongNormal(material, u);
        const glm::vec3 L = sky(u);
        // Sky samples: cosine-distributed directions weighted by the uniform density.
        glm::vec3 value = (u / kPi) * lobe.f * L * u * Mis(lightPdf, lobe.pdf) / lightPdf;
        if (depth >= 1)
            value += lobe.f * u * Mis(lobe.pdf, lightPdf) * L / lightPdf;
        sum += value * (2.0f * kPi / steps);
    }
    return sum;
}

glm::vec3 RegionMean(const std::vector<float>& sums, int width, int x0, int y0, int x1, int y1, int samples)
{
    glm::vec3 sum(0.0f);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += sums[static_cast<size_t>(4 * (y * width + x) + c)];
    return sum / static_cast<float>((x1 - x0) * (y1 - y0) * samples);
}

void ExpectRelative(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const char* what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance * std::max(expected[c], 1e-3f)) << what << ", channel " << c;
}

glm::vec3 UniformSky(float)
{
    return glm::vec3(0.7f * SrgbToLinear(0.8f), 0.7f * SrgbToLinear(0.6f), 0.7f * SrgbToLinear(0.4f));
}

// Dark at the horizon, bright from 30 degrees up (a horizon blend of 0.5).
glm::vec3 GradientSky(float u)
{
    float g = std::clamp(u / 0.5f, 0.0f, 1.0f);
    g = std::pow(g * g * (3.0f - 2.0f * g), 0.25f);
    return 1.2f * glm::mix(glm::vec3(SrgbToLinear(0.05f)), glm::vec3(SrgbToLinear(0.9f)), g);
}
} // namespace

class ShadingTest : public TiledRendererTest
{
protected:
    // samples passes of kSize x kSize pixels in one tile; the sums of the accumulation.
    std::vector<float> Render(Scene& scene, int samples, int depth, unsigned seed = 3)
    {
        const RenderSettings settings = Settings(kSize, kSize, 1, 1, samples + 1, depth);
        if (!renderer)
            Start(scene, settings);
        else
            NewRenderer(scene, settings);
        std::srand(seed);
        RenderTiles(settings, samples);
        return Accumulation();
    }

    void SkyOnly(float horizonBlend, const glm::vec3& horizon, const glm::vec3& zenith, float intensity)
    {
        sky.skyColor0 = horizon;
        sky.skyColor1 = zenith;
        sky.skyHorizonBlend = horizonBlend;
        sky.skyIntensity = intensity;
        sky.sunIntensity = 0.0f;
    }
};

TEST_F(ShadingTest, LambertianPlaneUnderAUniformSky)
{
    Scene scene;
    const Material grey = MakeMaterial({0.6f, 0.5f, 0.4f});
    AddFloor(scene, grey, 100.0f);
    ASSERT_TRUE(scene.Build());
    camera = LookingDown(2.0f, 10.0f);
    SkyOnly(0.4f, {0.8f, 0.6f, 0.4f}, {0.8f, 0.6f, 0.4f}, 0.7f);
    for (int depth : {0, 1})
    {
        SCOPED_TRACE(depth);
        const std::vector<float> sums = Render(scene, 64, depth);
        const glm::vec3 mean = RegionMean(sums, kSize, 8, 8, 24, 24, 64);
        ExpectRelative(mean, ExpectedUnderSky(grey, depth, UniformSky), 0.03f, "plane under a uniform sky");
    }
}

TEST_F(ShadingTest, MirrorLikeMetalShowsTheSkyAboveIt)
{
    Scene scene;
    const Material metal = MakeMaterial({0.9f, 0.9f, 0.9f}, 1.0f, 0.0f);
    AddFloor(scene, metal, 100.0f);
    ASSERT_TRUE(scene.Build());
    camera = LookingDown(2.0f, 10.0f);
    SkyOnly(0.5f, {0.05f, 0.05f, 0.05f}, {0.9f, 0.9f, 0.9f}, 1.2f);
    const std::vector<float> sums = Render(scene, 64, 1);
    const glm::vec3 mean = RegionMean(sums, kSize, 8, 8, 24, 24, 64);
    // The diffuse part as for any plane, and the mirror's sharp lobe: half the continuations,
    // each carrying 2 F (F = F0 = albedo along the normal) of the zenith's radiance over the sky
    // density 1 / (2 pi).
    const glm::vec3 expected =
        ExpectedUnderSky(metal, 1, GradientSky, true) + 2.0f * kPi * metal.albedo * GradientSky(1.0f);
    ExpectRelative(mean, expected, 0.03f, "mirror under a sky");
}

TEST_F(ShadingTest, EmissivePatchSeenDirectly)
{
    Scene scene;
    AddFloor(scene, MakeMaterial({0.0f, 0.0f, 0.0f}, 0.0f, 1.0f, {2.0f, 1.0f, 0.5f}), 100.0f);
    ASSERT_TRUE(scene.Build());
    camera = LookingDown(2.0f, 30.0f);
    SkyOnly(0.4f, {0, 0, 0}, {0, 0, 0}, 0.0f);
    const std::vector<float> sums = Render(scene, 4, 2);
    ExpectRelative(RegionMean(sums, kSize, 0, 0, kSize, kSize, 4), {2.0f, 1.0f, 0.5f}, 1e-4f, "emitter");
}

TEST_F(ShadingTest, ShadowedAndLitGroundUnderTheSun)
{
    // The sun at 45 degrees towards -z; a wall across x from -3 to 3 at z in [-1.6, -1.4], 2.5
    // high, shades the ground from z = -1.4 to about 1.1; x beyond 4 stays in the sun.
    Scene scene;
    const Material grey = MakeMaterial({0.6f, 0.6f, 0.6f});
    AddFloor(scene, grey, 100.0f);
    AddBox(scene, MakeMaterial({0.3f, 0.3f, 0.3f}), {-3.0f, 0.0f, -1.6f}, {3.0f, 2.5f, -1.4f});
    ASSERT_TRUE(scene.Build());
    camera = LookingDown(10.0f, 60.0f);
    camera.position.z = 3.5f;
    SkyOnly(0.4f, {0, 0, 0}, {0, 0, 0}, 0.0f);
    sky.sunIntensity = 2.0f;
    sky.sunColor = glm::vec3(1.0f, 0.9f, 0.8f);
    sky.sunAltitude = 45.0f;
    sky.sunAzimuth = 0.0f;
    sky.sunRadii = 10.0f;
    const std::vector<float> sums = Render(scene, 32, 0);
    // Above (0, 3.5), clear of the penumbra (which ends at z = 2.2), 32 pixels over 2 x 10 x
    // tan 30 = 11.5 units, rows from the bottom towards -z: lit at the centre, seen along the
    // normal, shadowed around (0, 0).
    const glm::vec3 shadowed = RegionMean(sums, kSize, 14, 24, 18, 27, 32);
    const glm::vec3 lit = RegionMean(sums, kSize, 14, 14, 18, 18, 32);
    const float u = std::cos(45.0f * kPi / 180.0f);
    const float half = 5.0f * kPi / 180.0f, full = 10.0f * kPi / 180.0f;
    const float lightPdf = 1.0f / (2.0f * kPi * (1.0f - std::cos(full)));
    const Lobe lobe = AlongNormal(grey, u);
    const glm::vec3 sun(2.0f * SrgbToLinear(1.0f), 2.0f * SrgbToLinear(0.9f), 2.0f * SrgbToLinear(0.8f));
    // Cone samples inside the visible disk, each weighted by the cone's density.
    const glm::vec3 expected =
        lobe.f * sun * u * Mis(lightPdf, lobe.pdf) * 2.0f * kPi * ((1.0f - std::cos(half)) / (1.0f - std::cos(full)));
    ExpectRelative(lit, expected, 0.05f, "lit ground");
    EXPECT_LT(Luminance(shadowed), 1e-4f * Luminance(lit)) << "the wall's shadow";
}

TEST_F(ShadingTest, LensBlursOnlyWhatIsOutOfFocus)
{
    // Two emitters on black, seen straight down: an edge at x = 0 on the far one (in focus) and
    // an edge at x = 0.5 on a near one; the lens changes only the band along the near edge.
    Scene scene;
    SceneMesh* far = scene.GetMeshForMaterial(MakeMaterial({0, 0, 0}, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}));
    SceneMesh* near = scene.GetMeshForMaterial(MakeMaterial({0, 0, 0}, 0.0f, 1.0f, {0.5f, 0.5f, 0.5f}));
    auto quad = [](SceneMesh* mesh, float x0, float x1, float z0, float z1, float y) {
        const glm::vec3 a(x0, y, z0), b(x0, y, z1), c(x1, y, z1), d(x1, y, z0);
        for (const glm::vec3& p : {a, b, c, a, c, d})
        {
            mesh->vertices.push_back(p);
            mesh->normals.emplace_back(0.0f, 1.0f, 0.0f);
        }
    };
    quad(far, -10.0f, 0.0f, -10.0f, 0.0f, 0.0f); // far emitter: x < 0, z < 0 (upper left)
    quad(near, 0.25f, 10.0f, 0.0f, 10.0f, 3.5f); // near emitter: x > 0.25, z > 0 (lower right)
    ASSERT_TRUE(scene.Build());
    SkyOnly(0.4f, {0, 0, 0}, {0, 0, 0}, 0.0f);
    camera = LookingDown(5.0f, 40.0f);
    camera.focalDist = 5.0f;
    std::vector<float> images[2];
    for (int lens = 0; lens < 2; ++lens)
    {
        camera.aperture = lens ? 0.02f : 0.0f;
        images[lens] = Render(scene, 64, 0);
    }
    // Rows count from the bottom: the far edge at column 16 in the upper half, the near emitter's
    // edge at column 16 + 0.25 / (1.5 tan 20) x 16 = 23 in the lower half.
    const glm::vec3 farBand[2] = {RegionMean(images[0], kSize, 13, 20, 16, 30, 64),
                                  RegionMean(images[1], kSize, 13, 20, 16, 30, 64)};
    const glm::vec3 nearBand[2] = {RegionMean(images[0], kSize, 23, 2, 26, 12, 64),
                                   RegionMean(images[1], kSize, 23, 2, 26, 12, 64)};
    EXPECT_NEAR(Luminance(farBand[1]), Luminance(farBand[0]), 0.02f * Luminance(farBand[0])) << "in focus";
    EXPECT_LT(Luminance(nearBand[1]), 0.9f * Luminance(nearBand[0])) << "out of focus: the edge blurs outwards";
    // Away from both edges the lens changes nothing.
    EXPECT_NEAR(Luminance(RegionMean(images[1], kSize, 2, 20, 8, 30, 64)), 1.0f, 1e-4f);
}

TEST_F(ShadingTest, PreviewClampsSurfacesFacingAwayFromItsLight)
{
    // A wall facing +x, seen from +x: its normal points away from the preview's light, so it
    // shows black, not a negative colour; the floor facing up shows 0.6 of its albedo.
    Scene scene;
    SceneMesh* wall = scene.GetMeshForMaterial(MakeMaterial({0.8f, 0.8f, 0.8f}));
    const glm::vec3 a(0, -1, -5), b(0, 5, -5), c(0, 5, 5), d(0, -1, 5);
    for (const glm::vec3& p : {a, b, c, a, c, d})
    {
        wall->vertices.push_back(p);
        wall->normals.emplace_back(1.0f, 0.0f, 0.0f);
    }
    AddFloor(scene, MakeMaterial({0.5f, 0.5f, 0.5f}), 100.0f, -1.0f);
    ASSERT_TRUE(scene.Build());
    camera = LookingDown(1.0f, 60.0f);
    camera.position = glm::vec3(3.0f, 1.0f, 0.0f);
    camera.forward = glm::normalize(glm::vec3(-1.0f, -0.3f, 0.0f));
    camera.right = glm::vec3(0.0f, 0.0f, -1.0f);
    camera.up = glm::normalize(glm::cross(camera.right, camera.forward));
    const RenderSettings settings = Settings(64, 64, 1, 1, 1, 0);
    Start(scene, settings);
    const ViewportRect rect{0, 0, 64, 64, 64, 64};
    renderer->RenderPreview(pipeline, renderState, rect, settings);
    const std::vector<float> preview = ReadTextureFloats(renderState, pipeline.previewTarget.GetTexture());
    ExpectNoGlErrors();
    // 16 x 16: the wall fills the middle rows, the floor the bottom ones.
    float lowest = 1.0f;
    for (size_t i = 0; i < preview.size(); ++i)
        if (i % 4 != 3)
            lowest = std::min(lowest, preview[i]);
    EXPECT_GE(lowest, 0.0f);
    EXPECT_NEAR(RegionMean(preview, 16, 6, 8, 10, 12, 1).x, 0.0f, 1e-6f) << "the wall";
    EXPECT_NEAR(RegionMean(preview, 16, 6, 0, 10, 1, 1).x, 0.5f * 0.6f, 1e-4f) << "the floor";
}

TEST_F(ShadingTest, RegionMeansOfAFixedSceneAtDepthsZeroAndTwo)
{
    // The box scene under the default sky and sun, 16 samples of a fixed seed, means over a grid
    // of 4 x 3 regions; recorded once from this renderer.
    auto scene = BoxScene();
    camera = Camera(glm::vec3(0.0f, 0.8f, 1.4f), glm::vec3(0.0f, 0.1f, 0.0f), 60.0f, 0.0f, 0.1f);
    const float recorded[2][12] = {
        {0.33862f, 0.17511f, 0.14627f, 0.24914f, 0.31980f, 0.15740f, 0.21485f, 0.40596f, 0.50939f, 0.47748f, 0.50962f,
         0.48899f},
        {1.37022f, 1.00954f, 0.89978f, 1.27885f, 1.15681f, 0.79164f, 1.28099f, 1.58389f, 1.47874f, 1.38986f, 1.57110f,
         1.60452f},
    };
    const int depths[2] = {0, 2};
    for (int d = 0; d < 2; ++d)
    {
        const std::vector<float> sums = Render(*scene, 16, depths[d], 5);
        for (int r = 0; r < 12; ++r)
        {
            const int x0 = (r % 4) * 8, y0 = (r / 4) * 10 + 1;
            const float mean = Luminance(RegionMean(sums, kSize, x0, y0, x0 + 8, y0 + 10, 16));
            EXPECT_NEAR(mean, recorded[d][r], 0.01f * recorded[d][r] + 1e-4f)
                << "depth " << depths[d] << ", region " << r;
        }
    }
}
