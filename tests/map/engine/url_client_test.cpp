/*
 * Checks UrlClient against HTTP servers started by the tests. A request goes in through addRequest
 * with a callback, a worker thread makes the transfer, and the callback stores the answer in a
 * UrlRecorder under a tag, where the test waits for it and reads it. Held routes keep a transfer
 * open until Release, so a test can decide what is running and what is still queued. Cancelling
 * and destroying the client must also lead to an answer for a pending request.
 */
#include "map/engine/url_client.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "url_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using MapEngine::UrlClient;

namespace
{
UrlClient::Options fastOptions(int threads = 4)
{
    UrlClient::Options options;
    options.numberOfThreads = threads;
    options.connectionTimeoutMs = 3000;
    // Far beyond the gates' time-out: a transfer that is not aborted makes the test fail.
    options.requestTimeoutMs = static_cast<int32_t>(std::chrono::milliseconds(kGateTimeout).count() * 5);
    return options;
}

class UrlClientTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server.IsRunning()); }

    // Clients are locals of the test bodies, so they are destroyed before these members and a late
    // callback still finds the recorder alive.
    HttpTestServer server;
    UrlRecorder recorder;
};
} // namespace

TEST_F(UrlClientTest, AnswersOnWorkerThreadsWithBodiesAndErrors)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "tile row " + std::to_string(i) + "\n";
    server.Route("/ok", HttpTestResponse::Ok("payload"));
    server.Route("/gz", HttpTestResponse::Gzip(text));
    server.Route("/gone", HttpTestResponse::Status(404, "no such tile"));
    server.Route("/moved", HttpTestResponse::Redirect(server.Url("/ok"), 302));
    server.Route("/loop", HttpTestResponse::Redirect(server.Url("/loop"), 302));

    UrlClient client(fastOptions());
    // Ids count up from 1 in the order of the calls. The route is found without the query. Four
    // workers share the five requests, so answers can come in any order and are looked up by tag.
    EXPECT_EQ(client.addRequest(server.Url("/ok?x=1"), recorder.callback(0)), 1u);
    EXPECT_EQ(client.addRequest(server.Url("/gz"), recorder.callback(1)), 2u);
    EXPECT_EQ(client.addRequest(server.Url("/gone"), recorder.callback(2)), 3u);
    EXPECT_EQ(client.addRequest(server.Url("/moved"), recorder.callback(3)), 4u);
    EXPECT_EQ(client.addRequest(server.Url("/loop"), recorder.callback(4)), 5u);
    ASSERT_TRUE(recorder.waitFor(5));

    UrlRecorder::Answer ok = recorder.of(0);
    EXPECT_FALSE(ok.failed) << ok.error;
    EXPECT_EQ(ok.content, "payload");
    EXPECT_NE(ok.thread, std::this_thread::get_id());

    UrlRecorder::Answer gz = recorder.of(1);
    EXPECT_FALSE(gz.failed) << gz.error;
    EXPECT_EQ(gz.content, text);

    UrlRecorder::Answer gone = recorder.of(2);
    EXPECT_TRUE(gone.failed);
    EXPECT_NE(gone.error.find("404"), std::string::npos) << gone.error;
    // The body of an error response must not be passed on as content.
    EXPECT_EQ(gone.content.find("no such tile"), std::string::npos);

    UrlRecorder::Answer moved = recorder.of(3);
    EXPECT_FALSE(moved.failed) << moved.error;
    EXPECT_EQ(moved.content, "payload");

    UrlRecorder::Answer loop = recorder.of(4);
    EXPECT_TRUE(loop.failed);
    EXPECT_NE(loop.error.find("redirect"), std::string::npos) << loop.error;
    // The first request plus 20 followed redirects; the one after that is refused.
    EXPECT_EQ(server.RequestCount("/loop"), 21);

    // Whichever request arrived first, it must have offered gzip.
    EXPECT_NE(server.Requests().at(0).Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(UrlClientTest, TransferTimesOut)
{
    server.Route("/slow", HttpTestResponse::Held("late"));
    UrlClient::Options options = fastOptions(1);
    // Replaces the long limit from fastOptions, as the time-out itself is tested here.
    options.requestTimeoutMs = 200;
    UrlClient client(options);
    client.addRequest(server.Url("/slow"), recorder.callback(0));
    ASSERT_TRUE(recorder.waitFor(1));
    UrlRecorder::Answer answer = recorder.of(0);
    EXPECT_TRUE(answer.failed);
    // On a loaded machine the limit can pass while the connection is still being made, which
    // the transfer library words apart.
    EXPECT_TRUE(answer.error.find("timed out") != std::string::npos ||
                answer.error.find("time-out") != std::string::npos)
        << answer.error;
    server.Release("/slow");
}

// Only http and https, also behind a redirect; bodies beyond the limit fail, also when they
// only grow that large while being decoded.
TEST_F(UrlClientTest, RefusesOtherSchemesAndOversizedBodies)
{
    server.Route("/to-file", HttpTestResponse::Redirect("file:///etc/hostname", 302));
    server.Route("/big", HttpTestResponse::Ok(std::string(5000, 'x')));
    // Zero bytes shrink about a thousandfold under gzip, so the limit has to be held against the
    // decoded size, here 4194304 bytes against 4096.
    server.Route("/bomb", HttpTestResponse::Gzip(std::string(4 * 1024 * 1024, '\0')));
    server.Route("/small", HttpTestResponse::Ok(std::string(1000, 'y')));

    UrlClient::Options options = fastOptions();
    options.maxResponseBytes = 4096;
    UrlClient client(options);
    client.addRequest("file:///etc/hostname", recorder.callback(0));
    // This request starts out as http, so the scheme has to be checked again when the redirect is
    // followed.
    client.addRequest(server.Url("/to-file"), recorder.callback(1));
    client.addRequest(server.Url("/big"), recorder.callback(2));
    client.addRequest(server.Url("/bomb"), recorder.callback(3));
    // A body under the limit must still arrive whole.
    client.addRequest(server.Url("/small"), recorder.callback(4));
    ASSERT_TRUE(recorder.waitFor(5));

    for (int tag : {0, 1})
    {
        UrlRecorder::Answer answer = recorder.of(tag);
        EXPECT_TRUE(answer.failed) << tag;
        EXPECT_TRUE(answer.content.empty()) << tag;
    }
    for (int tag : {2, 3})
    {
        UrlRecorder::Answer answer = recorder.of(tag);
        EXPECT_EQ(answer.error, "Response too large") << tag;
        // Part of the body may have been kept when the limit was hit, but no more than the limit
        // itself.
        EXPECT_LE(answer.content.size(), 4096u) << tag;
    }
    EXPECT_FALSE(recorder.of(4).failed);
    EXPECT_EQ(recorder.of(4).content.size(), 1000u);
}

TEST_F(UrlClientTest, FailuresAreLoggedWithoutQueryOrUserInfo)
{
    server.Route("/secret", HttpTestResponse::Status(404));
    LogCapture capture;
    {
        // The client has its own scope so that its destructor has finished before the log is read
        // and no worker is still writing to it.
        UrlClient client(fastOptions(1));
        std::string url = server.Url("/secret?api_key=TOPSECRET&x=1#frag");
        // find gives the first of the two slashes, so + 2 is where the host begins and the user
        // info belongs.
        url.insert(url.find("//") + 2, "user:PASSWORD@");
        client.addRequest(url, recorder.callback(0));
        ASSERT_TRUE(recorder.waitFor(1));
    }
    std::string text = capture.Text();
    // The path must be there: without this check an empty log would pass all the checks below.
    EXPECT_NE(text.find("/secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("api_key"), std::string::npos) << text;
    EXPECT_EQ(text.find("PASSWORD"), std::string::npos) << text;
    EXPECT_EQ(text.find("frag"), std::string::npos) << text;
}

// A password in the URL goes to its own server only, not to the one a redirect names.
TEST_F(UrlClientTest, CredentialsStayWithTheirServerAcrossRedirects)
{
    HttpTestServer other;
    ASSERT_TRUE(other.IsRunning());
    other.Route("/tile", HttpTestResponse::Ok("tile"));
    server.Route("/moved", HttpTestResponse::Redirect(other.Url("/tile"), 302));
    UrlClient client(fastOptions(1));
    std::string url = server.Url("/moved");
    url.insert(url.find("//") + 2, "user:PASSWORD@");
    client.addRequest(url, recorder.callback(0));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.of(0).content, "tile") << recorder.of(0).error;
    ASSERT_EQ(server.Requests().size(), 1u);
    // Shows that the password was really sent; otherwise its absence on the other server would
    // prove nothing.
    EXPECT_FALSE(server.Requests()[0].Header("Authorization").empty());
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_TRUE(other.Requests()[0].Header("Authorization").empty());
}

// Idle workers start requests at once; with all four busy, the oldest waiting request is the
// next one taken.
TEST_F(UrlClientTest, ServesInOrderOverFourWorkers)
{
    for (const char* path : {"/h0", "/h1", "/h2", "/h3", "/a", "/b"})
        server.Route(path, HttpTestResponse::Held(path));

    UrlClient client(fastOptions(4));
    client.addRequest(server.Url("/h0"), recorder.callback(0));
    client.addRequest(server.Url("/h1"), recorder.callback(1));
    client.addRequest(server.Url("/h2"), recorder.callback(2));
    // Three held at once: three workers took them in parallel.
    for (const char* path : {"/h0", "/h1", "/h2"})
        ASSERT_TRUE(server.WaitForRequests(path, 1)) << path;
    client.addRequest(server.Url("/h3"), recorder.callback(3));
    // Three workers are held, so /h3 can only arrive if a fourth one was free.
    ASSERT_TRUE(server.WaitForRequests("/h3", 1));

    client.addRequest(server.Url("/a"), recorder.callback(4));
    client.addRequest(server.Url("/b"), recorder.callback(5));
    // Frees exactly one worker, which must take /a, the older of the two waiting requests.
    server.Release("/h0");
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(server.WaitForRequests("/a", 1));
    // Every worker is busy again (h1, h2, h3, a): b has not been taken.
    EXPECT_EQ(server.RequestCount("/b"), 0);

    // /b is requested only once a worker is free, perhaps after its Release, so a release has to
    // hold for later requests too.
    for (const char* path : {"/h1", "/h2", "/h3", "/a", "/b"})
        server.Release(path);
    ASSERT_TRUE(recorder.waitFor(6));
    for (const UrlRecorder::Answer& answer : recorder.all())
        EXPECT_FALSE(answer.failed) << answer.tag << " " << answer.error;
}

TEST_F(UrlClientTest, CancelAnswersOnceWhetherQueuedOrRunning)
{
    server.Route("/run", HttpTestResponse::Held("run"));
    server.Route("/ok", HttpTestResponse::Ok("ok"));
    // With a single worker held on /run, the next request is certain to stay queued.
    UrlClient client(fastOptions(1));
    uint64_t running = client.addRequest(server.Url("/run"), recorder.callback(0));
    ASSERT_TRUE(server.WaitForRequests("/run", 1));
    uint64_t queued = client.addRequest(server.Url("/ok"), recorder.callback(1));

    client.cancelRequest(queued);
    // A queued request is answered inside cancelRequest, on the calling thread, so the count needs
    // no wait. A caller must therefore not hold a plain mutex that its callback locks as well.
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.of(1).error, "Request cancelled");
    EXPECT_EQ(recorder.of(1).thread, std::this_thread::get_id());

    client.cancelRequest(running);
    // A running transfer has to be aborted first, so its answer may come after cancelRequest has
    // returned.
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.of(0).error, "Request cancelled");

    // Cancelling ids that were already answered, or one that was never given out, must do nothing.
    client.cancelRequest(running);
    client.cancelRequest(queued);
    client.cancelRequest(999);
    // A later request still works on the same worker; nothing was answered twice.
    client.addRequest(server.Url("/ok"), recorder.callback(2));
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_FALSE(recorder.of(2).failed) << recorder.of(2).error;
    for (auto [tag, count] : recorder.tally())
        EXPECT_EQ(count, 1) << tag;
    server.Release("/run");
}

