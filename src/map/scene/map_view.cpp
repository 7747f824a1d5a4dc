#include "map/scene/map_view.h"

#include "core/log.h"

// The map behind this view arrives with the map facade; until then the view stays blank.

MapView::~MapView()
{
    Destroy();
}

void MapView::Init(unsigned, unsigned, float)
{
    LOG_INFO("The base map is blank in this build\n");
}

void MapView::Destroy()
{
}

void MapView::Resize(int newWidth, int newHeight, float)
{
    width = newWidth;
    height = newHeight;
}

void MapView::OnMouseButton(GLFWwindow*, int, int, int)
{
}

void MapView::OnCursorMove(GLFWwindow*)
{
}

void MapView::OnScroll(GLFWwindow*, double, double)
{
}

uint32_t MapView::Update(double)
{
    return MapViewState::kSceneLoading;
}

void MapView::Render()
{
}

unsigned MapView::GetTexture() const
{
    return 0;
}

bool MapView::ScreenToLngLat(double, double, double& longitude, double& latitude) const
{
    longitude = 0.0;
    latitude = 0.0;
    return false;
}

bool MapView::LngLatToScreen(double, double, double& x, double& y, bool) const
{
    x = 0.0;
    y = 0.0;
    return false;
}

int MapView::GetZoom() const
{
    return 0;
}

void MapView::FlyTo(double, double, float)
{
}

void MapView::SetInputSource(ClockFunction newClock, ButtonFunction newLeftButtonDown)
{
    if (newClock)
        clock = newClock;
    if (newLeftButtonDown)
        leftButtonDown = newLeftButtonDown;
}
