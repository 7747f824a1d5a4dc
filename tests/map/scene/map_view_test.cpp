#include "map/scene/base_map_scene.h"
#include "map/scene/map_view.h"
#include "support/gate.h"
#include "support/gl_test/gl_test.h"
#include "support/http_server.h"
#include "support/png.h"

#include <glad/gl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

// The base map as the shell drives it, on the headless context, its tiles from a loopback server.
namespace
{
constexpr int kSize = 64;

// The input source of a test: a clock it sets and a left button it holds.
double gNow = 0.0;
bool gButtonDown = false;
double TestClock() { return gNow; }
bool TestButton(GLFWwindow*) { return gButtonDown; }

std::atomic<int> gWakes{0};
void CountWake() { ++gWakes; }

std::string SolidPng(uint8_t r, uint8_t g, uint8_t b)
{
    const std::vector<uint8_t> png = EncodePng(256, 256, [&](int, int, uint8_t* rgba) {
        rgba[0] = r;
        rgba[1] = g;
        rgba[2] = b;
        rgba[3] = 255;
    });
    return std::string(png.begin(), png.end());
}

// Red in the northern half of every tile, blue in the southern.
std::string NorthRedSouthBluePng()
{
    const std::vector<uint8_t> png = EncodePng(256, 256, [](int, int row, uint8_t* rgba) {
        const bool north = row < 128;
        rgba[0] = north ? 255 : 0;
        rgba[1] = 0;
        rgba[2] = north ? 0 : 255;
        rgba[3] = 255;
    });
    return std::string(png.begin(), png.end());
}

// The map's texture, bottom row first.
std::vector<uint8_t> ReadMapTexture(const MapView& view, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, view.GetTexture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

const uint8_t* Pixel(const std::vector<uint8_t>& pixels, int width, int column, int rowFromTop, int height)
{
    return &pixels[(static_cast<size_t>(height - 1 - rowFromTop) * width + column) * 4];
}

class MapViewTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(server.IsRunning());
        gNow = 0.0;
        gButtonDown = false;
    }

    void TearDown() override
    {
        view.Destroy();
        GlTest::TearDown();
    }

    void Start(int width = kSize, int height = kSize)
    {
        view.Init(width, height, 1.0f, BaseMapSceneText(server.Url(""), "pk.test"));
        view.SetInputSource(&TestClock, &TestButton);
        view.Resize(width, height, 1.0f);
    }

    // Frames until the map shows what it asked for: the server has had requests and neither the
    // scene nor the tiles are loading any more. Bounded, so a hang fails instead.
    uint32_t RunUntilLoaded()
    {
        uint32_t state = 0;
        PollUntil([&] {
            state = view.Update(0.016);
            view.Render();
            const bool busy =
                state & (MapViewState::kSceneLoading | MapViewState::kTilesLoading | MapViewState::kCameraMoving);
            return !busy && !server.Requests().empty();
        });
        return state;
    }

    // Pixels per degree of longitude on screen, which doubles with each zoom level.
    double Scale()
    {
        double x0, y0, x1, y1;
        view.LngLatToScreen(-74.0, 40.7, x0, y0, false);
        view.LngLatToScreen(-73.99, 40.7, x1, y1, false);
        return (x1 - x0) / 0.01;
    }

    void Click(double at)
    {
        gNow = at;
        view.OnMouseButton(nullptr, 0, 1, 0);
        view.OnMouseButton(nullptr, 0, 0, 0);
    }

    HttpTestServer server;
    MapView view;
};

uint32_t Frame(MapView& view)
{
    const uint32_t state = view.Update(0.016);
    view.Render();
    return state;
}
} // namespace

TEST_F(MapViewTest, RendersASolidTileIntoItsTexture)
{
    server.RoutePrefix("/styles/", HttpTestResponse::Ok(SolidPng(40, 200, 90)));
    Start();
    ASSERT_NE(view.GetTexture(), 0u);
    const uint32_t state = RunUntilLoaded();
    EXPECT_EQ(state, 0u);
    const std::vector<uint8_t> pixels = ReadMapTexture(view, kSize, kSize);
    for (const int at : {0, kSize / 2, kSize - 1})
    {
        const uint8_t* p = Pixel(pixels, kSize, at, at, kSize);
        EXPECT_NEAR(p[0], 40, 2) << at;
        EXPECT_NEAR(p[1], 200, 2) << at;
        EXPECT_NEAR(p[2], 90, 2) << at;
        EXPECT_EQ(p[3], 255) << at;
    }
    // The token travels as the URL parameter.
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_NE(server.Requests().front().target.find("access_token=pk.test"), std::string::npos);
    ExpectNoGlErrors();
}

