/*
 * Gathers failures per source under one mutex that every method takes, so workers can add while
 * the main thread reads. Begin sets the id that Add, Refusal and Describe compare with their own;
 * on a mismatch they keep or return nothing.
 */
#include "ui/state/download_failures.h"

void DownloadFailures::Begin(int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    latest = id;
    sources.clear();
    refusal.clear();
}

bool DownloadFailures::Add(int32_t id, const TileFailure& failure)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (id != latest)
        return false;
    if (failure.refused)
    {
        // The first non-empty reason stays; later refusals still return true.
        if (refusal.empty())
            refusal = failure.reason;
        return true;
    }
    SourceFailures* found = nullptr;
    for (SourceFailures& source : sources)
    {
        if (source.name == failure.source)
            found = &source;
    }
    if (!found)
    {
        // Taken after the vector has grown, since growth can move the elements and leave older
        // pointers dangling.
        found = &sources.emplace_back();
        found->name = failure.source;
        found->first = failure;
    }
    // The set ignores repeats: tile 3/5 at zoom 4 failing in two steps counts once.
    found->tiles.emplace(failure.x, failure.y, failure.zoom);
    return true;
}

bool DownloadFailures::Any() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !refusal.empty() || !sources.empty();
}

std::string DownloadFailures::Refusal(int32_t id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return id == latest ? refusal : std::string();
}

std::string DownloadFailures::Describe(int32_t id, int64_t tileCount) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // A refusal alone gives no text here, because Add returns before it touches sources.
    if (id != latest || sources.empty())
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
