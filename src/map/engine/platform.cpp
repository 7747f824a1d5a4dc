#include "map/engine/platform.h"

#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace MapEngine
{

namespace
{
const char* const kShuttingDown = "Shutting down";
const char* const kCanceled = "Request canceled";
} // namespace

UrlClient::Options Platform::defaultUrlOptions()
{
    UrlClient::Options options;
    options.numberOfThreads = 4;
    options.connectionTimeoutMs = 3000;
    options.requestTimeoutMs = 30000;
    return options;
}

Platform::Platform() : Platform(defaultUrlOptions()) {}

Platform::Platform(UrlClient::Options options) : client(std::make_unique<UrlClient>(options)) {}

Platform::~Platform() { shutdown(); }

UrlRequestHandle Platform::startUrlRequest(Url url, UrlCallback&& callback)
{
    if (isShutdown.load())
    {
        if (callback)
            callback(UrlResponse{{}, kShuttingDown});
        return 0;
    }
    UrlRequestHandle handle = ++counter;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        table[handle] = Entry{std::move(callback), 0};
    }
    // The entry exists before the client can answer, so even an immediate answer finds it.
    uint64_t clientId = client->addRequest(
        url.string(), [this, handle](UrlResponse&& response) { onUrlResponse(handle, std::move(response)); });
    {
        std::lock_guard<std::mutex> lock(tableLock);
        auto it = table.find(handle);
        if (it != table.end())
            it->second.clientId = clientId;
    }
    return handle;
}

void Platform::onUrlResponse(UrlRequestHandle handle, UrlResponse&& response)
{
    if (isShutdown.load())
        return;
    UrlCallback callback;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        auto it = table.find(handle);
        if (it == table.end())
            return;
        callback = std::move(it->second.callback);
        table.erase(it);
    }
    if (callback)
        callback(std::move(response));
}

void Platform::cancelUrlRequest(UrlRequestHandle handle)
{
    if (handle == 0)
        return;
    UrlCallback callback;
    uint64_t clientId = 0;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        auto it = table.find(handle);
        if (it == table.end())
            return;
        callback = std::move(it->second.callback);
        clientId = it->second.clientId;
        table.erase(it);
    }
    if (callback)
        callback(UrlResponse{{}, kCanceled});
    // The client's own answer to this finds no entry and is dropped.
    if (client && clientId != 0)
        client->cancelRequest(clientId);
}

void Platform::shutdown()
{
    // Destroying the client answers its queued and running requests through onUrlResponse, on
    // this thread and on its workers, and returns once its threads have ended.
    std::unique_ptr<UrlClient> ending = std::move(client);
    ending.reset();

    if (isShutdown.exchange(true))
        return;

    std::unordered_map<UrlRequestHandle, Entry> remaining;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        remaining.swap(table);
    }
    // Outside the lock: a callback that reaches back into the Platform finds it shut down
    // instead of deadlocking it.
    for (auto& [handle, entry] : remaining)
        if (entry.callback)
            entry.callback(UrlResponse{{}, kShuttingDown});
}

void Platform::requestRender() const
{
    renderRequested.store(true);
    if (void (*wake)() = wakeFunction.load())
        wake();
}

size_t Platform::pendingRequestCount() const
{
    std::lock_guard<std::mutex> lock(tableLock);
    return table.size();
}

void logMsg(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    LOG_DEBUG("%s", text.data());
}

} // namespace MapEngine