// At rest the map asks for no redraw. A move asks for one; the tiles it needs then wake the host
// from the map's own threads as they arrive, and the redraws they ask for show them.
TEST_F(MapViewTest, RedrawsOnlyWhatChangedAndWakesTheHostForTiles)
{
    server.RoutePrefix("/styles/", HttpTestResponse::Ok(SolidPng(40, 200, 90)));
    server.RoutePrefix("/styles/v1/mapbox/dark-v11/tiles/256/12/", HttpTestResponse::Ok(SolidPng(230, 20, 20)));
    Start();
    view.SetWakeFunction(&CountWake);
    RunUntilLoaded();
    Frame(view);
    EXPECT_FALSE(view.NeedsRender());
    EXPECT_EQ(view.Update(0.016), 0u);
    EXPECT_FALSE(view.NeedsRender());

    gWakes = 0;
    view.FlyTo(-74.0, 40.7, 12.0f);
    EXPECT_TRUE(view.NeedsRender());
    EXPECT_GT(gWakes.load(), 0);
    // The loop as it runs: a frame only after a wake, a render only when asked for.
    const auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
    uint32_t state = MapViewState::kTilesLoading;
    int wakesSeen = -1;
    while ((state != 0 || view.NeedsRender()) && std::chrono::steady_clock::now() < deadline)
    {
        if (gWakes.load() == wakesSeen && !view.NeedsRender())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        wakesSeen = gWakes.load();
        state = view.Update(0.016);
        if (view.NeedsRender())
            view.Render();
    }
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(view.NeedsRender());
    const std::vector<uint8_t> pixels = ReadMapTexture(view, kSize, kSize);
    const uint8_t* centre = Pixel(pixels, kSize, kSize / 2, kSize / 2, kSize);
    EXPECT_NEAR(centre[0], 230, 2);
    EXPECT_NEAR(centre[1], 20, 2);
    view.SetWakeFunction(nullptr);
}

// With the view on one tile, its north shows at the top of the texture as the map window draws it.
TEST_F(MapViewTest, NorthIsAtTheTopAfterAFlyTo)
{
    server.RoutePrefix("/styles/", HttpTestResponse::Ok(NorthRedSouthBluePng()));
    Start(256, 256);
    // The centre of tile (1205, 1539) at zoom 12.
    const double n = 4096.0;
    const double longitude = (1205.5 / n) * 360.0 - 180.0;
    const double latitude = std::atan(std::sinh(M_PI * (1.0 - 2.0 * 1539.5 / n))) * 180.0 / M_PI;
    view.FlyTo(longitude, latitude, 12.0f);
    RunUntilLoaded();
    EXPECT_EQ(view.GetZoom(), 12);
    const std::vector<uint8_t> pixels = ReadMapTexture(view, 256, 256);
    for (const int column : {20, 128, 235})
    {
        const uint8_t* top = Pixel(pixels, 256, column, 30, 256);
        const uint8_t* bottom = Pixel(pixels, 256, column, 225, 256);
        EXPECT_GT(top[0], 200) << column;
        EXPECT_LT(top[2], 50) << column;
        EXPECT_LT(bottom[0], 50) << column;
        EXPECT_GT(bottom[2], 200) << column;
    }
}

// Tiles that all fail end the loading state, and what shows is the transparent background.
TEST_F(MapViewTest, MissingTilesClearTheLoadingStateTransparently)
{
    Start();
    const uint32_t state = RunUntilLoaded();
    EXPECT_EQ(state, 0u);
    ASSERT_FALSE(server.Requests().empty());
    const std::vector<uint8_t> pixels = ReadMapTexture(view, kSize, kSize);
    for (size_t i = 3; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], 0) << i / 4;
}

// Render gives back the caller's framebuffer and viewport; the rest of the state it changes, so a
// caller that caches state resets its cache (as the shell's frame does) and then draws correctly.
TEST_F(MapViewTest, RenderGivesBackTheCallersTargetAndNeedsACacheReset)
{
    Start();
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    renderState.BindFramebuffer(framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    renderState.Viewport(0, 0, 16, 16);
    renderState.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);

    view.Update(0.016);
    view.Render();
    GLint bound = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 16, 16}));

    renderState.Reset();
    renderState.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    renderState.Clear(EClearBuffer::Color);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);

    renderState.BindFramebuffer(0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    ExpectNoGlErrors();
}

