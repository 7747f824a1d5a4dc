#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace MapEngine
{

// The answer to one URL request. error is null for a completed transfer, else a text that lives
// only while the callback runs ("Shutting down", "Request canceled", "Request cancelled",
// "Response too large" or the transfer library's message).
struct UrlResponse
{
    std::vector<char> content;
    const char* error = nullptr;
};

using UrlCallback = std::function<void(UrlResponse&&)>;

// Names one request of a Platform; 0 is no request.
using UrlRequestHandle = uint64_t;

} // namespace MapEngine
