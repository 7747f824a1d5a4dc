#pragma once

#include "support/gate.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The data in gzip framing (what "Content-Encoding: gzip" sends); empty if zlib fails.
std::string GzipCompress(const std::string& data);

// What the test server answers on one path.
struct HttpTestResponse
{
    int status = 200;
    std::string body;
    // Sent as given after the status line and Content-Length.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body goes out gzip-compressed with "Content-Encoding: gzip", whatever the client asked.
    bool gzip = false;
    // The answer waits until HttpTestServer::Release of its path (or the server stops, which
    // closes the connection unanswered).
    bool held = false;
    // With held: the status line, headers and this many body bytes go out at once, the rest after
    // the release.
    size_t sentBeforeHold = 0;
    // The body goes out in pieces of this many bytes, one every dripInterval (0: all at once).
    size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};

    static HttpTestResponse Ok(std::string body);
    static HttpTestResponse Status(int status, std::string body = {});
    static HttpTestResponse Redirect(std::string location, int status = 302);
    static HttpTestResponse Gzip(std::string body);
    // A gzip body that inflates to that many zero bytes (about a thousandth of it on the wire),
    // compressed once here, not per request.
    static HttpTestResponse GzipZeros(size_t decodedBytes);
    static HttpTestResponse Held(std::string body);
    // Held after the first bytes of the body.
    static HttpTestResponse HeldAfter(std::string body, size_t sentBeforeHold);
    static HttpTestResponse Drip(std::string body, size_t bytes, std::chrono::milliseconds interval);
};

// One request as the server received it.
struct HttpTestRequest
{
    std::string method;
    std::string target; // as sent, with the query
    std::string path;   // the target without the query
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (any letter case); empty when none.
    std::string Header(const std::string& name) const;
};

// An HTTP/1.1 server for tests, on its own threads, bound to 127.0.0.1 on a free port. Routes
// map a path (without the query) to an answer; an unknown path gets 404 with the body
// "not found". Connections are kept alive; each one is served on a thread of its own, so a held
// answer does not stop other requests. The destructor stops everything and joins its threads,
// also with held answers still waiting. Every method may be called from any thread.
//
//     HttpTestServer server;
//     ASSERT_TRUE(server.IsRunning());
//     server.Route("/tile.mvt", HttpTestResponse::Ok(bytes));
//     ... HttpGet(server.Url("/tile.mvt"), out) ...
//     EXPECT_EQ(server.RequestCount("/tile.mvt"), 1);
class HttpTestServer
{
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // False when the socket could not be set up; nothing is served then.
    bool IsRunning() const { return listenFd >= 0; }
    uint16_t Port() const { return port; }
    // "http://127.0.0.1:<port>" followed by the path (which may carry a query).
    std::string Url(const std::string& path) const;

    // Sets or replaces the answer of a path; a replaced route is no longer released.
    void Route(const std::string& path, HttpTestResponse response);
    // The answer for every path that starts with prefix and has no route of its own (the longest
    // such prefix wins). Such answers are never held.
    void RoutePrefix(const std::string& prefix, HttpTestResponse response);
    // Lets the held answers of the path go out, those waiting and all later ones.
    void Release(const std::string& path);
    // Holds every answer on a path that starts with prefix, whatever its route, before any byte
    // of it goes out, until ReleasePrefix of the same prefix (or the server stops, which closes
    // the connection unanswered); answers already going out are not stopped.
    void HoldPrefix(const std::string& prefix);
    // Lets the answers the prefix holds go out, those waiting and all later ones.
    void ReleasePrefix(const std::string& prefix);
    // Answers the prefix holds now.
    int HeldCount(const std::string& prefix) const;

    // Requests received on the path so far (counted on arrival, before the answer).
    int RequestCount(const std::string& path) const;
    // Waits until at least count requests have arrived on the path; false on time-out.
    bool WaitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout = kGateTimeout) const;
    // Every request so far, in the order they arrived.
    std::vector<HttpTestRequest> Requests() const;

private:
    struct RouteEntry
    {
        HttpTestResponse response;
        bool released = false;
    };

    void AcceptLoop();
    void Serve(int fd);
    // Waits until the fd is readable; false when the server stops first.
    bool WaitReadable(int fd) const;
    bool Answer(int fd, const HttpTestRequest& request);
    // Waits until the held path is released; false when the server stops or the route goes.
    bool WaitForRelease(std::unique_lock<std::mutex>& lock, const std::string& path);
    // Waits while a held prefix of the path is not released; false when the server stops.
    bool WaitForPrefixRelease(std::unique_lock<std::mutex>& lock, const std::string& path);
    // Sends the body from offset on, dripped as the response asks; false when sending fails or the
    // server stops.
    bool SendBody(int fd, const HttpTestResponse& response, const std::string& body, size_t offset);

    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, RouteEntry> routes;
    std::map<std::string, HttpTestResponse> prefixRoutes;
    // Each held prefix, with the answers it holds now.
    std::map<std::string, int> heldPrefixes;
    std::map<std::string, int> counts;
    std::vector<HttpTestRequest> requests;
    std::vector<std::thread> connections; // joined by the destructor
};