// A scene text the reader rejects leaves a blank map that still draws, converts and takes input.
TEST_F(MapViewTest, InitGoesOnWhenTheSceneCannotLoad)
{
    view.Init(kSize, kSize, 1.0f, "scene: [unclosed");
    view.SetInputSource(&TestClock, &TestButton);
    view.Resize(kSize, kSize, 1.0f);
    EXPECT_FALSE(log->entries.empty());
    EXPECT_EQ(Frame(view) & MapViewState::kSceneLoading, MapViewState::kSceneLoading);
    EXPECT_EQ(view.GetZoom(), 15);
    double longitude = 0.0, latitude = 0.0;
    EXPECT_TRUE(view.ScreenToLngLat(kSize / 2.0, kSize / 2.0, longitude, latitude));
    EXPECT_NEAR(longitude, -74.00076419448854, 1e-3);
    EXPECT_NEAR(latitude, 40.70732700869127, 1e-3);
    const std::vector<uint8_t> pixels = ReadMapTexture(view, kSize, kSize);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[3], 255);
    ExpectNoGlErrors();
}

// Destroy returns while every transfer stalls on a server that never answers, and a second call
// does nothing.
TEST_F(MapViewTest, DestroyReturnsWhileTransfersStall)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    view.Init(kSize, kSize, 1.0f, BaseMapSceneText(url, ""));
    view.Resize(kSize, kSize, 1.0f);
    // Frames until a tile transfer has connected; its connection is taken and never answered.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    std::vector<int> stalled;
    StepUntil([&] { return !stalled.empty(); },
              [&] {
                  Frame(view);
                  const int connection = accept(listener, nullptr, nullptr);
                  if (connection >= 0)
                      stalled.push_back(connection);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
              });
    ASSERT_FALSE(stalled.empty());
    view.Destroy();
    EXPECT_EQ(view.GetTexture(), 0u);
    view.Destroy();
    for (int connection : stalled)
        close(connection);
    close(listener);
}

// Clicks: the first never zooms; two releases less than 0.5 s apart zoom one level; a release that
// ends a drag is no click; a third quick click pairs with the second.
TEST_F(MapViewTest, DoubleClicks)
{
    server.RoutePrefix("/styles/", HttpTestResponse::Ok(SolidPng(0, 0, 0)));
    const struct
    {
        const char* name;
        std::vector<double> clicks;
        bool dragBeforeLast;
        int zoomLevels;
    } cases[] = {
        {"first click at once", {0.0}, false, 0},   {"first click soon", {0.2}, false, 0},
        {"two within 0.5 s", {1.0, 1.3}, false, 1}, {"two 0.5 s apart", {1.0, 1.5}, false, 0},
        {"two just within", {1.0, 1.49}, false, 1}, {"three quick ones", {1.0, 1.6, 2.0}, false, 1},
        {"after a drag", {1.2}, true, 0},
    };
    for (const auto& c : cases)
    {
        Start();
        Frame(view);
        const double before = Scale();
        for (size_t i = 0; i < c.clicks.size(); ++i)
        {
            const bool last = i + 1 == c.clicks.size();
            if (last && c.dragBeforeLast)
            {
                // Press, move twice with the button held, release: a drag.
                gNow = c.clicks[i] - 0.1;
                view.OnMouseButton(nullptr, 0, 1, 0);
                gButtonDown = true;
                view.SetCursorPosition(10.0f, 10.0f);
                view.OnCursorMove(nullptr);
                view.SetCursorPosition(20.0f, 14.0f);
                view.OnCursorMove(nullptr);
                gButtonDown = false;
                view.OnMouseButton(nullptr, 0, 0, 0);
            }
            Click(c.clicks[i]);
        }
        for (int frame = 0; frame < 40; ++frame)
            view.Update(0.05);
        const double zoomed = std::log2(Scale() / before);
        EXPECT_NEAR(zoomed, c.zoomLevels, 1e-3) << c.name;
        view.Destroy();
    }
}

