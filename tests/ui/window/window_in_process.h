#pragma once

#include "core/settings.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// For the program's window run in the test's own process: its services on a loopback server
// without tiles, and no update check. Set before anything reads the settings.
inline void UseLoopbackServices(const HttpTestServer& server)
{
    for (const char* name : {"QUILLMARSH_VECTOR_TILE_URL", "QUILLMARSH_STREETS_URL", "QUILLMARSH_BASEMAP_URL"})
        setenv(name, server.Url("").c_str(), 1);
    unsetenv("QUILLMARSH_UPDATE_URL");
    // The settings are read once, maybe by a fixture's members before this: the test main's
    // loopback defaults must hold then.
    const Settings& settings = GetSettings();
    for (const std::string* url : {&settings.vectorTileUrl, &settings.streetsUrl, &settings.baseMapUrl})
        EXPECT_EQ(url->rfind("http://127.0.0.1:", 0), 0u) << *url << ": a test would leave the machine";
    EXPECT_TRUE(settings.updateUrl.empty());
}
