#include "ui/state/download_failures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TileFailure Failed(uint32_t x) { return TileFailure{false, "nextzen-v1-mvt", x, 2, 15, "HTTP status 404"}; }
} // namespace

// When only some tiles fail, "Download Failed" says how many of how many, per source, with the first
// tile's reason: a tile that failed at several steps counts once.
TEST(DownloadFailures, SaySomeOfHowManyTilesFailedPerSource)
{
    DownloadFailures failures;
    failures.Begin(1);
    EXPECT_EQ(failures.Describe(1, 12), "");
    const auto fail = [&](const char* source, uint32_t x, const char* reason) {
        TileFailure failure;
        failure.source = source;
        failure.x = x;
        failure.y = 7;
        failure.zoom = 14;
        failure.reason = reason;
        failures.Add(1, failure);
    };
    fail("streets", 3, "HTTP status 404");
    fail("streets", 3, "the tile does not decode");
    fail("streets", 4, "HTTP status 500");
    fail("terrain", 9, "the tile does not decode");
    EXPECT_EQ(failures.Describe(1, 12), "Some data in the selected area failed to download:\n"
                                        "streets: 2 of 12 tiles failed; tile 3/7 at zoom 14: HTTP status 404\n"
                                        "terrain: 1 of 12 tiles failed; tile 9/7 at zoom 14: the tile does not decode");
    failures.Begin(2);
    EXPECT_EQ(failures.Describe(2, 12), "");
}

// Only the latest request's failures are kept: one that a superseded request reports after the
// next request began never reaches it, nor its refusal.
TEST(DownloadFailures, OnlyTheLatestRequestsFailuresAreKept)
{
    DownloadFailures failures;
    failures.Begin(1);
    EXPECT_TRUE(failures.Add(1, Failed(1)));
    EXPECT_TRUE(failures.Add(1, Failed(1)));
    EXPECT_TRUE(failures.Add(1, Failed(3)));
    EXPECT_EQ(failures.Describe(1, 4), "Some data in the selected area failed to download:\n"
                                       "nextzen-v1-mvt: 2 of 4 tiles failed; tile 1/2 at zoom 15: HTTP status 404");

    failures.Begin(2);
    EXPECT_FALSE(failures.Any());
    EXPECT_FALSE(failures.Add(1, Failed(1)));
    EXPECT_FALSE(failures.Add(1, TileFailure{true, "", 0, 0, 0, "it covers 1600 tiles"}));
    EXPECT_FALSE(failures.Any());
    EXPECT_EQ(failures.Describe(2, 4), "");
    EXPECT_EQ(failures.Refusal(2), "");
    EXPECT_EQ(failures.Describe(1, 4), "");

    EXPECT_TRUE(failures.Add(2, TileFailure{true, "", 0, 0, 0, "it covers 1600 tiles"}));
    EXPECT_TRUE(failures.Any());
    EXPECT_EQ(failures.Refusal(2), "it covers 1600 tiles");
    EXPECT_EQ(failures.Refusal(1), "");
    EXPECT_EQ(failures.Describe(2, 4), "");

    // What the latest request gathered is never told as a superseded one's.
    EXPECT_TRUE(failures.Add(2, Failed(2)));
    EXPECT_NE(failures.Describe(2, 4), "");
    EXPECT_EQ(failures.Describe(1, 4), "");
}

// A worker of the old request that goes on reporting while the next one begins: from the moment
// the next one began, nothing it reports is kept.
TEST(DownloadFailures, AnOldWorkersReportsNeverReachTheNextRequest)
{
    DownloadFailures failures;
    for (int32_t id = 1; id <= 20; ++id)
    {
        failures.Begin(id);
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            for (uint32_t x = 0; !stop.load(); x = (x + 1) % 64)
                failures.Add(id, Failed(x));
        });
        // Let the worker report for its own request before the next begins.
        while (!failures.Any())
            std::this_thread::yield();
        failures.Begin(id + 1);
        for (int i = 0; i < 2000; ++i)
            ASSERT_FALSE(failures.Any()) << id;
        stop.store(true);
        worker.join();
        EXPECT_EQ(failures.Describe(id + 1, 64), "") << id;
    }
}
