/*
 * Checks how tile coordinates expand into URLs and how loads over a loopback HTTP server are
 * answered. The load tests share a fixture: a tile source owns the data source, which sends its
 * requests through the platform, and each answer calls back into a recorder. Callbacks may run on
 * another thread, so a test waits for the recorder's count or shuts the platform down before it
 * reads results, except where a cancel answers on the calling thread.
 */
#include "map/engine/platform.h"
#include "map/scene/network_data_source.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_task.h"
#include "support/gate.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace MapEngine;

TEST(NetworkDataSourceTest, UrlTemplateExpansion)
{
    struct Case
    {
        const char* pattern;
        TileID tile;
        // The braces in the rows below give the subdomain list first, then the flag that counts
        // rows from the south.
        UrlOptions options;
        int32_t subdomainIndex;
        const char* expected;
    };
    const Case cases[] = {
        {"/{z}/{x}/{y}.png", TileID(1, 2, 3), {}, 0, "/3/1/2.png"},
        // Rows counted from the south: 2^3 - 1 - 2.
        {"/{z}/{x}/{y}.png", TileID(1, 2, 3), {{}, true}, 0, "/3/1/5.png"},
        {"/{z}/{x}/{y}.png", TileID(0, 0, 0), {{}, true}, 0, "/0/0/0.png"},
        // Only the first occurrence of each placeholder is replaced.
        {"/{x}/{x}/{y}/{z}", TileID(7, 8, 9), {}, 0, "/7/{x}/8/9"},
        {"https://{s}.tiles/{z}/{x}/{y}", TileID(1, 1, 1), {{"a", "b", "c"}, false}, 2, "https://c.tiles/1/1/1"},
        // Without subdomains, or with an index outside the list, {s} stays.
        {"https://{s}.tiles/{z}", TileID(1, 1, 1), {}, 0, "https://{s}.tiles/1"},
        {"https://{s}.tiles/{z}", TileID(1, 1, 1), {{"a"}, false}, 3, "https://{s}.tiles/1"},
        {"https://{s}.tiles/{z}", TileID(1, 1, 1), {{"a"}, false}, -1, "https://{s}.tiles/1"},
        // Quadkeys: zoom 0 is empty, (3, 5, 3) is 2 1 3.
        {"/{q}", TileID(0, 0, 0), {}, 0, "/"},
        {"/t/{q}.png", TileID(3, 5, 3), {}, 0, "/t/213.png"},
        {"/{q}/{q}", TileID(1, 0, 1), {}, 0, "/1/{q}"},
        {"/{x}/{y}/{z}?key=abc&{y}", TileID(123456, 654321, 20), {}, 0, "/123456/654321/20?key=abc&{y}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkDataSource::buildUrlForTile(c.tile, c.pattern, c.options, c.subdomainIndex), c.expected)
            << c.pattern;
}

TEST(NetworkDataSourceTest, QuadkeyAndTilePattern)
{
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(0, 0, 0)), "");
    // One digit per level, highest bit first, where the x bit adds 1 and the y bit adds 2: x = 3
    // (011) and y = 5 (101) give 0+2, 1+0 and 1+2.
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(3, 5, 3)), "213");
    // Leading zeros stay, so the key is as long as the zoom level.
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(0, 0, 2)), "00");
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(1, 1, 1)), "3");
    // Levels beyond the coordinates' bits read as 0 rather than shifting out of range.
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(1, 0, 40)), std::string(39, '0') + "1");
    EXPECT_EQ(NetworkDataSource::quadkey(TileID(0, 0, -3)), "");

    struct Case
    {
        const char* pattern;
        bool expected;
    };
    // A pattern passes with {q} by itself or with {x}, {y} and {z} together; two of the three are
    // not enough, and capital letters do not match.
    const Case cases[] = {{"/{z}/{x}", false}, {"/{q}", true}, {"/{z}/{x}/{y}", true},
                          {"/{y}/{x}", false}, {"", false},    {"/{Z}/{X}/{Y}", false}};
    for (const Case& c : cases)
        EXPECT_EQ(NetworkDataSource::urlHasTilePattern(c.pattern), c.expected) << c.pattern;
}

namespace
{
// The tasks handed back by the data source, from any thread.
class TaskRecorder
{
public:
    // The callback holds a bare pointer to this recorder, so the recorder must outlive every
    // request it was passed to.
    TileTaskCb callback()
    {
        return [this](std::shared_ptr<TileTask> task) {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
            changed.notify_all();
        };
    }
    // Returns false if fewer than count tasks are back when kGateTimeout has passed. The condition
    // is tested under the lock before sleeping, so answers that came earlier still count.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGateTimeout, [&] { return tasks.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tasks.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TileTask>> tasks;
};

class NetworkLoadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()); }

    // Keeps a plain pointer to the data source before ownership moves into the tile source, so
    // tests can call it directly. The pointer is valid only while that source lives.
    std::shared_ptr<TileSource> makeSource(const std::string& pattern, UrlOptions options = {})
    {
        auto chain = std::make_unique<NetworkDataSource>(platform, server.Url(pattern), std::move(options));
        network = chain.get();
        return std::make_shared<TileSource>("tiles", std::move(chain), ZoomOptions{});
    }

    // Members are destroyed in reverse order, the recorder before the platform and the platform
    // before the server, so a test should have its requests answered before it ends.
    HttpTestServer server;
    Platform platform;
    NetworkDataSource* network = nullptr;
    TaskRecorder recorder;
};
} // namespace

