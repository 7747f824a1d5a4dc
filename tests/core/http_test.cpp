#include "core/http.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Waits until the value reaches at least the count; false on time-out.
bool WaitForAtLeast(const std::atomic<uint64_t>& value, uint64_t count)
{
    return PollUntil([&] { return value.load() >= count; });
}

class HttpGetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()); }

    HttpTestServer server;
};
} // namespace

TEST_F(HttpGetTest, Status200ReplacesTheBody)
{
    server.Route("/tile", HttpTestResponse::Ok("payload"));
    std::vector<uint8_t> body = Bytes("earlier data that is longer");
    EXPECT_TRUE(HttpGet(server.Url("/tile?x=1"), body));
    EXPECT_EQ(body, Bytes("payload"));

    std::vector<HttpTestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/tile?x=1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "quillmarsh");
}

TEST_F(HttpGetTest, EmptyStatus200EmptiesTheBody)
{
    server.Route("/empty", HttpTestResponse::Ok(""));
    std::vector<uint8_t> body = Bytes("old");
    EXPECT_TRUE(HttpGet(server.Url("/empty"), body));
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpGetTest, GzipBodyArrivesDecoded)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "layer " + std::to_string(i) + "\n";
    server.Route("/gz", HttpTestResponse::Gzip(text));
    std::vector<uint8_t> body;
    EXPECT_TRUE(HttpGet(server.Url("/gz"), body));
    EXPECT_EQ(body, Bytes(text));
    EXPECT_NE(server.Requests().at(0).Header("Accept-Encoding").find("gzip"), std::string::npos);
}

// Every answer but 200 fails and leaves the caller's bytes as they were; redirects are not
// followed.
TEST_F(HttpGetTest, OtherStatusesFailAndKeepTheBody)
{
    server.Route("/target", HttpTestResponse::Ok("moved here"));
    server.Route("/gone", HttpTestResponse::Status(404, "no such tile"));
    server.Route("/error", HttpTestResponse::Status(500, "broken"));
    server.Route("/moved", HttpTestResponse::Redirect(server.Url("/target"), 301));
    server.Route("/found", HttpTestResponse::Redirect(server.Url("/target"), 302));
    server.Route("/cached", HttpTestResponse::Status(304));

    for (const char* path : {"/gone", "/error", "/moved", "/found", "/cached", "/unrouted"})
    {
        for (const std::string& earlier : {std::string(), std::string("kept")})
        {
            std::vector<uint8_t> body = Bytes(earlier);
            EXPECT_FALSE(HttpGet(server.Url(path), body)) << path;
            EXPECT_EQ(body, Bytes(earlier)) << path;
        }
    }
    EXPECT_EQ(server.RequestCount("/moved"), 2);
    EXPECT_EQ(server.RequestCount("/target"), 0);
}

TEST_F(HttpGetTest, UnreachableServerFails)
{
    std::string url;
    {
        HttpTestServer closed;
        url = closed.Url("/tile");
    }
    std::vector<uint8_t> body = Bytes("kept");
    EXPECT_FALSE(HttpGet(url, body));
    EXPECT_EQ(body, Bytes("kept"));
}

