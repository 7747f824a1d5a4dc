#include "core/http.h"

#include "core/log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <strings.h>
#include <utility>

namespace
{
// Every easy handle is made after libcurl's global set-up, whoever asks first.
void EnsureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A handle of HttpGet and its relatives: redirects not followed, name look-ups kept for the
// handle's whole life.
CURL* CreateGetHandle()
{
    CURL* handle = CreateHttpHandle(HttpHandleRules{});
    if (handle)
        curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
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

// The outcome of a finished transfer: the body moves out only for a whole answer with status 200.
// On false, a given failure text gets the reason for the user.
bool FinishTransfer(CURL* handle, const std::string& url, HttpBodySink& sink, CURLcode result,
                    std::vector<uint8_t>& body, std::string* failure)
{
    const auto fail = [failure](std::string reason) {
        if (failure)
            *failure = std::move(reason);
        return false;
    };
    // The handle may outlive this call: never leave it pointing at the local buffer.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    {
        LOG_ERROR("HttpGet: the body of %s is larger than %zu bytes\n", UrlForLog(url).c_str(), sink.limit);
        return fail("the answer is larger than " + std::to_string(sink.limit) + " bytes");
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

// Runs the prepared transfer on a multi handle of its own, so that the stall, the cancel flag and
// the progress are looked at every 0.1 s whatever state the transfer is in.
CURLcode RunDownload(CURL* handle, const std::string& url, const HttpDownloadOptions& options)
{
    using Clock = std::chrono::steady_clock;
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
    {
        if (multi)
            curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    // The bytes received so far, also published as the progress.
    curl_off_t reportedBytes = 0;
    Clock::time_point reported = Clock::now();
    auto progress = [&] {
        curl_off_t bytes = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (options.receivedBytes)
            options.receivedBytes->store(static_cast<uint64_t>(bytes));
        if (options.expectedBytes)
            options.expectedBytes->store(length > 0 ? static_cast<uint64_t>(length) : 0);
        const Clock::time_point now = Clock::now();
        if (options.onProgress && bytes != reportedBytes && now - reported >= std::chrono::milliseconds(100))
        {
            reportedBytes = bytes;
            reported = now;
            options.onProgress();
        }
        return bytes;
    };
    CURLcode result = CURLE_OK;
    bool stopped = false; // by the cancel flag or a stall, each with its own log line
    curl_off_t lastBytes = 0;
    Clock::time_point lastChange = Clock::now();
    for (;;)
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        const curl_off_t bytes = progress();
        if (running == 0)
        {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi, &left);
            result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (bytes != lastBytes)
        {
            lastBytes = bytes;
            lastChange = now;
        }
        if (options.cancel && options.cancel->load())
        {
            LOG_INFO("HttpDownload: %s cancelled\n", UrlForLog(url).c_str());
            result = CURLE_ABORTED_BY_CALLBACK;
            stopped = true;
            break;
        }
        if (now - lastChange >= std::chrono::seconds(options.stallSeconds))
        {
            LOG_ERROR("HttpDownload: no data from %s for %ld s\n", UrlForLog(url).c_str(), options.stallSeconds);
            result = CURLE_OPERATION_TIMEDOUT;
            stopped = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    if (!stopped && result == CURLE_OPERATION_TIMEDOUT)
        LOG_ERROR("HttpDownload: %s took longer than %ld s\n", UrlForLog(url).c_str(), options.totalSeconds);
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}
} // namespace

CURL* CreateHttpHandle(const HttpHandleRules& rules)
{
    EnsureCurlGlobalInit();
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Time-outs must not use signals on a worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "quillmarsh");
    // URLs come from scene files and servers: never let one reach a file or another protocol, not
    // even through a redirect, and always verify the peer.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, rules.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, rules.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, rules.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, rules.totalTimeoutMs);
    return handle;
}

void PrepareHttpTransfer(CURL* handle, const std::string& url, HttpBodySink& sink, size_t maxBytes)
{
    sink.bytes.clear();
    sink.limit = maxBytes;
    sink.tooLarge = false;
    sink.failed = false;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    // A transfer that began over TLS stays there: a redirect must not carry its query, which may
    // hold an access key, on to plain http.
    const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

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

namespace
{
// For a text libcurl refuses. Where the authority starts: after "scheme:" and the one to three
// slashes that libcurl takes after it (a scheme being whatever stands before the first ":" and holds
// no "/", "?", "#" or "@"), after a leading "//", else at the start, since libcurl takes a URL
// without a scheme for http.
size_t AuthorityStart(const std::string& url)
{
    const size_t colon = url.find_first_of(":/?#@");
    if (colon != std::string::npos && colon > 0 && url[colon] == ':')
    {
        const size_t slashes = std::min(url.find_first_not_of('/', colon + 1), url.size()) - (colon + 1);
        if (slashes >= 1 && slashes <= 3)
            return colon + 1 + slashes;
    }
    return url.compare(0, 2, "//") == 0 ? 2 : 0;
}

// A text libcurl refuses, cut before its first "?" or "#" and without anything that may be user
// info. No reading of such a text is sure, so every doubt goes to the secret: a password may hold
// "/", ":" or "@", so the user info runs to the last "@" before the cut, and it may hold "?" or "#"
// too, so with an "@" after the cut nothing past the scheme is shown.
std::string ShapedUserInfoDropped(const std::string& url)
{
    const size_t host = AuthorityStart(url);
    const size_t cut = std::min(url.find_first_of("?#"), url.size());
    // The "?" stays, as the sign that a query was left out.
    const std::string mark = cut < url.size() && url[cut] == '?' ? "?" : "";
    if (url.find('@', cut) != std::string::npos)
        return url.substr(0, host) + mark;
    const size_t at = cut > host ? url.rfind('@', cut - 1) : std::string::npos;
    const size_t kept = at == std::string::npos || at < host ? host : at + 1;
    return url.substr(0, host) + url.substr(kept, cut - kept) + mark;
}

// The URL as libcurl reads it for a transfer (a missing scheme guessed, the same flags), written
// back without its user, password, login options, query and fragment; false when libcurl refuses
// the text.
bool CurlReadingForLog(const std::string& url, std::string& shown)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    bool read =
        curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    char* text = nullptr;
    const bool query = read && curl_url_get(parsed, CURLUPART_QUERY, &text, 0) == CURLUE_OK;
    curl_free(text);
    text = nullptr;
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        read = read && curl_url_set(parsed, part, nullptr, 0) == CURLUE_OK;
    read = read && curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text;
    if (read)
        // The "?" stays, as the sign that a query was left out.
        shown = std::string(text) + (query ? "?" : "");
    curl_free(text);
    curl_url_cleanup(parsed);
    return read;
}
} // namespace

std::string UrlForLog(const std::string& url)
{
    std::string shown;
    return CurlReadingForLog(url, shown) ? shown : ShapedUserInfoDropped(url);
}

CURL* InitThreadCurlHandle()
{
    if (!t_curl.created)
    {
        t_curl.handle = CreateGetHandle();
        t_curl.created = t_curl.handle != nullptr;
    }
    return t_curl.handle;
}

bool HttpGetWithHandle(CURL* handle, const std::string& url, std::vector<uint8_t>& body, size_t maxBytes,
                       std::string* failure)
{
    if (!handle)
    {
        if (failure)
            *failure = "no transfer handle could be made";
        return false;
    }
    HttpBodySink sink;
    PrepareHttpTransfer(handle, url, sink, maxBytes);
    return FinishTransfer(handle, url, sink, curl_easy_perform(handle), body, failure);
}

bool HttpDownload(const std::string& url, std::vector<uint8_t>& body, const HttpDownloadOptions& options)
{
    CURL* handle = CreateGetHandle();
    if (!handle)
        return false;
    if (options.receivedBytes)
        options.receivedBytes->store(0);
    if (options.expectedBytes)
        options.expectedBytes->store(0);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.totalSeconds);
    HttpBodySink sink;
    PrepareHttpTransfer(handle, url, sink, options.maxBytes);
    const bool done = FinishTransfer(handle, url, sink, RunDownload(handle, url, options), body, nullptr);
    curl_easy_cleanup(handle);
    return done;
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
    CURL* handle = CreateGetHandle();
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
