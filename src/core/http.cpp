#include "core/http.h"

#include <mutex>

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
    size_t bytes = size * count;
    auto* body = static_cast<std::vector<uint8_t>*>(target);
    body->insert(body->end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + bytes);
    return bytes;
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

bool HttpGetWithHandle(CURL* handle, const std::string& url, std::vector<uint8_t>& body)
{
    if (!handle)
        return false;
    std::vector<uint8_t> received;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    CURLcode result = curl_easy_perform(handle);
    // The handle outlives this call: never leave it pointing at the local buffer.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (result != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return false;
    body = std::move(received);
    return true;
}

bool HttpGet(const std::string& url, std::vector<uint8_t>& body)
{
    return HttpGetWithHandle(InitThreadCurlHandle(), url, body);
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
        request.callback(ok, body);
    }
    if (handle)
        curl_easy_cleanup(handle);
}