// Stalled transfers are aborted at once (well before their time-out) and queued requests are
// answered in the order they were added, all before the destructor returns.
TEST_F(UrlClientTest, DestructionAnswersQueuedAndAbortsStalledTransfers)
{
    for (const char* path : {"/h0", "/h1", "/h2", "/h3"})
        server.Route(path, HttpTestResponse::Held(path));
    server.Route("/ok", HttpTestResponse::Ok("ok"));

    auto client = std::make_unique<UrlClient>(fastOptions(4));
    for (int i = 0; i < 4; ++i)
        client->addRequest(server.Url("/h" + std::to_string(i)), recorder.callback(i));
    for (const char* path : {"/h0", "/h1", "/h2", "/h3"})
        ASSERT_TRUE(server.WaitForRequests(path, 1)) << path;
    // All four workers are held, so these two stay queued; tags from 10 up mark them for the order
    // check below.
    client->addRequest(server.Url("/ok"), recorder.callback(10));
    client->addRequest(server.Url("/ok"), recorder.callback(11));

    Gate destroyed;
    // The client is destroyed on a thread of its own so that the test can give up waiting; a stuck
    // destructor called directly would hang the whole run.
    std::thread destroyer([&] {
        client.reset();
        destroyed.Open();
    });
    bool returned = destroyed.Wait();
    // If the wait timed out, the held responses are let go so that the destructor can end and the
    // join below returns.
    if (!returned)
        for (const char* path : {"/h0", "/h1", "/h2", "/h3"})
            server.Release(path);
    // Join before the assertion: a failed ASSERT leaves the function, and destroying a std::thread
    // that is still joinable ends the program.
    destroyer.join();
    ASSERT_TRUE(returned) << "a stalled transfer kept the client from shutting down";

    std::vector<UrlRecorder::Answer> answers = recorder.all();
    ASSERT_EQ(answers.size(), 6u);
    std::vector<int> queuedOrder;
    for (const UrlRecorder::Answer& answer : answers)
    {
        EXPECT_EQ(answer.error, "Request cancelled") << answer.tag;
        // Only the queued requests have a fixed order; the four aborted transfers may be answered
        // in any.
        if (answer.tag >= 10)
            queuedOrder.push_back(answer.tag);
    }
    EXPECT_EQ(queuedOrder, (std::vector<int>{10, 11}));
    // The queued requests were answered without ever being sent.
    EXPECT_EQ(server.RequestCount("/ok"), 0);
}

TEST_F(UrlClientTest, IdleClientsShutDownAtOnce)
{
    for (int i = 0; i < 50; ++i)
    {
        UrlClient client(fastOptions(4));
        // Five of the 50 clients (i = 0, 10, 20, 30, 40) are destroyed right after a request was
        // added, so it may be queued, running or done. Its null callback must be accepted and not
        // called.
        if (i % 10 == 0)
        {
            server.Route("/ok", HttpTestResponse::Ok("ok"));
            client.addRequest(server.Url("/ok"), nullptr);
        }
    }
    // Options out of range must still give a client that answers: taken literally, zero threads
    // would leave the request waiting for ever.
    UrlClient::Options odd;
    odd.numberOfThreads = 0;
    odd.connectionTimeoutMs = -5;
    odd.requestTimeoutMs = 0;
    UrlClient client(odd);
    server.Route("/one", HttpTestResponse::Ok("one"));
    client.addRequest(server.Url("/one"), recorder.callback(0));
    ASSERT_TRUE(recorder.waitFor(1));
}
