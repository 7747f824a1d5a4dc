#pragma once

#include "map/engine/url.h"
#include "map/engine/url_client.h"
#include "map/engine/url_response.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace MapEngine
{

// The engine's window on the outside world: asynchronous URL requests named by handles, their
// cancellation, an orderly shut-down, the continuous-rendering flag and the render request.
//
// Every request is answered exactly once: by its transfer (on a URL worker thread), by
// cancelUrlRequest ("Request canceled", on the calling thread), by the shut-down ("Request
// cancelled" or "Shutting down") or, after the shut-down, at once by startUrlRequest ("Shutting
// down"). Whoever takes a handle out of the table under its lock is the one who answers it.
// Start, cancel, shutdown and destruction belong to the owning thread; callbacks must not call
// back into the Platform.
class Platform
{
public:
    Platform();
    // Shuts down if that has not happened; callbacks still waiting are then answered.
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // Handles are 1, 2, 3 ... and never reused; 0 after the shut-down.
    UrlRequestHandle startUrlRequest(Url url, UrlCallback&& callback);
    // Answers the request "Request canceled" and stops its transfer; unknown handles and 0 do
    // nothing.
    void cancelUrlRequest(UrlRequestHandle handle);
    // The route of the URL client's answers into the table; any thread.
    void onUrlResponse(UrlRequestHandle handle, UrlResponse&& response);
    // Safe to call twice.
    void shutdown();

    // Asks the host for a new frame: the request stays until takeRenderRequest, and the wake
    // function, when one is set, tells a host that waits for events. Any thread.
    void requestRender() const;
    // Whether a frame was asked for since the last take, clearing the request. Any thread.
    bool takeRenderRequest() { return renderRequested.exchange(false); }
    bool hasRenderRequest() const { return renderRequested.load(); }
    // Called by every requestRender, on the requesting thread; null for none. It must be safe to
    // call from any thread for as long as it is set.
    void setWakeFunction(void (*wake)()) { wakeFunction.store(wake); }
    void setContinuousRendering(bool on) { continuousRendering.store(on); }
    bool isContinuousRendering() const { return continuousRendering.load(); }

    // Requests not answered yet; for tests and diagnostics.
    size_t pendingRequestCount() const;

    // Options of the URL client a Platform creates.
    static UrlClient::Options defaultUrlOptions();

    // A Platform over a URL client with other options (tests).
    explicit Platform(UrlClient::Options options);

private:
    struct Entry
    {
        UrlCallback callback;
        uint64_t clientId = 0;
    };

    std::atomic<bool> isShutdown{false};
    std::atomic<bool> continuousRendering{false};
    mutable std::atomic<bool> renderRequested{false};
    std::atomic<void (*)()> wakeFunction{nullptr};
    mutable std::mutex tableLock;
    std::unordered_map<UrlRequestHandle, Entry> table;
    std::atomic<uint64_t> counter{0};
    std::unique_ptr<UrlClient> client;
};

// printf-style text to the log, as one debug line; nothing is added to it.
void logMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace MapEngine
