/*
 * Compares two ways of fetching the same 1,000 tiles from a loopback server: many requests queued
 * on a client with worker threads, and one blocking call after another. Both benchmarks share one
 * lazily created server and check each body's size, so a failed or short reply is reported as an
 * error and not as a fast run. The threaded benchmark ends an iteration only when its last
 * callback has counted down.
 */
#include "core/http.h"
#include "map/engine/url_client.h"
#include "support/http_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using MapEngine::UrlClient;

namespace
{
constexpr int kTiles = 1000;

// 1,000 small raster tiles (about 2 KB each) on the loopback server.
HttpTestServer& tileServer()
{
    static HttpTestServer server;
    static bool routed = false;
    if (!routed)
    {
        // The routes stay registered for the life of the process, so later calls only return the
        // server.
        routed = true;
        for (int i = 0; i < kTiles; ++i)
            server.Route("/15/" + std::to_string(i) + ".png",
                         HttpTestResponse::Ok(std::string(2048, char('a' + i % 26))));
    }
    return server;
}

std::string tileUrl(int i) { return tileServer().Url("/15/" + std::to_string(i) + ".png?access_token=t"); }

// All 1,000 tiles through the map engine's client; its Platform gives it four workers, one
// worker shows the cost per transfer.
void BM_UrlClient(benchmark::State& state)
{
    if (!tileServer().IsRunning())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    UrlClient::Options options;
    options.numberOfThreads = static_cast<int32_t>(state.range(0));
    UrlClient client(options);
    std::vector<std::string> urls;
    for (int i = 0; i < kTiles; ++i)
        urls.push_back(tileUrl(i));
    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state)
    {
        // Every callback of an iteration refers to this counter and to the failure count, so the
        // iteration must not end before all of them have run.
        int remaining = kTiles;
        std::atomic<int> failures{0};
        for (const std::string& url : urls)
            client.addRequest(url, [&](MapEngine::UrlResponse&& response) {
                if (response.error || response.content.size() != 2048)
                    ++failures;
                // The failure is counted before the countdown, so the total is complete once the
                // counter reaches zero. Notifying under the lock keeps the waiting thread from
                // leaving the iteration while the last callback still uses its locals.
                std::lock_guard<std::mutex> lock(mutex);
                if (--remaining == 0)
                    done.notify_one();
            });
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so nothing is lost if the last reply arrives
        // before this wait begins.
        done.wait(lock, [&] { return remaining == 0; });
        if (failures.load() != 0)
            state.SkipWithError("a tile failed");
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}
// The transfers run on the client's threads, so this thread's CPU time would miss nearly all of
// the work; wall time covers it.
BENCHMARK(BM_UrlClient)->ArgName("workers")->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tiles one after another with the blocking HttpGet on this thread.
void BM_HttpGetOneThread(benchmark::State& state)
{
    if (!tileServer().IsRunning())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    std::vector<std::string> urls;
    for (int i = 0; i < kTiles; ++i)
        urls.push_back(tileUrl(i));
    std::vector<uint8_t> body;
    for (auto _ : state)
    {
        for (const std::string& url : urls)
            if (!HttpGet(url, body) || body.size() != 2048)
                state.SkipWithError("a tile failed");
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_HttpGetOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
