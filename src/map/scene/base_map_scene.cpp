/*
 * Builds the text of a small YAML scene by placing a service URL and an access token into fixed
 * scene text. Each value is checked first and replaced when it fails, the URL by the default and
 * the token by nothing, and then goes through the quoting function. The overload without arguments
 * passes the process's settings to the other one.
 */
#include "map/scene/base_map_scene.h"

#include "core/log.h"
#include "core/settings.h"

std::string QuoteYamlScalar(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        quoted += c;
        // A quote ends a single-quoted scalar unless it is doubled: it's becomes 'it''s'.
        if (c == '\'')
            quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

std::string BaseMapSceneText(const std::string& baseUrl, const std::string& token)
{
    std::string url = baseUrl;
    if (!IsServiceUrl(url))
    {
        LOG_ERROR("The base-map service is not an http or https scheme and host, using %s\n", kDefaultBaseMapUrl);
        url = kDefaultBaseMapUrl;
    }
    // The path appended below begins with a slash, so a trailing one here would give two.
    if (url.back() == '/')
        url.pop_back();

    std::string accessToken = token;
    if (!accessToken.empty() && !IsAccessToken(accessToken))
    {
        LOG_ERROR("The base-map token holds characters a token may not hold, so no token is sent\n");
        accessToken.clear();
    }

    std::string text;
    text += "scene:\n"
            "    background:\n"
            "        color: black\n"
            "sources:\n"
            "    osm:\n"
            "        type: Raster\n"
            "        url: ";
    text += QuoteYamlScalar(url + "/styles/v1/mapbox/dark-v11/tiles/256/{z}/{x}/{y}@2x");
    text += "\n"
            "        url_params:\n"
            "            access_token: ";
    // Without a token the parameter is still written, with the value ''.
    text += QuoteYamlScalar(accessToken);
    text += "\n"
            "layers:\n"
            "    raster:\n"
            "        data: { source: osm }\n"
            "        draw:\n"
            "            raster:\n"
            "                order: 1\n";
    return text;
}

std::string BaseMapSceneText()
{
    const Settings& settings = GetSettings();
    return BaseMapSceneText(settings.baseMapUrl, settings.baseMapToken);
}
