/*
 * Checks values that change with zoom: a list of frames, each a zoom and a value, evaluated
 * between its neighbours. Numbers, colours, vectors and sizes are mixed either linearly or with
 * powers of two, and a parameter's key selects which. The other half reads such lists from YAML,
 * where unsuitable entries are skipped, unreadable values throw and metres become pixels.
 * Evaluation expects the frames in rising order of zoom, which the readers ensure by dropping
 * entries that go back.
 */
#include "map/engine/stops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
// Frames are stored as given, without sorting, so callers must list them by rising zoom.
Stops numbers(std::initializer_list<std::pair<float, float>> frames)
{
    Stops stops;
    for (auto [zoom, value] : frames)
        stops.frames.push_back(Stops::Frame{zoom, value});
    return stops;
}

std::vector<std::pair<float, float>> numberFrames(const Stops& stops)
{
    std::vector<std::pair<float, float>> frames;
    // Reading a frame as a float throws if it holds another kind of value, so this suits number
    // lists only.
    for (const Stops::Frame& frame : stops.frames)
        frames.emplace_back(frame.zoom, frame.value.get<float>());
    return frames;
}
} // namespace

TEST(Stops, LinearAndExponentialNumbers)
{
    Stops stops = numbers({{10, 1}, {14, 3}});
    EXPECT_EQ(stops.evalFloat(5), 1.0f);
    EXPECT_EQ(stops.evalFloat(10), 1.0f);
    EXPECT_EQ(stops.evalFloat(12), 2.0f);
    EXPECT_EQ(stops.evalFloat(20), 3.0f);
    // A NaN zoom gives the first frame's value, not NaN.
    EXPECT_EQ(stops.evalFloat(NAN), 1.0f);
    // The exponential mix weighs by powers of two: (2^2 - 1) / (2^4 - 1) = 0.2, so 1 + 0.2 * 2 =
    // 1.4, where the linear mix gives 2.
    EXPECT_FLOAT_EQ(stops.evalExpFloat(12), 1.4f);
    EXPECT_EQ(stops.evalExpFloat(14), 3.0f);
    EXPECT_EQ(stops.evalExpFloat(9), 1.0f);

    EXPECT_EQ(numbers({{12, 7}}).evalFloat(3), 7.0f);
    EXPECT_EQ(numbers({{12, 7}}).evalExpFloat(30), 7.0f);
    EXPECT_EQ(Stops().evalFloat(3), 0.0f);
    EXPECT_EQ(Stops().evalExpFloat(3), 0.0f);
    EXPECT_EQ(Stops().evalColor(3), 0u);
    EXPECT_EQ(Stops().evalVec2(3), glm::vec2(0.0f));
    glm::vec2 none = Stops().evalExpSize({10, 10}, 3);
    // Sizes have no neutral default: an empty list gives NaN here, unlike the zeros above.
    EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y));
    // lowerBound finds the first frame whose zoom is not below the one asked for, so an exact hit
    // returns that frame itself.
    EXPECT_EQ(stops.lowerBound(12) - stops.frames.begin(), 1);
    EXPECT_EQ(stops.lowerBound(10) - stops.frames.begin(), 0);
}

