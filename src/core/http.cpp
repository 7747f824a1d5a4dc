#include "core/http.h"

#include "core/log.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace
{
// Every easy handle is made after libcurl's global set-up, whoever asks first.
void EnsureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CURL* CreateCurlHandle()
{
    EnsureCurlGlobalInit();
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "quillmarsh");
    // URLs come from scene files and servers: never let one reach a file or another protocol.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    return handle;
}

// The calling thread's handle; its destructor runs when the thread ends.
struct ThreadCurlHandle
{
    bool created = false;
    CURL* handle = nullptr;
    ~ThreadCurlHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

thread_local ThreadCurlHandle t_curl;
} // namespace

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<HttpBodySink*>(target);
    if (!sink)
        return 0;
    if (count != 0 && size > sink->limit / count)
    {
        sink->tooLarge = true;
        return 0;
    }
    const size_t bytes = size * count;
    if (bytes > sink->limit - sink->bytes.size())
    {
        sink->tooLarge = true;
        return 0;
    }
    try
    {
        const size_t used = sink->bytes.size();
        sink->bytes.resize(used + bytes);
        if (bytes != 0)
            std::memcpy(sink->bytes.data() + used, data, bytes);
    }
    catch (...)
    {
        sink->failed = true;
        return 0;
    }
    return bytes;
}

std::string UrlForLog(const std::string& url)
{
    size_t query = url.find('?');
    return query == std::string::npos ? url : url.substr(0, query + 1);
}

CURL* InitThreadCurlHandle()
{
    if (!t_curl.created)
    {
        t_curl.handle = CreateCurlHandle();
        t_curl.created = t_curl.handle != nullptr;
    }
    return t_curl.handle;
}

bool HttpGetWithHandle(CURL* handle, const std::string& url, std::vector<uint8_t>& body, size_t maxBytes,
                       std::string* failure)
{
    const auto fail = [failure](std::string reason) {
        if (failure)
            *failure = std::move(reason);
        return false;
    };
    if (!handle)
        return fail("no transfer handle could be made");
    HttpBodySink sink;
    sink.limit = maxBytes;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Refuses a declared length past the limit before any byte arrives; the sink counts the rest.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    CURLcode result = curl_easy_perform(handle);
    // The handle outlives this call: never leave it pointing at the local buffer.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    {
        LOG_ERROR("HttpGet: the body of %s is larger than %zu bytes\n", UrlForLog(url).c_str(), maxBytes);
        return fail("the answer is larger than " + std::to_string(maxBytes) + " bytes");
    }
    if (sink.failed)
    {
        LOG_ERROR("HttpGet: out of memory for the body of %s\n", UrlForLog(url).c_str());
        return fail("out of memory for the answer");
    }
    if (result != CURLE_OK)
        return fail(curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return fail("HTTP status " + std::to_string(status));
    body = std::move(sink.bytes);
    return true;
}

bool HttpGet(const std::string& url, std::vector<uint8_t>& body, size_t maxBytes, std::string* failure)
{
    return HttpGetWithHandle(InitThreadCurlHandle(), url, body, maxBytes, failure);
}

CurlWorkerContext& CurlWorkerContext::Global()
{
    static CurlWorkerContext context;
    return context;
}

CurlWorkerContext::~CurlWorkerContext()
{
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wasRunning = running.load();
        running.store(false);
        queue.clear();
    }
    if (wasRunning)
    {
        condition.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }
    if (started)
        curl_global_cleanup();
}

void CurlWorkerContext::Start()
{
    if (started)
        return;
    started = true;
    // Paired with the clean-up in the destructor; before any handle is made.
    curl_global_init(CURL_GLOBAL_ALL);
    InitThreadCurlHandle();
    running.store(true);
    for (int i = 0; i < kThreadCount; ++i)
        threads[i] = std::thread(&CurlWorkerContext::Run, this, i);
}

void CurlWorkerContext::Stop() {}

void CurlWorkerContext::Enqueue(const std::string& url, std::function<void(bool, std::vector<uint8_t>&)> callback)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(Request{url, std::move(callback)});
    }
    condition.notify_one();
}

void CurlWorkerContext::ClearQueue()
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
}

void CurlWorkerContext::Run(int)
{
    CURL* handle = CreateCurlHandle();
    for (;;)
    {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return !queue.empty() || !running.load(); });
            if (!running.load())
                break;
            request.url = queue.front().url;
            request.callback = std::move(queue.front().callback);
            queue.erase(queue.begin());
        }
        if (request.url.empty() || !request.callback)
            continue;
        std::vector<uint8_t> body;
        bool ok = HttpGetWithHandle(handle, request.url, body);
        // An exception must not end this thread (and with it the process).
        try
        {
            request.callback(ok, body);
        }
        catch (const std::exception& error)
        {
            LOG_ERROR("CurlWorkerContext: a request callback failed: %s\n", error.what());
        }
        catch (...)
        {
            LOG_ERROR("CurlWorkerContext: a request callback failed\n");
        }
    }
    if (handle)
        curl_easy_cleanup(handle);
}
