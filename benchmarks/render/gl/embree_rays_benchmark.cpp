// The distance to a CPU ray tracer on the same machine: the camera rays of BM_PathTracePass's
// view (one through each pixel centre) over the same city, traced by Embree on every hardware
// thread, nearest hit only. Built only when Embree is installed.
#include "render/camera.h"
#include "render/scene.h"
#include "support/gl/render_scenes.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Arguments: boxes per side of the city, width, height.
void BM_EmbreeCameraRays(benchmark::State& state)
{
    const int boxesPerSide = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
    auto scene = CityScene(boxesPerSide);
    if (!scene)
    {
        state.SkipWithError("the scene does not build");
        return;
    }
    RTCDevice device = rtcNewDevice(nullptr);
    if (!device)
    {
        state.SkipWithError("no Embree device");
        return;
    }
    RTCScene rtcScene = rtcNewScene(device);
    int64_t triangles = 0;
    for (const auto& mesh : scene->meshes)
    {
        // A mesh without triangles gets no geometry, so no empty buffers are made for it.
        const size_t count = static_cast<size_t>(mesh->TriangleCount());
        if (count == 0)
            continue;
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates and owns this buffer, with the padding its 16-byte vertex loads need,
        // so no spare vertex has to be added here.
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                     RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * count));
        auto* indices = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), count));
        // A built mesh's triangles lie in the scene's packed arrays (in leaf order, which hits ignore).
        const glm::vec4* packed = scene->vertices.data() + 3 * static_cast<size_t>(mesh->firstPacked);
        // firstPacked counts triangles, hence the factor 3 above: a mesh whose first is 100 starts
        // at vertex 300.
        for (size_t i = 0; i < 3 * count; ++i)
        {
            // Meshes that are not packed still hold their own vertices; for packed ones the fourth
            // component is dropped.
            const glm::vec3 corner = mesh->IsPacked() ? glm::vec3(packed[i]) : mesh->vertices[i];
            vertices[3 * i + 0] = corner.x;
            vertices[3 * i + 1] = corner.y;
            vertices[3 * i + 2] = corner.z;
            // Triangles share no vertices, so the indices simply count up: triangle 2 uses 6, 7
            // and 8.
            indices[i] = static_cast<unsigned>(i);
        }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(rtcScene, geometry);
        // The scene took its own reference when the geometry was attached, so this drops only the
        // local one.
        rtcReleaseGeometry(geometry);
        triangles += static_cast<int64_t>(count);
    }
    // Embree builds its tree here, before the timed loop, so the benchmark measures tracing alone.
    rtcCommitScene(rtcScene);

    Camera camera(glm::vec3(0.0f, 1.2f, 1.6f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // hardware_concurrency() may return 0 when the count is unknown; the row step below would then
    // be 0 and its loop would never end.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int64_t> hits{0};
    // Rows are dealt out in turn: with 8 threads, the one starting at 3 traces rows 3, 11, 19 and
    // so on. An expensive band of the image is thus shared, and no row is traced twice.
    auto traceRows = [&](unsigned first) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // Counted locally and added to the shared atomic once per call, so that threads do not
        // contend on it for each ray.
        int64_t found = 0;
        for (int y = static_cast<int>(first); y < height; y += static_cast<int>(threads))
            for (int x = 0; x < width; ++x)
            {
                const Ray ray = camera.GetRay(aspect, static_cast<float>(width), static_cast<float>(height),
                                              static_cast<float>(x), static_cast<float>(y));
                RTCRayHit hit{};
                hit.ray.org_x = ray.origin.x;
                hit.ray.org_y = ray.origin.y;
                hit.ray.org_z = ray.origin.z;
                hit.ray.dir_x = ray.direction.x;
                hit.ray.dir_y = ray.direction.y;
                hit.ray.dir_z = ray.direction.z;
                hit.ray.tnear = 0.0f;
                // No distance limit; Embree shortens tfar to the nearest hit it finds.
                hit.ray.tfar = std::numeric_limits<float>::infinity();
                hit.ray.mask = 0xFFFFFFFFu;
                // Has to be set before the call: Embree leaves it unchanged on a miss, and the
                // count below tells hits from misses by it.
                hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(rtcScene, &context, &hit);
                found += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
            }
        hits += found;
    };
    for (auto _ : state)
    {
        // Threads are started and joined in every iteration, so that cost is part of the measured
        // time.
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(traceRows, t);
        // The calling thread takes the share that starts at row 0, which is why the workers start
        // at 1.
        traceRows(0);
        for (std::thread& worker : workers)
            worker.join();
    }
    rtcReleaseScene(rtcScene);
    rtcReleaseDevice(device);
    const double rays = static_cast<double>(width) * static_cast<double>(height);
    // kIsRate divides the total by the elapsed time; at 800 x 600 an iteration adds 480000 rays.
    state.counters["rays_per_second"] =
        benchmark::Counter(rays * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // hits adds up over all iterations, so it is divided by the rays of all of them.
    state.counters["hit_share"] = static_cast<double>(hits.load()) / (rays * static_cast<double>(state.iterations()));
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_EmbreeCameraRays)->Args({92, 800, 600})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
} // namespace
