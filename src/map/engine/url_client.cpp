/*
 * Runs queued downloads on worker threads and hands each result to its callback. addRequest queues
 * under the mutex and wakes one worker, which moves the request into its own slot, transfers it
 * with the lock released and answers it. Whoever takes a request out of the queue under the mutex,
 * be it worker, cancelRequest or destructor, owes its answer, which is what keeps answers to one
 * per request. Running transfers are stopped through the slot's atomic flag plus a wake-up of its
 * multi handle.
 */
#include "map/engine/url_client.h"

#include "core/log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

namespace MapEngine
{

namespace
{
const char* const kCancelled = "Request cancelled";
const char* const kTooLarge = "Response too large";
const char* const kOutOfMemory = "Out of memory for the response";
constexpr long kMaxRedirects = 20;

// libcurl's global set-up, once, while static objects are built (before any thread exists).
struct CurlGlobalSetup
{
    CurlGlobalSetup()
    {
        curl_global_init(CURL_GLOBAL_ALL);
        std::atexit(&curlGlobalCleanup);
    }
};
const CurlGlobalSetup g_curlSetup;

void answer(UrlCallback& callback, UrlResponse&& response)
{
    if (!callback)
        return;
    // A throwing callback must not take a worker thread (or the destructor) down with it.
    try
    {
        callback(std::move(response));
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Map engine URL callback failed: %s\n", e.what());
    }
    catch (...)
    {
        LOG_ERROR("Map engine URL callback failed\n");
    }
}
} // namespace

void curlGlobalCleanup() { curl_global_cleanup(); }

UrlClient::UrlClient(Options options_) : options(options_)
{
    // 0 would mean "no limit" to libcurl: values below 1 take the defaults.
    const Options defaults;
    options.numberOfThreads = std::max(options.numberOfThreads, 1);
    if (options.connectionTimeoutMs < 1)
        options.connectionTimeoutMs = defaults.connectionTimeoutMs;
    if (options.requestTimeoutMs < 1)
        options.requestTimeoutMs = defaults.requestTimeoutMs;
    if (options.maxResponseBytes < 1)
        options.maxResponseBytes = defaults.maxResponseBytes;

    // All slots exist before the first thread starts: workers index the vector without the lock,
    // so it must not grow under them.
    for (int32_t i = 0; i < options.numberOfThreads; ++i)
    {
        auto slot = std::make_unique<TaskSlot>();
        slot->wakeup = curl_multi_init();
        slots.push_back(std::move(slot));
    }
    for (int32_t i = 0; i < options.numberOfThreads; ++i)
        workers.emplace_back(&UrlClient::workerLoop, this, static_cast<uint32_t>(i));
}

UrlClient::~UrlClient()
{
    std::vector<Request> dropped;
    {
        // Flags and running change under one lock. A worker has either taken its request already
        // and sees the flag, or finds running false and leaves; set outside the lock, a flag could
        // be overwritten by a worker just taking a request.
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(queue);
        for (auto& slot : slots)
            slot->cancelled.store(true);
        running = false;
    }
    condition.notify_all();
    for (auto& slot : slots)
        wake(*slot);
    // Answered outside the lock, in queue order: a callback that touches the client cannot
    // deadlock it, and nothing can be queued any more.
    for (Request& request : dropped)
        answer(request.callback, UrlResponse{{}, kCancelled});
    for (std::thread& worker : workers)
        worker.join();
    // Only after the joins, since the workers use these handles until their loops end.
    for (auto& slot : slots)
        if (slot->wakeup)
            curl_multi_cleanup(static_cast<CURLM*>(slot->wakeup));
}

uint64_t UrlClient::addRequest(const std::string& url, UrlCallback callback)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counting up before use makes the first id 1, so 0 stays free for a slot that has had no
        // request.
        id = ++counter;
        queue.push_back(Request{url, std::move(callback), id, false});
    }
    condition.notify_one();
    return id;
}

void UrlClient::cancelRequest(uint64_t id)
{
    // The callback is moved out under the lock but called after it is released, so no other thread
    // waits on the mutex while it runs.
    UrlCallback callback;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(queue.begin(), queue.end(), [id](const Request& r) { return r.id == id; });
        if (it != queue.end())
        {
            callback = std::move(it->callback);
            queue.erase(it);
            found = true;
        }
    }
    if (found)
    {
        answer(callback, UrlResponse{{}, kCancelled});
        return;
    }
    // Holding the mutex keeps a worker from changing its request between the comparison and the
    // store. A slot keeps its id after answering, so an old id can still match; the flag it sets
    // is overwritten when that worker takes its next request.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& slot : slots)
    {
        if (slot->request.id == id)
        {
            slot->cancelled.store(true);
            wake(*slot);
        }
    }
}

