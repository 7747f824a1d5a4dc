#pragma once

#include <string>

// The YAML scene text of the 2D base map: a black background, one raster source "osm" on the
// base-map service's dark style (256-pixel tiles at twice the density) with the access token as
// its one URL parameter, and one layer "raster" drawing that source with the built-in raster style.
//
// baseUrl is a service URL (scheme, host, optional port; see IsServiceUrl) and token an access
// token (IsAccessToken) or empty. Both are written as single-quoted YAML scalars. A base URL that is
// not a service URL is replaced by the default service, and a token that is not an access token is
// left out, each with one log line that never shows the value, so no input can change the text's
// structure or put the token in the log.
std::string BaseMapSceneText(const std::string& baseUrl, const std::string& token);

// The same from the process's settings.
std::string BaseMapSceneText();

// A single-quoted YAML scalar of text: quotes doubled, so the value reads back unchanged.
std::string QuoteYamlScalar(const std::string& text);