// Three subdomains and four requests show the wrap: x = 1 to 4 go to a, b, c and a again. The
// subdomain sits in the path so that one server can tell them apart.
TEST_F(NetworkLoadTest, SubdomainsRotateOneStepPerRequest)
{
    for (const char* path : {"/a/1", "/b/2", "/c/3", "/a/4"})
        server.Route(path, HttpTestResponse::Ok("x"));
    std::shared_ptr<TileSource> source = makeSource("/{s}/{x}", UrlOptions{{"a", "b", "c"}, false});
    std::vector<std::shared_ptr<TileTask>> tasks;
    for (int x = 1; x <= 4; ++x)
    {
        tasks.push_back(std::make_shared<BinaryTileTask>(TileID(x, 0, 3), source));
        EXPECT_TRUE(network->loadTileData(tasks.back(), recorder.callback()));
    }
    ASSERT_TRUE(recorder.waitFor(4));
    for (const char* path : {"/a/1", "/b/2", "/c/3", "/a/4"})
        EXPECT_EQ(server.RequestCount(path), 1) << path;
    for (const auto& task : tasks)
    {
        const auto& binary = static_cast<const BinaryTileTask&>(*task);
        EXPECT_TRUE(binary.hasData());
        // The flag is still set after the answer, so it does not mean that a request is pending.
        EXPECT_TRUE(binary.urlRequestStarted);
        EXPECT_NE(binary.urlRequestHandle, 0u);
    }
}

// A 404 and an empty 200 hand the task back just as a full answer does; only hasData() tells them
// apart from a success.
TEST_F(NetworkLoadTest, ResponsesWithoutBytesStillAnswer)
{
    server.Route("/3/0/0", HttpTestResponse::Ok("tile"));
    server.Route("/3/1/0", HttpTestResponse::Status(404, "missing"));
    server.Route("/3/2/0", HttpTestResponse::Ok(""));
    std::shared_ptr<TileSource> source = makeSource("/{z}/{x}/{y}");
    std::vector<std::shared_ptr<BinaryTileTask>> tasks;
    for (int x = 0; x < 3; ++x)
    {
        tasks.push_back(std::make_shared<BinaryTileTask>(TileID(x, 0, 3), source));
        EXPECT_TRUE(network->loadTileData(tasks.back(), recorder.callback()));
    }
    ASSERT_TRUE(recorder.waitFor(3));
    // Fatal on failure, because the next line dereferences the data.
    ASSERT_TRUE(tasks[0]->hasData());
    EXPECT_EQ(std::string(tasks[0]->getRawTileData()->begin(), tasks[0]->getRawTileData()->end()), "tile");
    EXPECT_FALSE(tasks[1]->hasData());
    EXPECT_EQ(tasks[1]->getRawTileData(), nullptr);
    EXPECT_FALSE(tasks[2]->hasData());
}

TEST_F(NetworkLoadTest, CancelledTasksAndGoneSourcesAnswerNothing)
{
    server.Route("/held/3/0", HttpTestResponse::Held("late"));
    server.Route("/held/3/1", HttpTestResponse::Held("late"));
    std::shared_ptr<TileSource> source = makeSource("/held/{z}/{x}");
    auto cancelled = std::make_shared<BinaryTileTask>(TileID(0, 0, 3), source);
    auto orphan = std::make_shared<BinaryTileTask>(TileID(1, 0, 3), source);
    ASSERT_TRUE(network->loadTileData(cancelled, recorder.callback()));
    ASSERT_TRUE(network->loadTileData(orphan, recorder.callback()));
    // The server holds both answers back, so the cancel and the loss of the source are sure to
    // fall between request and response.
    ASSERT_TRUE(server.WaitForRequests("/held/3/0", 1));
    ASSERT_TRUE(server.WaitForRequests("/held/3/1", 1));

    cancelled->cancel();
    // The network pointer leads into this source, so it is cleared along with it.
    source.reset();
    network = nullptr;
    server.Release("/held/3/0");
    server.Release("/held/3/1");
    // Every request is answered once the platform has no request left.
    platform.shutdown();
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_FALSE(cancelled->hasData());
    EXPECT_FALSE(orphan->hasData());
}

TEST_F(NetworkLoadTest, CancellingStopsTheRequestOnce)
{
    server.Route("/held/3/0", HttpTestResponse::Held("late"));
    std::shared_ptr<TileSource> source = makeSource("/held/{z}/{x}");
    auto task = std::make_shared<BinaryTileTask>(TileID(0, 0, 3), source);
    ASSERT_TRUE(network->loadTileData(task, recorder.callback()));
    ASSERT_TRUE(server.WaitForRequests("/held/3/0", 1));
    EXPECT_EQ(platform.pendingRequestCount(), 1u);

    // The platform answers a cancel at once, on this thread, with an error: the task gets no bytes.
    network->cancelLoadingTile(*task);
    EXPECT_FALSE(task->urlRequestStarted);
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
    // Unlike the task marked with cancel() in the test above, this one still reaches its callback,
    // only without data.
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_FALSE(task->hasData());
    // With no request left to stop, a second cancel must not call back again.
    network->cancelLoadingTile(*task);
    EXPECT_EQ(recorder.count(), 1u);
    server.Release("/held/3/0");
}