TEST(Stops, ColoursVectorsAndSizes)
{
    Stops colours;
    colours.frames.push_back(Stops::Frame{0, uint32_t(0xFF0000FFu)});
    colours.frames.push_back(Stops::Frame{2, uint32_t(0x00FF00FFu)});
    // Each byte is mixed on its own and rounded down: halfway between 0xFF and 0 is 127.5, which
    // becomes 0x7F. The last byte is equal in both frames and stays.
    EXPECT_EQ(colours.evalColor(1), 0x7F7F00FFu);
    EXPECT_EQ(colours.evalColor(5), 0x00FF00FFu);

    Stops offsets;
    offsets.frames.push_back(Stops::Frame{0, glm::vec2(0, 10)});
    offsets.frames.push_back(Stops::Frame{2, glm::vec2(4, 30)});
    EXPECT_EQ(offsets.evalVec2(1), glm::vec2(2, 20));
    // At zoom 1 between 0 and 2 the weight is (2 - 1) / (4 - 1) = 1/3, applied to both components.
    glm::vec2 exp = offsets.evalExpVec2(1);
    EXPECT_FLOAT_EQ(exp.x, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(exp.y, 10.0f + 20.0f / 3.0f);

    const float nan = NAN;
    // With a single frame there is nothing to mix, so the result shows just how that size is
    // resolved against the base.
    auto sizeAt = [](SizeValue size, glm::vec2 base) {
        Stops stops;
        stops.frames.push_back(Stops::Frame{0, size});
        return stops.evalExpSize(base, 1);
    };
    glm::vec2 base(20, 10);
    // Half of the 20 by 10 base. A lone percentage scales both sides.
    EXPECT_EQ(sizeAt({{50, Unit::percent}, {nan, Unit::pixels}}, base), glm::vec2(10, 5));
    // An automatic side follows the base's proportions: 8 high at 20 to 10 gives 16 wide. The next
    // line does the same for the height.
    EXPECT_EQ(sizeAt({{nan, Unit::automatic}, {8, Unit::pixels}}, base), glm::vec2(16, 8));
    EXPECT_EQ(sizeAt({{6, Unit::pixels}, {nan, Unit::automatic}}, base), glm::vec2(6, 3));
    EXPECT_EQ(sizeAt({{6, Unit::pixels}, {7, Unit::pixels}}, base), glm::vec2(6, 7));
    // A height left out in pixels repeats the width, so the result is square; with both left out
    // the base size is used as it is.
    EXPECT_EQ(sizeAt({{6, Unit::pixels}, {nan, Unit::pixels}}, base), glm::vec2(6, 6));
    EXPECT_EQ(sizeAt({{nan, Unit::pixels}, {nan, Unit::pixels}}, base), base);
    glm::vec2 bad = sizeAt({{6, Unit::metres}, {nan, Unit::pixels}}, base);
    EXPECT_TRUE(std::isnan(bad.x) && std::isnan(bad.y));

    // Evaluating as the wrong kind throws instead of converting the value.
    EXPECT_THROW(colours.evalFloat(1), mapbox::util::bad_variant_access);
    try
    {
        offsets.evalColor(1);
    }
    catch (const mapbox::util::bad_variant_access& e)
    {
        EXPECT_STREQ(e.what(), "in get<T>()");
    }
}

TEST(Stops, EvalParamByKey)
{
    Stops stops = numbers({{10, 1}, {14, 3}});
    DrawParam::Value value = 5.0f;
    // The key size does not accept plain number frames, so the value keeps its 5; width takes the
    // exponential mix and alpha the linear one.
    stops.evalParam(DrawParamKey::size, value, 12);
    EXPECT_EQ(value.get<float>(), 5.0f);
    stops.evalParam(DrawParamKey::width, value, 12);
    EXPECT_FLOAT_EQ(value.get<float>(), 1.4f);
    stops.evalParam(DrawParamKey::alpha, value, 12);
    EXPECT_EQ(value.get<float>(), 2.0f);
    // Colour names yield no frames in this reader, and evaluating the empty list then overwrites
    // the old float with colour 0.
    Stops none = Stops::fromYamlColors(YAML::Load("[[10, red], [12, blue]]"));
    EXPECT_TRUE(none.frames.empty());
    none.evalParam(DrawParamKey::color, value, 12);
    EXPECT_EQ(value.get<uint32_t>(), 0u);
}

TEST(Stops, FromYamlNumbersDropsGoingBack)
{
    // Two entries survive. Zoom -1 is below zero, 2 goes back behind 3, and [4], the bare 9 and
    // the triple are not pairs. A repeated zoom is allowed.
    Stops stops = Stops::fromYamlNumbers(YAML::Load("[[-1, 5], [3, 6], [2, 7], [3, 8], [4], 9, [5, 1, 2]]"));
    EXPECT_EQ(numberFrames(stops), (std::vector<std::pair<float, float>>{{3, 6}, {3, 8}}));
    // Two frames at one zoom make a step: exactly at 3 the first one counts, just above it the
    // second.
    EXPECT_EQ(stops.evalFloat(3), 6.0f);
    EXPECT_EQ(stops.evalFloat(3.5f), 8.0f);
    EXPECT_TRUE(Stops::fromYamlNumbers(YAML::Load("{a: 1}")).frames.empty());
    EXPECT_THROW(Stops::fromYamlNumbers(YAML::Load("[[x, 1]]")), YAML::BadConversion);
    EXPECT_THROW(Stops::fromYamlNumbers(YAML::Load("[[1, x]]")), YAML::BadConversion);
    // Looking up a missing key in a const node gives an invalid node, which differs from a present
    // node of the wrong shape: it throws, while the map above gave an empty list.
    const YAML::Node map = YAML::Load("a: 1");
    EXPECT_THROW(Stops::fromYamlNumbers(map["b"]), YAML::InvalidNode);
    EXPECT_THROW(Stops::fromYamlWidths(map["b"], 0), YAML::InvalidNode);
    EXPECT_THROW(Stops::fromYamlSizes(map["b"], 0), YAML::InvalidNode);
    EXPECT_THROW(Stops::fromYamlOffsets(map["b"]), YAML::InvalidNode);
}

TEST(Stops, FromYamlWidths)
{
    const UnitSet units = DrawParam::valueClass(DrawParamKey::width);
    Stops metres = Stops::fromYamlWidths(YAML::Load("[[10, 5]]"), units);
    // A plain width means metres, and its size in pixels doubles with each zoom. A second frame is
    // therefore added at zoom 24, and the exponential mix between the two reproduces the doubling.
    ASSERT_EQ(metres.frames.size(), 2u);
    EXPECT_EQ(metres.frames[0].zoom, 10.0f);
    // 1024 is 2^10; the factor is pixels per metre at zoom 0, so 5 metres come to about 0.033
    // pixels here and about 536 at zoom 24.
    EXPECT_EQ(metres.frames[0].value.get<float>(), static_cast<float>(1024.0 * 6.388019798183263e-6 * 5.0));
    EXPECT_EQ(metres.frames[1].zoom, 24.0f);
    EXPECT_EQ(metres.frames[1].value.get<float>(), static_cast<float>(5.0 * 107.17318796639701));

    EXPECT_EQ(numberFrames(Stops::fromYamlWidths(YAML::Load("[[10, 5px]]"), units)),
              (std::vector<std::pair<float, float>>{{10, 5}}));
    // No frame is added when the last width is in pixels, or when the last one in metres is
    // already at zoom 24.
    EXPECT_EQ(Stops::fromYamlWidths(YAML::Load("[[10, 5], [16, 4px]]"), units).frames.size(), 2u);
    EXPECT_EQ(Stops::fromYamlWidths(YAML::Load("[[10, 5m], [24, 4m]]"), units).frames.size(), 2u);
    EXPECT_THROW(Stops::fromYamlWidths(YAML::Load("[[10, wide]]"), units), std::invalid_argument);
    // Huge zooms stay finite floats rather than undefined conversions.
    Stops huge = Stops::fromYamlWidths(YAML::Load("[[1e30, 5]]"), units);
    // The zoom is already beyond 24, so the list gets no extra frame.
    ASSERT_EQ(huge.frames.size(), 1u);
    EXPECT_FALSE(std::isnan(huge.frames[0].value.get<float>()));
}

TEST(Stops, FromYamlSizesAndOffsets)
{
    const UnitSet units = DrawParam::valueClass(DrawParamKey::size);
    // A lone pixel size beside a width and height pair empties the whole list, whereas a
    // percentage may stand beside such a pair.
    EXPECT_TRUE(Stops::fromYamlSizes(YAML::Load("[[10, 20px], [12, [10px, 30px]]]"), units).frames.empty());
    Stops kept = Stops::fromYamlSizes(YAML::Load("[[10, 50%], [12, [10px, 30px]]]"), units);
    ASSERT_EQ(kept.frames.size(), 2u);
    EXPECT_EQ(kept.frames[0].value.get<SizeValue>().x.unit, Unit::percent);
    EXPECT_EQ(kept.frames[1].value.get<SizeValue>().y.value, 30.0f);
    Stops units1 = Stops::fromYamlSizes(YAML::Load("[[10, 20], [11, 5m], [12, auto]]"), units);
    ASSERT_EQ(units1.frames.size(), 3u);
    EXPECT_EQ(units1.frames[0].value.get<SizeValue>().x.unit, Unit::pixels);
    // The metre suffix does not survive for sizes: the frame ends up in pixels.
    EXPECT_EQ(units1.frames[1].value.get<SizeValue>().x.unit, Unit::pixels);
    EXPECT_EQ(units1.frames[2].value.get<SizeValue>().x.unit, Unit::automatic);
    EXPECT_THROW(Stops::fromYamlSizes(YAML::Load("[[10, [1px, {a: 1}]]]"), units), std::invalid_argument);

    // Triples of numbers and bare numbers are skipped. In the last entry the empty map is passed
    // over, which leaves the pair 5 and 6.
    Stops offsets = Stops::fromYamlOffsets(YAML::Load("[[10, [1px, 2]], [11, [1, 2, 3]], [12, 4], [13, [5, {}, 6]]]"));
    ASSERT_EQ(offsets.frames.size(), 2u);
    EXPECT_EQ(offsets.frames[0].value.get<glm::vec2>(), glm::vec2(1, 2));
    EXPECT_EQ(offsets.frames[1].zoom, 13.0f);
    EXPECT_EQ(offsets.frames[1].value.get<glm::vec2>(), glm::vec2(5, 6));
}

// Evaluation is const and lock-free: the tile workers share one set of stops.
TEST(Stops, ConcurrentEvaluation)
{
    Stops stops = numbers({{0, 0}, {10, 10}, {20, 40}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
            {
                // The zooms run from 0 to 19.9 and so stay between the first and the last frame,
                // whose values bound each result.
                float zoom = (i % 200) * 0.1f;
                float value = stops.evalFloat(zoom);
                EXPECT_GE(value, 0.0f);
                EXPECT_LE(value, 40.0f);
                EXPECT_EQ(stops.evalExpFloat(25), 40.0f);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}
