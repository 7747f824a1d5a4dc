/*
 * Runs whole scene loads from a text to the final state and checks what remains: state, styles,
 * layers, textures and the number of error lines. The first tests feed bad or mixed texts and need
 * no network. The later ones fetch textures from a loopback server, where a held answer keeps a
 * download open until the test releases it. That fixes the order between the thread in load() and
 * the test thread, so waiting, failing and cancelling can each be observed at a known point.
 */
#include "map/engine/platform.h"
#include "map/engine/texture.h"
#include "map/scene/scene.h"
#include "map/scene/scene_reader.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
// A 2 by 2 image. Its width of 2 tells a decoded download from the width 0 of a texture that got
// no image and the width 1 of the fallback.
std::string pngBody()
{
    const uint8_t rgba[4] = {10, 20, 30, 255};
    const std::vector<uint8_t> png = EncodeUniformPng(2, 2, rgba);
    return std::string(png.begin(), png.end());
}

std::string repeated(const std::string& part, size_t count)
{
    std::string text;
    text.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += part;
    return text;
}

// Each comparison adds 0 or 1, so the sum is the number of entries at error level; other levels
// add nothing.
size_t errorLines(const LogCapture& log)
{
    size_t count = 0;
    for (const LogCapture::Entry& entry : log.entries)
        count += entry.level == static_cast<int>(ELogLevel::Error);
    return count;
}
} // namespace

TEST(SceneLoad, MalformedTextsFailOnceAndCleanly)
{
    // Each list holds the one before it twice, so a20 reaches a0 2^20 times and stands for 2^21 =
    // 2,097,152 scalars in a text of a few hundred bytes.
    std::string aliases = "a0: &a0 [x, x]\n";
    for (int i = 1; i <= 20; ++i)
        aliases += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                   std::to_string(i - 1) + "]\n";
    // The rows go from texts that do not parse, through a root that is no map, bad indexes and
    // reference cycles, to numbers that cannot be read, and end with the size limits. The long
    // scalar is reached through 1001 aliases, about 100 million characters if copied each time.
    // The last row repeats two bytes kMaxTextBytes / 2 times, and the few bytes around them push
    // it past the limit.
    const std::string cases[] = {
        "sources: {osm: {type: Raster, url: [",
        "a:\n\tb: 1",
        "just a scalar",
        "global: {a: 1}\nx: 'global.a#b'",
        "global: {a: [1]}\nx: 'global.a#99999999999'",
        "global: {a: {b: global.a}}",
        "global: {a: [global.b, global.b], b: [global.a]}",
        "global: {a: global.a}",
        "global: {a: global.b, b: global.a}",
        "x: global.a\nglobal: {a: global.b, b: global.c, c: global.b}",
        "global: {a: global.c, c: {b: global.a.b}}",
        "layers: {a: {filter: {area: {min: 1e99px2}}}}",
        "layers: {a: {draw: {lines: {width: px}}}}",
        "styles: {s: {base: polygons, draw: {outline: {width: wide}}}}",
        "layers: {a: {draw: {lines: {width: [[0, 1], [2, abc]]}}}}",
        "x: " + repeated("[", 600) + repeated("]", 600),
        "x: " + repeated("[", SceneReader::kMaxDocumentDepth + 1) + repeated("]", SceneReader::kMaxDocumentDepth + 1),
        aliases,
        "a: &a " + std::string(100000, 'x') + "\nb: [" + repeated("*a, ", 1000) + "*a]",
        "x: [" + repeated("0,", Scene::kMaxTextBytes / 2) + "0]",
    };
    Platform platform;
    for (const std::string& text : cases)
    {
        // Some rows are very long, so a failure message shows only the first 60 characters.
        const std::string shown = text.substr(0, 60);
        // A new capture for each text, so the count of one error line belongs to this load alone.
        LogCapture log;
        Scene scene(platform, text.c_str());
        EXPECT_FALSE(scene.load()) << shown;
        // A failed load stays in the reading state; it neither reaches "loaded" nor goes back to
        // "newScene".
        EXPECT_EQ(scene.getState(), Scene::reading) << shown;
        EXPECT_EQ(errorLines(log), 1u) << shown << "\n" << log.Text();
        EXPECT_NE(log.Text().find("Map scene"), std::string::npos) << shown;
    }

    LogCapture log;
    // A null text is accepted by the constructor and reported by load(), again with a single error
    // line.
    Scene textless(platform, nullptr);
    EXPECT_FALSE(textless.load());
    EXPECT_EQ(errorLines(log), 1u);
}

