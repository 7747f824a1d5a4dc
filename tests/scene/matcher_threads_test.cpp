/*
 * Builds one const TilerLayer, checks on the main thread that six features give fixed results,
 * then has four threads repeat those checks on the same object. The first pass settles what the
 * conditions decide, so a mismatch counted later points at concurrent use. A feature passes when
 * at least one matchersAny condition, both matchersAll conditions and neither matchersNone
 * condition hold.
 */
#include "scene/tiler_layer.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

// Build tasks of every tile evaluate the same layer at once.
TEST(TilerLayerThreads, FourThreadsEvaluateOneLayer)
{
    using Row = SceneDesc::LayerDesc::MatcherDesc;
    auto row = [](const char* type, const char* key, const char* equals, const char* regex, int min, int max) {
        Row r;
        r.type = type;
        r.key = key;
        r.equals = equals;
        r.regex = regex;
        r.rangeMin = min;
        r.rangeMax = max;
        return r;
    };
    SceneDesc::LayerDesc desc;
    for (int i = 0; i < 40; ++i)
        desc.matchersAny.push_back(row("Equals", "kind", ("k" + std::to_string(i)).c_str(), "", 0, 0));
    desc.matchersAny.push_back(row("Regex", "kind", "", "res.*|(a|b)+c", 0, 0));
    desc.matchersAll.push_back(row("Range", "height", "", "", 0, 100));
    // Read up to the x, 1e1x gives the number 10, which is how it can equal a numeric height of
    // 10.0.
    desc.matchersAll.push_back(row("Equals", "height", "1e1x", "", 0, 0));
    // An unclosed group is no valid regex. Feature 0 has the very name "(" and must still pass, so
    // such a pattern matches nothing.
    desc.matchersNone.push_back(row("Regex", "name", "", "(", 0, 0));
    desc.matchersNone.push_back(row("Exists", "hidden", "", "", 0, 0));
    const TilerLayer layer(desc, 0);

    std::vector<TileFeature> features(6);
    features[0].stringProperties = {{"kind", "k39"}, {"name", "("}};
    features[0].numericProperties = {{"height", 10.0}};
    // The text decides the range, the number the equality.
    features[1].stringProperties = {{"kind", "residential"}, {"height", "10"}};
    features[1].numericProperties = {{"height", 10.0}};
    features[2].stringProperties = {{"kind", "ababc"}, {"height", "10abc"}};
    features[2].numericProperties = {{"height", 10.0}};
    features[3].stringProperties = {{"kind", "residential"}, {"hidden", ""}};
    features[3].numericProperties = {{"height", 10.0}};
    // The text fits (a|b)+c, but false is expected: at 5001 characters it counts as no match.
    features[4].stringProperties = {{"kind", std::string(5000, 'a') + "c"}};
    features[4].numericProperties = {{"height", 10.0}};
    features[5].stringProperties = {{"kind", "k40"}};
    features[5].numericProperties = {{"height", 10.0}};
    const std::vector<bool> expected = {true, true, true, false, false, false};
    for (size_t i = 0; i < features.size(); ++i)
        ASSERT_EQ(layer.Matches(features[i]), expected[i]) << i;

    std::promise<void> start;
    std::shared_future<void> gate = start.get_future().share();
    std::vector<std::future<int>> mismatches;
    for (int t = 0; t < 4; ++t)
    {
        // Each thread holds its own copy of the gate and returns a count, 4800 checks between the
        // four, leaving the assertions to the main thread.
        mismatches.push_back(std::async(std::launch::async, [&layer, &features, &expected, gate]() {
            gate.wait();
            int wrong = 0;
            for (int round = 0; round < 200; ++round)
            {
                for (size_t i = 0; i < features.size(); ++i)
                    wrong += layer.Matches(features[i]) != expected[i];
            }
            return wrong;
        }));
    }
    start.set_value();
    for (auto& result : mismatches)
        EXPECT_EQ(result.get(), 0);
}
