/*
 * Gathers the tile failures that workers report under one mutex and turns them into a single popup
 * text. A stored refusal outranks the per-source lists: Describe reports it alone until Clear
 * empties both.
 */
#include "ui/download_failures.h"

void DownloadFailures::Add(const TileFailure& failure)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.refused)
    {
        // The first refusal stays and later ones are dropped; a refusal never enters the
        // per-source lists.
        if (refusal.empty())
            refusal = failure.reason;
        return;
    }
    SourceFailures* found = nullptr;
    for (SourceFailures& source : sources)
    {
        if (source.name == failure.source)
            found = &source;
    }
    if (!found)
    {
        found = &sources.emplace_back();
        found->name = failure.source;
        found->first = failure;
    }
    // The set's key is x, y and zoom, so two failed steps of tile 3/5 at zoom 14 count once, while
    // first keeps the earlier reason.
    found->tiles.emplace(failure.x, failure.y, failure.zoom);
}

void DownloadFailures::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    sources.clear();
    refusal.clear();
}

std::string DownloadFailures::Describe(int64_t tileCount) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!refusal.empty())
        return "The selected area is too large: " + refusal + ".\nChoose a smaller area or a lower zoom.";
    if (sources.empty())
        return std::string();
    std::string text = "Some data in the selected area failed to download:";
    for (const SourceFailures& source : sources)
    {
        const TileFailure& first = source.first;
        text += "\n" + (source.name.empty() ? std::string("a data source") : source.name) + ": " +
                std::to_string(source.tiles.size()) + " of " + std::to_string(tileCount) + " tiles failed; tile " +
                std::to_string(first.x) + "/" + std::to_string(first.y) + " at zoom " + std::to_string(first.zoom) +
                ": " + first.reason;
    }
    return text;
}
