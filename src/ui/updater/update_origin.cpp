/*
 * Reduces a URL to its origin, the text before the path, and writes it out only after every check
 * has passed. Matching a URL against a known origin goes through the same reduction, then compares
 * text.
 */
#include "ui/updater/update_origin.h"

#include "core/settings.h"

namespace
{
bool IsPlainUrlText(const std::string& url)
{
    for (char c : url)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '\\')
            return false;
    }
    return true;
}
} // namespace

bool GetUpdateOrigin(const std::string& url, bool allowLoopbackHttp, std::string& origin)
{
    if (!IsPlainUrlText(url))
        return false;
    size_t hostStart = 0;
    if (url.compare(0, 8, "https://") == 0)
        hostStart = 8;
    else if (allowLoopbackHttp && url.compare(0, 7, "http://") == 0)
        hostStart = 7;
    else
        return false;

    size_t pathStart = url.find('/', hostStart);
    // Without a "/" the candidate is the whole URL, so a "?" right after the host stays in it for
    // the check below.
    std::string candidate = url.substr(0, pathStart);
    // The setting's own check: host and port only, so no user part, query or fragment can hide
    // another host.
    if (!IsServiceUrl(candidate))
        return false;
    if (hostStart == 7)
    {
        std::string host = candidate.substr(hostStart, candidate.find(':', hostStart) - hostStart);
        if (host != "127.0.0.1")
            return false;
    }
    origin = candidate;
    return true;
}

bool IsOnUpdateOrigin(const std::string& url, const std::string& origin, bool allowLoopbackHttp)
{
    std::string urlOrigin;
    return !origin.empty() && GetUpdateOrigin(url, allowLoopbackHttp, urlOrigin) && urlOrigin == origin;
}