TEST(SceneLoad, WrongKindsInsideEntriesOnlySkipThem)
{
    const char* text = R"(
camera: {type: perspective, fov: [[a, 1]]}
cameras: 5
scene: [1]
textures: {a: 5, b: [1], c: {url: {x: 1}}}
styles: {s: 5, t: [1], u: {base: polygons, shaders: [1]}, v: {base: polygons, shaders: 5}}
layers: {l: 5, m: [1], n: {data: 7}, o: {draw: [1]}, p: {draw: {r: {width: []}}}, q: {draw: {r: {order: 1}}}, z: }
)";
    Platform platform;
    LogCapture log;
    Scene scene(platform, text);
    ASSERT_TRUE(scene.load());
    // Skipping an entry is not an error: whatever is logged for it stays below the error level.
    EXPECT_EQ(errorLines(log), 0u) << log.Text();
    // Two styles exist without any entry, so 3 means that exactly one of the four written ones was
    // kept.
    EXPECT_EQ(scene.getStyles().size(), 3u);
    // Only q and z are left. A layer with no value at all, like z, still counts, while the empty
    // width sequence in p costs the whole layer.
    ASSERT_EQ(scene.getLayers().size(), 2u);
    EXPECT_EQ(scene.getLayers()[0].name(), "q");
    EXPECT_EQ(scene.getLayers()[1].name(), "z");
    // None of the three has a text as its URL, so none is registered.
    EXPECT_TRUE(scene.getTextures().empty());
}

TEST(SceneLoad, OnceOnlyAndInState)
{
    Platform platform;
    Scene scene(platform, "scene: {animated: true}\nstyles: {z: {base: polygons}, a: {base: raster}}");
    EXPECT_EQ(scene.getState(), Scene::newScene);
    ASSERT_TRUE(scene.load());
    EXPECT_EQ(scene.getState(), Scene::loaded);
    EXPECT_EQ(scene.getAnimated(), 0);
    // The second call is refused and must leave everything as it was. The style count below shows
    // it: two built-in and two written styles make 4, and reading again would have added more.
    EXPECT_FALSE(scene.load());
    EXPECT_EQ(scene.getState(), Scene::loaded);
    EXPECT_EQ(scene.getStyles().size(), 4u);
    for (int zoom : {0, 10, 20})
        EXPECT_EQ(scene.backgroundColor(zoom), 0u);
}

TEST(SceneLoad, StyleOrder)
{
    const char* text = R"(
styles:
    b_glass: {base: polygons, blend: translucent}
    a_glass: {base: polygons, blend: translucent}
    late: {base: polygons, blend: add, blend_order: 5}
    early: {base: polygons, blend: overlay, blend_order: 1}
    mult: {base: polygons, blend: multiply}
    solid: {base: polygons}
    raster: {base: raster}
)";
    Platform platform;
    Scene scene(platform, text);
    ASSERT_TRUE(scene.load());
    std::vector<std::string> names;
    for (size_t i = 0; i < scene.getStyles().size(); ++i)
    {
        names.push_back(scene.getStyles()[i]->getName());
        // Ids are the positions after sorting, not the order in which the text lists the styles.
        EXPECT_EQ(scene.getStyles()[i]->getId(), i);
    }
    // Opaque first by name (the two "raster" styles in either order); then non-opaque by blend
    // order (-1 when none is given), then mode, then name.
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"polygons", "raster", "raster", "solid"}));
    // The first three have no blend order and share -1, so the mode puts "mult" ahead of the
    // glasses and the name puts a_glass before b_glass. Then come order 1 and order 5.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
              (std::vector<std::string>{"mult", "a_glass", "b_glass", "early", "late"}));
}

TEST(SceneLoad, TextureWaitAnswersEveryDownload)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    server.Route("/late.png", HttpTestResponse::Held(pngBody()));
    server.Route("/ok.png", HttpTestResponse::Ok(pngBody()));
    // The name "late" is used twice on purpose. The uniform names a URL instead of a texture, so
    // /ok.png is fetched once for it and once for the second "late", which makes the two requests
    // awaited below.
    const std::string text = "textures:\n"
                             "    missing: {url: '" +
                             server.Url("/missing.png") +
                             "'}\n"
                             "    late: {url: '" +
                             server.Url("/late.png") +
                             "'}\n"
                             "    local: {url: 'file:///etc/hostname'}\n"
                             "    late: {url: '" +
                             server.Url("/ok.png") +
                             "'}\n"
                             "styles:\n"
                             "    s: {base: polygons, shaders: {uniforms: {u_a: '" +
                             server.Url("/ok.png") + "'}}}\n";
    Platform platform;
    LogCapture log;
    Scene scene(platform, text.c_str());
    // Atomic because the test thread reads it while the loader may be writing. "loaded" can be a
    // plain bool, since it is read only after the join.
    std::atomic<bool> returned{false};
    bool loaded = false;
    std::thread loader([&]() {
        loaded = scene.load();
        returned = true;
    });
    // These waits prove that the downloads have started before the test looks at "returned";
    // without them the check could pass simply because the loader had not got that far.
    ASSERT_TRUE(server.WaitForRequests("/late.png", 1));
    ASSERT_TRUE(server.WaitForRequests("/missing.png", 1));
    ASSERT_TRUE(server.WaitForRequests("/ok.png", 2));
    // The held answer has not gone out, so the load cannot have returned.
    EXPECT_FALSE(returned.load());
    // Has to come before the join: the load is waiting for this answer, and joining first would
    // block both threads.
    server.Release("/late.png");
    loader.join();

    ASSERT_TRUE(loaded);
    EXPECT_EQ(scene.getState(), Scene::loaded);
    EXPECT_EQ(scene.textureTaskCount(), 0u);
    // The first of two textures of one name stays registered; both were fetched.
    EXPECT_EQ(scene.getTextures().at("late")->getWidth(), 2);
    // A texture whose download failed, or whose URL was refused, is still registered but has no
    // size.
    EXPECT_EQ(scene.getTextures().at("missing")->getWidth(), 0);
    EXPECT_EQ(scene.getTextures().at("local")->getWidth(), 0);
    EXPECT_EQ(scene.getTextures().at(server.Url("/ok.png"))->getWidth(), 2);
    EXPECT_EQ(server.RequestCount("/late.png"), 1);
    // The refused URL is reported by its scheme, and the log must not repeat the file path from
    // the scene.
    EXPECT_NE(log.Text().find("not http or https"), std::string::npos);
    EXPECT_EQ(log.Text().find("hostname"), std::string::npos);
}

