/*
 * Turns a tile request into a download and hands the answer back through the task. Loading expands
 * the URL template, moves on to the next subdomain and starts the request; the response callback
 * later stores the bytes in the task and passes it on. The source keeps no list of running
 * requests: the handle needed to cancel one is stored in the task itself.
 */
#include "map/scene/network_data_source.h"

#include "map/engine/platform.h"
#include "map/engine/url.h"
#include "map/scene/tile_task.h"

#include <algorithm>
#include <cstdint>

namespace MapEngine
{

namespace
{
// Text without the placeholder stays unchanged, so a template may leave out any of them.
void replaceFirst(std::string& text, const char* placeholder, const std::string& value)
{
    const size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, std::char_traits<char>::length(placeholder), value);
}
} // namespace

NetworkDataSource::NetworkDataSource(Platform& platform, std::string urlTemplate, UrlOptions urlOptions)
    : platform(platform), urlTemplate(std::move(urlTemplate)), urlOptions(std::move(urlOptions))
{
}

NetworkDataSource::~NetworkDataSource() = default;

bool NetworkDataSource::urlHasTilePattern(const std::string& text)
{
    const bool xyz = text.find("{x}") != std::string::npos && text.find("{y}") != std::string::npos &&
                     text.find("{z}") != std::string::npos;
    return xyz || text.find("{q}") != std::string::npos;
}

// Each digit joins one bit of x (worth 1) with the same bit of y (worth 2). For x 3 (011), y 5
// (101) and z 3 the digits are 2, 1 and 3, giving "213".
std::string NetworkDataSource::quadkey(TileID tileId)
{
    std::string key;
    if (tileId.z <= 0)
        return key;
    key.reserve(size_t(tileId.z));
    const uint32_t x = uint32_t(tileId.x);
    const uint32_t y = uint32_t(tileId.y);
    for (int bit = tileId.z - 1; bit >= 0; --bit)
    {
        // Coordinates have 32 bits; levels above them have no set bits.
        const uint32_t mask = bit < 32 ? uint32_t(1) << bit : 0;
        key.push_back(char('0' + ((x & mask) ? 1 : 0) + ((y & mask) ? 2 : 0)));
    }
    return key;
}

std::string NetworkDataSource::buildUrlForTile(TileID tileId, const std::string& urlTemplate, const UrlOptions& options,
                                               int32_t subdomainIndex)
{
    std::string url = urlTemplate;
    int64_t y = tileId.y;
    if (options.isTms)
    {
        // Flips the row: at zoom 3 there are 8 rows, so y 2 becomes 5. The cap at 62 keeps the
        // shift within a signed 64-bit value.
        const int64_t rows = tileId.z >= 0 ? int64_t(1) << std::min<int>(tileId.z, 62) : 1;
        y = rows - 1 - y;
    }
    replaceFirst(url, "{x}", std::to_string(tileId.x));
    replaceFirst(url, "{y}", std::to_string(y));
    replaceFirst(url, "{z}", std::to_string(int(tileId.z)));
    if (subdomainIndex >= 0 && size_t(subdomainIndex) < options.subdomains.size())
        replaceFirst(url, "{s}", options.subdomains[size_t(subdomainIndex)]);
    // Built from the tile's own y, not from the row flipped above.
    replaceFirst(url, "{q}", quadkey(tileId));
    return url;
}

bool NetworkDataSource::loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback)
{
    // False means that no request was started and the callback will not be called.
    if (!task || task->sourceLevel != level)
        return false;
    Url url(buildUrlForTile(task->getId(), urlTemplate, urlOptions, urlSubdomainIndex));
    // Advances per request, not per tile, so with three subdomains the index runs 0, 1, 2, 0 and a
    // repeated tile may use another one.
    if (!urlOptions.subdomains.empty())
        urlSubdomainIndex = int32_t((size_t(urlSubdomainIndex) + 1) % urlOptions.subdomains.size());

    auto* binary = dynamic_cast<BinaryTileTask*>(task.get());
    // The lambda holds its own reference to the task, which keeps it alive until the platform lets
    // go of the callback.
    UrlCallback onResponse = [task, callback = std::move(callback)](UrlResponse&& response) {
        // Held for the whole answer, so the source cannot go away half-way through it.
        std::shared_ptr<TileSource> source = task->getSource();
        if (!source || task->isCancelled())
            return;
        if (response.error == nullptr && !response.content.empty())
        {
            if (auto* bytes = dynamic_cast<BinaryTileTask*>(task.get()))
                bytes->setRawTileData(std::make_shared<std::vector<char>>(std::move(response.content)));
        }
        // Also reached after an error or an empty answer; the task then arrives without new bytes.
        if (callback)
            callback(task);
    };
    const UrlRequestHandle handle = platform.startUrlRequest(url, std::move(onResponse));
    // The response may already have run on a URL thread by now. It does not touch these two fields
    // itself, and the task parameter still keeps the object behind the raw pointer alive.
    if (binary)
    {
        binary->urlRequestHandle = handle;
        binary->urlRequestStarted = true;
    }
    return true;
}

void NetworkDataSource::cancelLoadingTile(TileTask& task)
{
    auto* binary = dynamic_cast<BinaryTileTask*>(&task);
    if (!binary || !binary->urlRequestStarted)
        return;
    // Cleared first, so a second cancel of the same task returns early. A response does not clear
    // it, so the handle of a finished request can reach the platform here.
    binary->urlRequestStarted = false;
    platform.cancelUrlRequest(binary->urlRequestHandle);
}

} // namespace MapEngine
