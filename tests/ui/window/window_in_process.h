#pragma once

#include "support/http_server.h"

#include <cstdlib>

// For the program's window run in the test's own process: its services on a loopback server
// without tiles, and no update check. Set before anything reads the settings.
inline void UseLoopbackServices(const HttpTestServer& server)
{
    for (const char* name : {"QUILLMARSH_VECTOR_TILE_URL", "QUILLMARSH_STREETS_URL", "QUILLMARSH_BASEMAP_URL"})
        setenv(name, server.Url("").c_str(), 1);
    unsetenv("QUILLMARSH_UPDATE_URL");
}