TEST(SceneLoad, RepeatedLoadsWithTexturesAllReturn)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    server.Route("/ok.png", HttpTestResponse::Ok(pngBody()));
    server.Route("/bad.png", HttpTestResponse::Ok("not an image"));
    // One good image, one path without a route and one body that is no image: each way a download
    // can end has to be counted as finished, or load() would not return.
    const std::string text = "textures:\n"
                             "    a: {url: '" +
                             server.Url("/ok.png") +
                             "'}\n"
                             "    b: {url: '" +
                             server.Url("/missing.png") +
                             "'}\n"
                             "    c: {url: '" +
                             server.Url("/bad.png") + "'}\n";
    Platform platform;
    LogCapture log;
    // A wake-up lost between the end of a download and the wait for it would hang one of these
    // rounds.
    for (int i = 0; i < 200; ++i)
    {
        Scene scene(platform, text.c_str());
        ASSERT_TRUE(scene.load()) << i;
        EXPECT_EQ(scene.getTextures().at("a")->getWidth(), 2);
        EXPECT_EQ(scene.getTextures().at("b")->getWidth(), 0);
        // Bytes that do not decode give the one-pixel fallback.
        EXPECT_EQ(scene.getTextures().at("c")->getWidth(), 1);
    }
    // One request per round, so no image is carried over from one scene to the next.
    EXPECT_EQ(server.RequestCount("/ok.png"), 200);
}

TEST(SceneLoad, FailureAfterDownloadsStartedCancelsThem)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    server.Route("/late.png", HttpTestResponse::Held(pngBody()));
    // The texture comes first and starts its download; the width without a number in the layer
    // then makes the load fail.
    const std::string text =
        "textures: {t: {url: '" + server.Url("/late.png") + "'}}\nlayers: {a: {draw: {lines: {width: px}}}}\n";
    // Declared outside the inner block so that it outlives the scene and can still be asked for
    // its pending requests.
    Platform platform;
    {
        LogCapture log;
        Scene scene(platform, text.c_str());
        // Returns without the held answer: the scene failed, and its download is cancelled.
        EXPECT_FALSE(scene.load());
        EXPECT_EQ(errorLines(log), 1u);
    }
    // Released only after the scene is gone, so the answer cannot be what ended the request.
    server.Release("/late.png");
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
}

TEST(SceneLoad, CancelWakesTheWaitingLoad)
{
    // Without layers the cancel finds the load waiting for its texture; with many, mostly still
    // reading them, after the download has started.
    std::string manyLayers = "layers:\n";
    // Three thousand layers keep the load busy reading, so that the cancel is likely to arrive
    // before it starts to wait.
    for (int i = 0; i < 3000; ++i)
        manyLayers += "  l" + std::to_string(i) + ": {filter: {kind: a}, draw: {lines: {width: 1px}}}\n";
    for (const std::string& layers : {std::string(), manyLayers})
    {
        HttpTestServer server;
        ASSERT_TRUE(server.IsRunning());
        server.Route("/late.png", HttpTestResponse::Held(pngBody()));
        const std::string text = "textures: {t: {url: '" + server.Url("/late.png") + "'}}\n" + layers;
        Platform platform;
        Scene scene(platform, text.c_str());
        // Starts true, so the false expected below must have come from load() itself.
        bool loaded = true;
        std::thread loader([&]() { loaded = scene.load(); });
        // The request shows that the load is under way, so cancel() meets a running load and not
        // one that has yet to begin.
        ASSERT_TRUE(server.WaitForRequests("/late.png", 1));
        scene.cancel();
        loader.join();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(scene.getState(), Scene::cancelled);
        // The download still waiting was cancelled, so the held answer is no longer awaited.
        EXPECT_EQ(platform.pendingRequestCount(), 0u) << layers.size();
        server.Release("/late.png");
    }
}