// Dragging moves the ground under the cursor along; the first move after a press only starts the
// drag; moves without the button and other buttons do nothing.
TEST_F(MapViewTest, DraggingPansTheMap)
{
    Start();
    Frame(view);
    double grabbedLng, grabbedLat;
    view.ScreenToLngLat(20.0, 20.0, grabbedLng, grabbedLat);

    view.SetCursorPosition(20.0f, 20.0f);
    view.OnMouseButton(nullptr, 1, 1, 0);
    view.OnMouseButton(nullptr, 0, 1, 0);
    gButtonDown = true;
    view.OnCursorMove(nullptr);
    double lng, lat;
    view.ScreenToLngLat(20.0, 20.0, lng, lat);
    EXPECT_NEAR(lng, grabbedLng, 1e-9);

    view.SetCursorPosition(40.0f, 50.0f);
    view.OnCursorMove(nullptr);
    view.ScreenToLngLat(40.0, 50.0, lng, lat);
    EXPECT_NEAR(lng, grabbedLng, 1e-6);
    EXPECT_NEAR(lat, grabbedLat, 1e-6);

    gButtonDown = false;
    view.SetCursorPosition(60.0f, 60.0f);
    view.OnCursorMove(nullptr);
    view.ScreenToLngLat(40.0, 50.0, lng, lat);
    EXPECT_NEAR(lng, grabbedLng, 1e-6);
    view.OnMouseButton(nullptr, 0, 0, 0);

    // A press and release without movement leaves the camera where it is.
    view.ScreenToLngLat(32.0, 32.0, grabbedLng, grabbedLat);
    gNow = 10.0;
    view.OnMouseButton(nullptr, 0, 1, 0);
    view.OnMouseButton(nullptr, 0, 0, 0);
    view.Update(0.016);
    view.ScreenToLngLat(32.0, 32.0, lng, lat);
    EXPECT_NEAR(lng, grabbedLng, 1e-9);
    EXPECT_NEAR(lat, grabbedLat, 1e-9);
}

// One wheel step is a pinch of 1.2 (or 0.8 back) about the cursor; no step, no change; a wheel
// turned far back zooms out as far as four steps do, never to no number.
TEST_F(MapViewTest, ScrollZoomsAboutTheCursor)
{
    const struct
    {
        double yOffset;
        double zoomLevels;
    } cases[] = {
        {0.0, 0.0},
        {1.0, std::log2(1.2)},
        {-1.0, std::log2(0.8)},
        {2.5, std::log2(1.5)},
        {-4.0, std::log2(0.2)},
        {-5.0, std::log2(0.2)},
        {-1000.0, std::log2(0.2)},
        {NAN, 0.0},
    };
    for (const auto& c : cases)
    {
        Start();
        Frame(view);
        view.SetCursorPosition(16.0f, 48.0f);
        double anchorLng, anchorLat;
        view.ScreenToLngLat(16.0, 48.0, anchorLng, anchorLat);
        const double before = Scale();
        view.OnScroll(nullptr, 3.0, c.yOffset);
        EXPECT_NEAR(std::log2(Scale() / before), c.zoomLevels, 1e-4) << c.yOffset;
        double lng, lat;
        view.ScreenToLngLat(16.0, 48.0, lng, lat);
        EXPECT_NEAR(lng, anchorLng, 1e-5) << c.yOffset;
        EXPECT_NEAR(lat, anchorLat, 1e-5) << c.yOffset;
        view.Destroy();
    }
}

// FlyTo lands on the next update, keeping rotation and tilt; the zoom reads truncated.
TEST_F(MapViewTest, FlyToLandsOnTheNextUpdate)
{
    Start();
    Frame(view);
    view.FlyTo(2.35, 48.85, 14.99f);
    EXPECT_EQ(view.GetZoom(), 15);
    view.Update(0.016);
    EXPECT_EQ(view.GetZoom(), 14);
    double lng, lat;
    view.ScreenToLngLat(kSize / 2.0, kSize / 2.0, lng, lat);
    EXPECT_NEAR(lng, 2.35, 1e-4);
    EXPECT_NEAR(lat, 48.85, 1e-4);
    // No rotation: north stays up, so a point north of the centre is above it.
    double x0, y0, x1, y1;
    view.LngLatToScreen(2.35, 48.85, x0, y0, false);
    view.LngLatToScreen(2.35, 48.851, x1, y1, false);
    EXPECT_LT(y1, y0);
    EXPECT_NEAR(x1, x0, 1e-3);
}

// Before Init and after Destroy every call is harmless.
TEST_F(MapViewTest, CallsWithoutAMap)
{
    MapView idle;
    idle.OnMouseButton(nullptr, 0, 1, 0);
    idle.OnScroll(nullptr, 0.0, 1.0);
    idle.FlyTo(0.0, 0.0, 3.0f);
    EXPECT_EQ(idle.Update(0.016), 0u);
    idle.Render();
    EXPECT_EQ(idle.GetTexture(), 0u);
    EXPECT_EQ(idle.GetZoom(), 0);
    double a = 1.0, b = 1.0;
    EXPECT_FALSE(idle.ScreenToLngLat(0.0, 0.0, a, b));
    idle.Destroy();
}
