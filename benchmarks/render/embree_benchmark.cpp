// The reference for the BVH build: the same triangles built by Embree with all hardware threads,
// timed from the committed geometry to the built scene.
#include "triangle_soup.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <string>
#include <thread>

namespace
{
void BM_EmbreeBuild(benchmark::State& state)
{
    const int triangles = static_cast<int>(state.range(0));
    std::vector<glm::vec3> vertices = TriangleSoup(triangles, 1);
    std::vector<unsigned> indices(vertices.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<unsigned>(i);
    // Embree reads vertices with 16-byte loads, so the last one needs room behind it.
    vertices.emplace_back(0.0f);

    RTCDevice device =
        rtcNewDevice(state.range(1) > 0 ? ("threads=" + std::to_string(state.range(1))).c_str() : nullptr);
    if (!device)
    {
        state.SkipWithError("no Embree device");
        return;
    }
    auto newScene = [&] {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0,
                                   sizeof(glm::vec3), vertices.size() - 1);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                                   3 * sizeof(unsigned), static_cast<size_t>(triangles));
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        return scene;
    };
    // The first build also starts the device's threads.
    RTCScene warmUp = newScene();
    rtcCommitScene(warmUp);
    rtcReleaseScene(warmUp);
    for (auto _ : state)
    {
        state.PauseTiming();
        RTCScene scene = newScene();
        state.ResumeTiming();
        rtcCommitScene(scene);
        state.PauseTiming();
        rtcReleaseScene(scene);
        state.ResumeTiming();
    }
    rtcReleaseDevice(device);
    state.counters["threads"] = static_cast<double>(std::thread::hardware_concurrency());
    state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_EmbreeBuild)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
