/*
 * Drives URL requests through a Platform against a local HTTP server and checks that each one gets
 * a single answer, whether it completes, is cancelled or is cut off by a shut-down. The server
 * answers one path at once and holds another open, so a test can occupy the workers and keep later
 * requests queued behind them. Callbacks carry a number, by which the recorder files content,
 * error text and thread. Because answers may come from worker threads, the tests wait on the
 * server or the recorder before they assert. Two smaller tests cover defaults, render flags and
 * log output.
 */
#include "map/engine/platform.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "url_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>

using MapEngine::Platform;
using MapEngine::Url;
using MapEngine::UrlClient;
using MapEngine::UrlRequestHandle;

namespace
{
// The thread count decides how many transfers run at once: with 1, a single held transfer keeps
// every later request in the queue.
UrlClient::Options options(int threads)
{
    UrlClient::Options result = Platform::defaultUrlOptions();
    result.numberOfThreads = threads;
    // Far beyond the gates' time-out: a transfer that is not aborted makes the test fail.
    result.requestTimeoutMs = static_cast<int32_t>(std::chrono::milliseconds(kGateTimeout).count() * 5);
    return result;
}

class PlatformTest : public ::testing::Test
{
protected:
    // A failed assertion here makes gtest skip the test body, so no test runs without a server.
    // "/held" keeps its transfer open, which gives the tests a request that is certainly still
    // running.
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        server.Route("/ok", HttpTestResponse::Ok("ok"));
        server.Route("/held", HttpTestResponse::Held("held"));
    }

    // Both members outlive the Platform, which the tests create as a local, so callbacks run by
    // its destructor still find the recorder.
    HttpTestServer server;
    UrlRecorder recorder;
};
} // namespace

TEST(PlatformDefaults, ClientOptionsAndFlags)
{
    UrlClient::Options defaults = Platform::defaultUrlOptions();
    EXPECT_EQ(defaults.numberOfThreads, 4);
    EXPECT_EQ(defaults.connectionTimeoutMs, 3000);
    EXPECT_EQ(defaults.requestTimeoutMs, 30000);

    Platform platform;
    EXPECT_FALSE(platform.isContinuousRendering());
    platform.setContinuousRendering(true);
    EXPECT_TRUE(platform.isContinuousRendering());
    // Switching continuous rendering on does not leave a render request behind.
    EXPECT_FALSE(platform.hasRenderRequest());
    platform.requestRender();
    // Only URL requests count as pending; the render request just made does not.
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
    // A render request is taken once.
    EXPECT_TRUE(platform.hasRenderRequest());
    EXPECT_TRUE(platform.takeRenderRequest());
    EXPECT_FALSE(platform.takeRenderRequest());
}

TEST(PlatformLog, LogMsgIsOneDebugLineAsFormatted)
{
    LogCapture capture;
    MapEngine::logMsg("filter %s matched %d", "roads", 3);
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].level, static_cast<int>(ELogLevel::Debug));
    EXPECT_EQ(capture.entries[0].text, "filter roads matched 3");
}

TEST_F(PlatformTest, HandlesCountFromOneAndAnswersArriveOnWorkers)
{
    Platform platform(options(4));
    EXPECT_EQ(platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(1)), 1u);
    EXPECT_EQ(platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(2)), 2u);
    // Both requests must be finished here, so that the cancel below meets a handle that has
    // already been answered.
    ASSERT_TRUE(recorder.waitFor(2));
    platform.cancelUrlRequest(1);
    // The cancelled handle is not given out again: the count goes on to 3.
    EXPECT_EQ(platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(3)), 3u);
    ASSERT_TRUE(recorder.waitFor(3));
    for (const UrlRecorder::Answer& answer : recorder.all())
    {
        EXPECT_FALSE(answer.failed) << answer.error;
        EXPECT_EQ(answer.content, "ok");
        EXPECT_NE(answer.thread, std::this_thread::get_id());
    }
    // Read right after the last answer was recorded, so a request has to leave the pending count
    // before its callback runs.
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
}