void UrlClient::wake(TaskSlot& slot)
{
    if (slot.wakeup)
        curl_multi_wakeup(static_cast<CURLM*>(slot.wakeup));
}

int UrlClient::progressCallback(void* user, double, double, double, double)
{
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<TaskSlot*>(user)->cancelled.load() ? 1 : 0;
}

void UrlClient::workerLoop(uint32_t index)
{
    TaskSlot& slot = *slots[index];
    HttpHandleRules rules;
    rules.maxRedirects = kMaxRedirects;
    rules.connectTimeoutMs = options.connectionTimeoutMs;
    rules.totalTimeoutMs = options.requestTimeoutMs;
    CURL* easy = CreateHttpHandle(rules);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (easy)
    {
        curl_easy_setopt(easy, CURLOPT_PROGRESSFUNCTION, &UrlClient::progressCallback);
        curl_easy_setopt(easy, CURLOPT_PROGRESSDATA, &slot);
        // libcurl leaves progress reports off by default; without this the callback would not run.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        // HTTP statuses of 400 and above become transfer errors, so a 404 page is not answered as
        // a success.
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    }
    CURLM* multi = static_cast<CURLM*>(slot.wakeup);

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return !queue.empty() || !running; });
            // Checked before the queue is touched: the destructor has emptied it by then, and
            // front() would have nothing to return.
            if (!running)
                break;
            slot.request = std::move(queue.front());
            queue.erase(queue.begin());
            // Also clears a flag left over from the slot's previous request.
            slot.cancelled.store(slot.request.cancelled);
        }
        // libcurl need not write a text for every failure, and an older one would be reported for
        // this request.
        errorBuffer[0] = '\0';

        // Stays in place when there is no easy handle or the multi handle fails, so such requests
        // are still answered with an error.
        CURLcode result = CURLE_FAILED_INIT;
        if (easy)
        {
            PrepareHttpTransfer(easy, slot.request.url, slot.body, static_cast<size_t>(options.maxResponseBytes));
            if (multi && curl_multi_add_handle(multi, easy) == CURLM_OK)
            {
                // The transfer as one blocking step, woken at once by a cancellation.
                int active = 1;
                while (active)
                {
                    if (curl_multi_perform(multi, &active) != CURLM_OK)
                        break;
                    if (!active)
                        break;
                    // Tested after each step and before the wait. A wake-up sent between this test
                    // and the poll is not lost: it makes that poll return at once. The 1000 ms
                    // only bounds a wait in which nothing happens.
                    if (slot.cancelled.load())
                    {
                        result = CURLE_ABORTED_BY_CALLBACK;
                        break;
                    }
                    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
                }
                int left = 0;
                // Read before the handle is removed, because removal discards its message. A
                // cancelled transfer that was still active has none and keeps the abort result set
                // above.
                while (CURLMsg* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        result = message->data.result;
                curl_multi_remove_handle(multi, easy);
            }
            else
            {
                result = curl_easy_perform(easy);
            }
        }

        UrlResponse response;
        // The answer holds a copy (its bytes are chars): without room for it the request fails,
        // not the worker.
        bool copied = true;
        try
        {
            response.content.assign(slot.body.bytes.begin(), slot.body.bytes.end());
        }
        catch (const std::bad_alloc&)
        {
            copied = false;
        }
        slot.body.bytes = {};
        // The order decides the answer: a completed, copied transfer succeeds even if a
        // cancellation came late, and cancellation outranks the memory and size errors.
        // errorBuffer is this thread's own array, so its text holds while the callback runs.
        if (result == CURLE_OK && copied)
            response.error = nullptr;
        else if (result == CURLE_ABORTED_BY_CALLBACK || slot.cancelled.load())
            response.error = kCancelled;
        else if (!copied || slot.body.failed)
            response.error = kOutOfMemory;
        else if (slot.body.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            response.error = kTooLarge;
        else
            response.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
        // Comparing pointers is enough, as kCancelled itself is assigned above; cancellations are
        // not logged.
        if (response.error && response.error != kCancelled)
            LOG_WARNING("Map engine download of %s failed: %s\n", UrlForLog(slot.request.url).c_str(), response.error);

        answer(slot.request.callback, std::move(response));
        // What the callback holds is released here rather than at the next request.
        slot.request.callback = nullptr;
    }
    if (easy)
        curl_easy_cleanup(easy);
}

} // namespace MapEngine