// Only http and https: a file URL is refused before anything is read.
TEST_F(HttpGetTest, OtherProtocolsAreRefused)
{
    TempDir dir;
    std::string file = dir.Write("secret.txt", "local contents");
    std::vector<uint8_t> body = Bytes("kept");
    EXPECT_FALSE(HttpGet("file://" + file, body));
    EXPECT_EQ(body, Bytes("kept"));
    curl_off_t downloaded = -1;
    curl_easy_getinfo(InitThreadCurlHandle(), CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    EXPECT_EQ(downloaded, 0);
}

TEST_F(HttpGetTest, BlocksUntilASlowAnswerIsReleased)
{
    server.Route("/slow", HttpTestResponse::Held("late"));
    std::atomic<bool> returned{false};
    bool ok = false;
    std::vector<uint8_t> body;
    std::thread client([&] {
        ok = HttpGet(server.Url("/slow"), body);
        returned = true;
    });
    ASSERT_TRUE(server.WaitForRequests("/slow", 1));
    EXPECT_FALSE(returned);
    server.Release("/slow");
    client.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(body, Bytes("late"));
}

// A held prefix holds the answers of every path under it, routed on its own or by a prefix, until
// its release lets those waiting and all later ones go; other paths answer meanwhile.
TEST_F(HttpGetTest, AHeldPrefixHoldsItsAnswersUntilReleased)
{
    server.Route("/tiles/own", HttpTestResponse::Ok("own"));
    server.RoutePrefix("/tiles/", HttpTestResponse::Ok("any"));
    server.Route("/other", HttpTestResponse::Ok("other"));
    server.HoldPrefix("/tiles/");
    struct Client
    {
        std::string path;
        std::vector<uint8_t> body;
        bool ok = false;
        std::atomic<bool> returned{false};
    };
    Client clients[2];
    clients[0].path = "/tiles/own";
    clients[1].path = "/tiles/1/2/3";
    std::vector<std::thread> threads;
    for (Client& client : clients)
        threads.emplace_back([&] {
            client.ok = HttpGet(server.Url(client.path), client.body);
            client.returned = true;
        });
    ASSERT_TRUE(PollUntil([&] { return server.HeldCount("/tiles/") == 2; }));
    std::vector<uint8_t> other;
    EXPECT_TRUE(HttpGet(server.Url("/other"), other));
    EXPECT_EQ(other, Bytes("other"));
    for (const Client& client : clients)
        EXPECT_FALSE(client.returned) << client.path;

    server.ReleasePrefix("/tiles/");
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(clients[0].ok && clients[0].body == Bytes("own"));
    EXPECT_TRUE(clients[1].ok && clients[1].body == Bytes("any"));
    EXPECT_EQ(server.HeldCount("/tiles/"), 0);
    std::vector<uint8_t> later;
    EXPECT_TRUE(HttpGet(server.Url("/tiles/4/5/6"), later));
    EXPECT_EQ(later, Bytes("any"));
}

// The test server stops cleanly with answers still held, on their path or under a prefix; the
// clients see failures.
TEST(HttpTestServer, StopsWithAHeldAnswer)
{
    auto server = std::make_unique<HttpTestServer>();
    ASSERT_TRUE(server->IsRunning());
    server->Route("/slow", HttpTestResponse::Held("never"));
    server->RoutePrefix("/held/", HttpTestResponse::Ok("never"));
    server->HoldPrefix("/held/");
    const std::string urls[2] = {server->Url("/slow"), server->Url("/held/tile")};
    bool ok[2] = {true, true};
    std::vector<uint8_t> bodies[2] = {Bytes("kept"), Bytes("kept")};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&, i] { ok[i] = HttpGet(urls[i], bodies[i]); });
    ASSERT_TRUE(server->WaitForRequests("/slow", 1));
    ASSERT_TRUE(PollUntil([&] { return server->HeldCount("/held/") == 1; }));
    server.reset();
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(ok[i]) << urls[i];
        EXPECT_EQ(bodies[i], Bytes("kept")) << urls[i];
    }
}

TEST_F(HttpGetTest, EachThreadKeepsItsOwnHandle)
{
    CURL* mine = InitThreadCurlHandle();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(InitThreadCurlHandle(), mine);

    server.Route("/tile", HttpTestResponse::Ok("data"));
    constexpr int kThreads = 4;
    CURL* handles[kThreads] = {};
    int successes[kThreads] = {};
    CountGate allHaveHandles(kThreads);
    Gate finish;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i)
            {
                std::vector<uint8_t> body;
                successes[t] += HttpGet(server.Url("/tile"), body) && body == Bytes("data");
            }
            handles[t] = InitThreadCurlHandle();
            allHaveHandles.Arrive();
            // Kept alive so that no handle can be freed and its address reused.
            finish.Wait();
        });
    }
    ASSERT_TRUE(allHaveHandles.Wait());
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_NE(handles[t], mine);
        for (int u = t + 1; u < kThreads; ++u)
            EXPECT_NE(handles[t], handles[u]);
    }
    finish.Open();
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(successes[t], 3);
    EXPECT_EQ(server.RequestCount("/tile"), 3 * kThreads);
}

TEST(CurlWorkerContext, DestroyedBeforeStart)
{
    CurlWorkerContext context;
    context.Stop();
}

// Requests without a URL or without a callback are dropped: no transfer, no call.
TEST(CurlWorkerContext, ServesQueueAndDropsIncompleteRequests)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    server.Route("/ok", HttpTestResponse::Ok("served"));
    server.Route("/uncalled", HttpTestResponse::Ok("nobody asked"));

    std::atomic<bool> emptyCalled{false};
    Gate served;
    bool servedOk = false;
    std::vector<uint8_t> servedBody;
    {
        CurlWorkerContext context;
        context.Start();
        context.Enqueue("", [&](bool, std::vector<uint8_t>&) { emptyCalled = true; });
        context.Enqueue(server.Url("/uncalled"), nullptr);
        context.Enqueue(server.Url("/ok"), [&](bool ok, std::vector<uint8_t>& body) {
            servedOk = ok;
            servedBody = body;
            served.Open();
        });
        ASSERT_TRUE(served.Wait());
        context.Stop();
        // Both earlier requests were taken before the last one; the destructor joins the
        // threads, so whatever they did with them is over.
    }
    EXPECT_TRUE(servedOk);
    EXPECT_EQ(servedBody, Bytes("served"));
    EXPECT_FALSE(emptyCalled);
    EXPECT_EQ(server.RequestCount("/uncalled"), 0);
}

