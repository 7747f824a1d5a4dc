#pragma once

#include <string>

// Environment variables that configure the program.
constexpr const char* kSettingVectorTileUrl = "QUILLMARSH_VECTOR_TILE_URL";
constexpr const char* kSettingVectorTileKey = "QUILLMARSH_VECTOR_TILE_KEY";
constexpr const char* kSettingStreetsUrl = "QUILLMARSH_STREETS_URL";
constexpr const char* kSettingStreetsToken = "QUILLMARSH_STREETS_TOKEN";

constexpr const char* kDefaultVectorTileUrl = "https://tile.nextzen.org";
constexpr const char* kDefaultStreetsUrl = "https://api.mapbox.com";

// Service URLs are a scheme and host with an optional port, never a trailing "/". Keys and
// tokens are secrets: nothing here or elsewhere writes them to the log, and the environment's are
// kept only for a URL that may carry them (CanCarrySecret).
struct Settings
{
    // Vector and terrain tile service.
    std::string vectorTileUrl = kDefaultVectorTileUrl;
    std::string vectorTileKey;
    // Streets tileset service.
    std::string streetsUrl = kDefaultStreetsUrl;
    std::string streetsToken;
};

// Reads the current environment; an unset or empty variable keeps its default, and a URL that is
// not an http or https scheme with a host (and port) is logged by name and replaced by the default.
// A key or token whose URL cannot carry it is dropped with one line naming both variables, so the
// requests go without it.
Settings SettingsFromEnvironment();

// The process's settings: the environment as it was at the first call, thread-safe.
const Settings& GetSettings();

// True for "http://" or "https://" followed by a host name or IPv4 address and an optional
// ":port", nothing else. A single trailing "/" is allowed and left to the caller to drop.
bool IsServiceUrl(const std::string& url);

// True for an https service URL, and for plain http only to a loopback host ("localhost" or
// 127.x.y.z): anything else would send a key in the clear.
bool CanCarrySecret(const std::string& url);