TEST_F(PlatformTest, CancelAnswersAtOnceAndOnlyOnce)
{
    Platform platform(options(1));
    // Requests are numbered from 1, so 0 names none and this must do nothing.
    platform.cancelUrlRequest(0);
    UrlRequestHandle running = platform.startUrlRequest(Url(server.Url("/held")), recorder.callback(1));
    // Without this wait the request might still be queued, and the cancel would not meet a running
    // transfer.
    ASSERT_TRUE(server.WaitForRequests("/held", 1));
    UrlRequestHandle queued = platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(2));

    // Answered before the call returns. The worker it frees may serve the queued request at any
    // moment from then on, so only the cancelled request's answers are counted here.
    platform.cancelUrlRequest(running);
    ASSERT_EQ(recorder.tally()[1], 1);
    EXPECT_EQ(recorder.of(1).error, "Request canceled");
    // The callback ran on the thread that called cancelUrlRequest, not on a worker.
    EXPECT_EQ(recorder.of(1).thread, std::this_thread::get_id());
    platform.cancelUrlRequest(running);
    EXPECT_EQ(recorder.tally()[1], 1);

    // The one worker ends the cancelled transfer before it serves the queued request, whose
    // answer therefore comes after anything the cancelled one could still produce.
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_FALSE(recorder.of(2).failed) << recorder.of(2).error;
    // This handle was answered normally, so neither the cancel nor the shut-down may add to its
    // tally.
    platform.cancelUrlRequest(queued);
    platform.shutdown();
    EXPECT_EQ(recorder.tally(), (std::map<int, int>{{1, 1}, {2, 1}}));
    server.Release("/held");
}

TEST_F(PlatformTest, ShutdownAnswersEverythingOpenAndRefusesLaterRequests)
{
    Platform platform(options(1));
    platform.startUrlRequest(Url(server.Url("/held")), recorder.callback(1));
    ASSERT_TRUE(server.WaitForRequests("/held", 1));
    platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(2));
    platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(3));

    platform.shutdown();
    // Checked without waiting: the running request and the two queued ones are all answered before
    // shutdown() returns.
    ASSERT_EQ(recorder.count(), 3u);
    for (const UrlRecorder::Answer& answer : recorder.all())
        EXPECT_EQ(answer.error, "Request cancelled") << answer.tag;
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
    // A second shut-down finds nothing open and answers nobody again.
    platform.shutdown();
    EXPECT_EQ(recorder.count(), 3u);

    // A refused request returns handle 0 but still gets its callback, on the calling thread and
    // before the call returns.
    EXPECT_EQ(platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(4)), 0u);
    ASSERT_EQ(recorder.count(), 4u);
    EXPECT_EQ(recorder.of(4).error, "Shutting down");
    EXPECT_EQ(recorder.of(4).thread, std::this_thread::get_id());
    platform.cancelUrlRequest(1);
    EXPECT_EQ(recorder.count(), 4u);
    // The queued requests were answered without ever being sent.
    EXPECT_EQ(server.RequestCount("/ok"), 0);
}

TEST_F(PlatformTest, DestructionWithoutShutdownAnswersOpenRequests)
{
    {
        Platform platform(options(2));
        platform.startUrlRequest(Url(server.Url("/held")), recorder.callback(1));
        platform.startUrlRequest(Url(server.Url("/held")), recorder.callback(2));
        // Both workers are now busy with held transfers, so the third request is still queued when
        // the scope ends.
        ASSERT_TRUE(server.WaitForRequests("/held", 2));
        platform.startUrlRequest(Url(server.Url("/ok")), recorder.callback(3));
    }
    // No wait is needed, since the destructor has run the outstanding callbacks by now.
    EXPECT_EQ(recorder.tally(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
}

// Many requests, some cancelled while queued, running or done, then a shut-down: every handle is
// answered exactly once and no callback runs after the Platform is gone.
TEST_F(PlatformTest, ExactlyOnceAcrossCancelCompletionAndShutdown)
{
    for (int round = 0; round < 3; ++round)
    {
        // Declared outside the Platform's scope so that it is still there for answers given during
        // destruction.
        UrlRecorder answers;
        std::mt19937 random(1234 + round);
        int started = 0;
        {
            Platform platform(options(4));
            std::vector<UrlRequestHandle> handles;
            for (int i = 0; i < 120; ++i)
            {
                // Indices 3, 10, 17 and so on are held, 17 of the 120. Four of them left
                // uncancelled block all four workers and keep the rest queued.
                const char* path = (i % 7 == 3) ? "/held" : "/ok";
                handles.push_back(platform.startUrlRequest(Url(server.Url(path)), answers.callback(i)));
                ++started;
                // About one step in three cancels a random earlier handle, which may be queued,
                // running, finished or already cancelled.
                if (random() % 3 == 0)
                    platform.cancelUrlRequest(handles[random() % handles.size()]);
            }
            for (int i = 0; i < 20; ++i)
                platform.cancelUrlRequest(handles[random() % handles.size()]);
            // Round 1 shuts down explicitly before destruction; rounds 0 and 2 leave it to the
            // destructor.
            if (round == 1)
                platform.shutdown();
        }
        std::map<int, int> tally = answers.tally();
        // The number of tags shows that no request went unanswered; the loop below shows that none
        // was answered twice.
        ASSERT_EQ(tally.size(), static_cast<size_t>(started));
        for (auto [tag, count] : tally)
            EXPECT_EQ(count, 1) << tag;
    }
}