// A callback that throws is logged; its thread goes on serving.
TEST(CurlWorkerContext, ThrowingCallbackKeepsTheThread)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    server.Route("/ok", HttpTestResponse::Ok("served"));
    LogCapture capture;
    CountGate served(CurlWorkerContext::kThreadCount + 1);
    {
        CurlWorkerContext context;
        context.Start();
        for (int i = 0; i < CurlWorkerContext::kThreadCount; ++i)
        {
            context.Enqueue(server.Url("/ok"), [&](bool, std::vector<uint8_t>&) {
                served.Arrive();
                throw std::runtime_error("callback failed");
            });
        }
        context.Enqueue(server.Url("/ok"), [&](bool ok, std::vector<uint8_t>&) {
            if (ok)
                served.Arrive();
        });
        EXPECT_TRUE(served.Wait());
    }
    EXPECT_NE(capture.Text().find("callback failed"), std::string::npos);
}

TEST(CurlWorkerContext, ClearQueueDropsWaitingRequests)
{
    CurlWorkerContext context;
    std::atomic<bool> called{false};
    // Queued before the threads exist, so nothing can take it first.
    context.Enqueue("http://127.0.0.1:9/never", [&](bool, std::vector<uint8_t>&) { called = true; });
    context.ClearQueue();
    context.Start();
    EXPECT_FALSE(called);
}

namespace
{
// Limits far beyond what each test waits, unless it sets them.
class HttpDownloadTest : public HttpGetTest
{
protected:
    HttpDownloadTest()
    {
        options.stallSeconds = 600;
        options.totalSeconds = 600;
        options.receivedBytes = &received;
        options.expectedBytes = &expected;
    }

    HttpDownloadOptions options;
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> expected{0};
};
} // namespace

// The progress is visible while the answer is under way, and the whole body arrives.
TEST_F(HttpDownloadTest, ProgressShowsDuringTheTransfer)
{
    const std::string package(1000, 'p');
    server.Route("/package", HttpTestResponse::HeldAfter(package, 100));
    bool ok = false;
    std::vector<uint8_t> body;
    std::thread client([&] { ok = HttpDownload(server.Url("/package"), body, options); });
    EXPECT_TRUE(WaitForAtLeast(received, 100));
    EXPECT_EQ(received.load(), 100u);
    EXPECT_EQ(expected.load(), 1000u);
    server.Release("/package");
    client.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(body, Bytes(package));
    EXPECT_EQ(received.load(), 1000u);
}

// No byte for the stall limit ends the transfer before its total limit; a slow answer that keeps
// coming is no stall, however long it runs in all, until the total limit. Which limit ended a
// transfer is told by its log line, not by a clock: the drip's pauses are a hundredth of the stall
// limit, so no load stretches one to it, and it runs longer in all than that limit.
TEST_F(HttpDownloadTest, StallAndTotalLimits)
{
    const std::string package(1600, 'p');
    const size_t drip = 10;
    const auto pause = std::chrono::milliseconds(20);
    const long stall = 2;
    ASSERT_GT(pause * (package.size() / drip), std::chrono::seconds(stall) * 3 / 2);
    server.Route("/stalls", HttpTestResponse::HeldAfter(package, 100));
    server.Route("/drips", HttpTestResponse::Drip(package, drip, pause));
    struct Case
    {
        const char* path;
        long stallSeconds;
        long totalSeconds;
        bool ok;
        const char* log;
    };
    const Case cases[] = {
        {"/stalls", stall, 600, false, "no data from"},
        {"/drips", stall, 600, true, ""},
        {"/drips", 600, 1, false, "took longer than 1 s"},
    };
    for (const Case& c : cases)
    {
        options.stallSeconds = c.stallSeconds;
        options.totalSeconds = c.totalSeconds;
        LogCapture capture;
        std::vector<uint8_t> body = Bytes("kept");
        EXPECT_EQ(HttpDownload(server.Url(c.path), body, options), c.ok) << c.path;
        EXPECT_EQ(body, c.ok ? Bytes(package) : Bytes("kept")) << c.path;
        EXPECT_NE(capture.Text().find(c.log), std::string::npos) << c.path << ": " << capture.Text();
    }
    EXPECT_EQ(expected.load(), package.size());
}

// The cancel flag ends a transfer that waits for its answer, before the stall limit: the log line
// tells which ended it.
TEST_F(HttpDownloadTest, CancelEndsTheTransfer)
{
    server.Route("/package", HttpTestResponse::Held("never"));
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    options.stallSeconds = 60;
    LogCapture capture;
    bool ok = true;
    std::vector<uint8_t> body = Bytes("kept");
    std::thread client([&] { ok = HttpDownload(server.Url("/package"), body, options); });
    ASSERT_TRUE(server.WaitForRequests("/package", 1));
    cancel = true;
    client.join();
    EXPECT_EQ(capture.Text().find("no data from"), std::string::npos) << capture.Text();
    EXPECT_FALSE(ok);
    EXPECT_EQ(body, Bytes("kept"));
    EXPECT_NE(capture.Text().find("cancelled"), std::string::npos);
}
