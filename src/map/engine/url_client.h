#pragma once

#include "core/http.h"
#include "map/engine/url_response.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MapEngine
{

// HTTP(S) downloads on a fixed pool of worker threads, each with its own transfer handle, serving
// one first-in-first-out queue. Every request added is answered exactly once: by its worker
// (on that worker's thread), by cancelRequest (on the calling thread) or by the destructor (on
// the destroying thread). Callbacks must not call back into the client.
//
// The transfers share the program's one handle set-up (core's CreateHttpHandle): only http and
// https are fetched, redirects included (at most 20, from https to https only), TLS peers are
// verified, each transfer is bounded in time by the options and in size by maxResponseBytes (after
// gzip decoding). Failed transfers are logged without the URL's query and user info.
class UrlClient
{
public:
    struct Options
    {
        int32_t numberOfThreads = 4;
        int32_t connectionTimeoutMs = 3000;
        int32_t requestTimeoutMs = 30000;
        // A body beyond this many bytes fails the request with "Response too large".
        int64_t maxResponseBytes = 32 * 1024 * 1024;
    };

    // Starts the workers at once. A thread count below 1 is raised to 1; other values below 1 take
    // the defaults.
    explicit UrlClient(Options options);
    // Answers queued requests "Request cancelled" in queue order, makes running transfers abort
    // at once with the same answer (one that completes first answers normally), joins the workers.
    ~UrlClient();
    UrlClient(const UrlClient&) = delete;
    UrlClient& operator=(const UrlClient&) = delete;

    // Ids are 1, 2, 3 ... in call order.
    uint64_t addRequest(const std::string& url, UrlCallback callback);
    // A queued request is answered "Request cancelled" on the calling thread; a running one aborts
    // and its worker answers the same. An id already answered does nothing.
    void cancelRequest(uint64_t id);

    // libcurl's progress callback; user is the worker's task slot.
    static int progressCallback(void* user, double downloadTotal, double downloaded, double uploadTotal,
                                double uploaded);

private:
    struct Request
    {
        std::string url;
        UrlCallback callback;
        uint64_t id = 0;
        bool cancelled = false;
    };

    // One per worker. Everything but cancelled and wakeup belongs to the worker; id is written
    // under the mutex so that cancelRequest can find it.
    struct TaskSlot
    {
        Request request;
        std::atomic<bool> cancelled{false};
        HttpBodySink body;
        // libcurl multi handle the worker waits on; woken by cancellation. Null when libcurl
        // could not make one (the transfer then notices cancellation at its next progress report).
        void* wakeup = nullptr;
    };

    void workerLoop(uint32_t index);
    void wake(TaskSlot& slot);

    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<TaskSlot>> slots;
    std::vector<Request> queue;
    std::condition_variable condition;
    std::mutex mutex;
    Options options;
    uint64_t counter = 0;
    bool running = true;
};

// Registered with atexit by the process-wide libcurl set-up.
void curlGlobalCleanup();

} // namespace MapEngine
