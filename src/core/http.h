#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The most bytes one call keeps of a body, counted after gzip decoding, so a small compressed
// answer cannot grow without bound. Real tiles stay below a few megabytes; release packages hold
// the program and its data files.
constexpr size_t kHttpTileBodyLimit = size_t{16} << 20;
constexpr size_t kHttpPackageBodyLimit = size_t{64} << 20;

// Blocking GET on the calling thread's own handle (created on first use, kept until the thread
// ends, so connections are reused). True only for a completed transfer with status 200 whose body
// stayed within maxBytes and that took at most 30 s in all; the body then replaces the vector. On
// false the vector is left exactly as it was. Redirects are not followed; only http and https are
// allowed. Update downloads use HttpDownload instead. On false, a given failure text gets the
// reason for the user ("HTTP status 404", the transfer error, the body limit).
[[nodiscard]] bool HttpGet(const std::string& url, std::vector<uint8_t>& body, size_t maxBytes = kHttpTileBodyLimit,
                           std::string* failure = nullptr);
[[nodiscard]] bool HttpGetWithHandle(CURL* handle, const std::string& url, std::vector<uint8_t>& body,
                                     size_t maxBytes = kHttpTileBodyLimit, std::string* failure = nullptr);

// A download that may take minutes on a slow link (release packages). Instead of the whole-transfer
// limit of HttpGet it fails when no byte arrives for stallSeconds (connecting and waiting for the
// answer included) or when it has run totalSeconds in all, and another thread may stop it or watch
// its progress.
struct HttpDownloadOptions
{
    size_t maxBytes = kHttpPackageBodyLimit;
    long stallSeconds = 30;
    long totalSeconds = 30 * 60;
    // Set from any thread to stop the transfer; the call then returns within about 0.1 s.
    const std::atomic<bool>* cancel = nullptr;
    // Body bytes received so far, and the length the server announced (0 while unknown); stored
    // during the transfer for other threads to read.
    std::atomic<uint64_t>* receivedBytes = nullptr;
    std::atomic<uint64_t>* expectedBytes = nullptr;
    // Called on the transferring thread after the received bytes changed (at most every 0.1 s);
    // null for none. Must not throw.
    void (*onProgress)() = nullptr;
};

// HttpGet with those limits, on a handle of its own (the thread's handle keeps its settings). True
// only for a completed transfer with status 200 within maxBytes; on false, with a log line for a
// stall, the total limit or a cancel, the vector is left as it was.
[[nodiscard]] bool HttpDownload(const std::string& url, std::vector<uint8_t>& body, const HttpDownloadOptions& options);

// Creates the calling thread's handle once and returns it; released when the thread ends.
// Null when libcurl could not create one.
CURL* InitThreadCurlHandle();

// What differs between the program's transfer handles: HttpGet and HttpDownload take a redirect
// as the answer it is (a failure), the map engine's URL client follows it.
struct HttpHandleRules
{
    // 0: redirects are not followed. Otherwise at most this many, to http and https only, and from
    // an https URL to https only.
    long maxRedirects = 0;
    // 0: connecting is bounded by the whole transfer's limit only.
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 30 * 1000;
};

// A new easy handle with the set-up every transfer of the program shares: http and https only,
// TLS peers and host names verified, no signals, gzip accepted, the product's user agent, the body
// into an HttpBodySink (see PrepareHttpTransfer); then the rules. Null when libcurl cannot make
// one; the caller cleans it up.
CURL* CreateHttpHandle(const HttpHandleRules& rules);

// Where one transfer's body goes.
struct HttpBodySink
{
    std::vector<uint8_t> bytes;
    size_t limit = kHttpTileBodyLimit;
    // Set when the body outgrew the limit or could not be stored; the transfer then stops.
    bool tooLarge = false;
    bool failed = false;
};

// Points a handle of CreateHttpHandle at the URL and at an emptied sink of maxBytes for its next
// transfer; a declared length past the limit is refused before any byte arrives
// (CURLE_FILESIZE_EXCEEDED). The sink must outlive the transfer.
void PrepareHttpTransfer(CURL* handle, const std::string& url, HttpBodySink& sink, size_t maxBytes);

// Appends the received bytes to the HttpBodySink behind target. Returns the byte count taken, or
// 0, which stops the transfer, when they would pass the limit or cannot be stored. Never throws:
// libcurl's C frames lie between it and any handler.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* target);

// The URL as a log line may show it, so that no access key or password reaches a log line: as
// libcurl reads it for a transfer (its URL parser with the transfer's flags: a missing scheme taken
// as http), written back without the user name, password and login options libcurl would send,
// cut after its "?" and without a fragment. A text libcurl refuses is shown cut before its first
// "?" or "#" (the "?" kept), without anything before the host that may be user info, whatever the
// password holds: to the last "@" before the cut, and past the scheme when an "@" follows the cut.
std::string UrlForLog(const std::string& url);

// Four threads serving a first-in, first-out request queue. The process-wide instance is
// started by main; its tear-down at exit joins the threads and ends libcurl.
class CurlWorkerContext
{
public:
    struct Request
    {
        std::string url;
        std::function<void(bool, std::vector<uint8_t>&)> callback;
    };

    static CurlWorkerContext& Global();

    CurlWorkerContext() = default;
    ~CurlWorkerContext();
    CurlWorkerContext(const CurlWorkerContext&) = delete;
    CurlWorkerContext& operator=(const CurlWorkerContext&) = delete;

    // Initialises libcurl, creates the calling thread's handle and starts the threads; a second
    // call does nothing.
    void Start();
    // The threads end when the context is destroyed.
    void Stop();
    void Enqueue(const std::string& url, std::function<void(bool, std::vector<uint8_t>&)> callback);
    void ClearQueue();

    static constexpr int kThreadCount = 4;

private:
    void Run(int index);

    std::atomic<bool> running{false};
    std::thread threads[kThreadCount];
    std::vector<Request> queue;
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false; // Start's own set-up, undone by the destructor only
};
