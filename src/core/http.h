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

// Blocking GET on the calling thread's own handle (created on first use, kept until the thread
// ends, so connections are reused). True only for a completed transfer with status 200; the body
// then replaces the vector. On false the vector is left exactly as it was. Redirects are not
// followed; only http and https are allowed.
[[nodiscard]] bool HttpGet(const std::string& url, std::vector<uint8_t>& body);
[[nodiscard]] bool HttpGetWithHandle(CURL* handle, const std::string& url, std::vector<uint8_t>& body);

// Creates the calling thread's handle once and returns it; released when the thread ends.
// Null when libcurl could not create one.
CURL* InitThreadCurlHandle();

// Appends the received bytes to the std::vector<uint8_t> behind target.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* target);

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
