#pragma once

#include <cstddef>
#include <string>

// Environment variables that configure the program.
constexpr const char* kSettingVectorTileUrl = "QUILLMARSH_VECTOR_TILE_URL";
constexpr const char* kSettingVectorTileKey = "QUILLMARSH_VECTOR_TILE_KEY";
constexpr const char* kSettingStreetsUrl = "QUILLMARSH_STREETS_URL";
constexpr const char* kSettingStreetsToken = "QUILLMARSH_STREETS_TOKEN";
constexpr const char* kSettingBaseMapUrl = "QUILLMARSH_BASEMAP_URL";
constexpr const char* kSettingBaseMapToken = "QUILLMARSH_BASEMAP_TOKEN";
constexpr const char* kSettingUpdateUrl = "QUILLMARSH_UPDATE_URL";
constexpr const char* kSettingUpdatePublicKey = "QUILLMARSH_UPDATE_PUBLIC_KEY";
constexpr const char* kSettingDialog = "QUILLMARSH_DIALOG";

constexpr const char* kDefaultVectorTileUrl = "https://tile.nextzen.org";
constexpr const char* kDefaultStreetsUrl = "https://api.mapbox.com";
constexpr const char* kDefaultBaseMapUrl = "https://api.mapbox.com";
// Longest access token taken from the environment.
constexpr size_t kMaxAccessTokenLength = 512;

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
    // Raster base-map service of the 2D map. Its token goes into the map's scene text, so it is
    // kept only when IsAccessToken holds.
    std::string baseMapUrl = kDefaultBaseMapUrl;
    std::string baseMapToken;

    // Update server, https only; empty means no update check is made.
    std::string updateUrl;
    // Ed25519 public key (base64 of its 32 bytes) that release packages are signed with; without
    // it no package is installed.
    std::string updatePublicKey;
    // Lets the updater use plain http to 127.0.0.1, for tests against a local server. No
    // environment variable sets it.
    bool updateAllowLoopbackHttp = false;
    // The file dialog program (a name looked up on PATH, or a path); empty for zenity or kdialog.
    std::string dialogProgram;
};

// Reads the current environment; an unset or empty variable keeps its default, and a URL that is
// not an http or https scheme with a host (and port) is logged by name and replaced by the default;
// the update server must be https. A key or token whose URL cannot carry it is dropped with one
// line naming both variables, so the requests go without it; so is a base-map token that is not
// IsAccessToken (one line naming the variable).
Settings SettingsFromEnvironment();

// The process's settings: the environment as it was at the first call, thread-safe.
const Settings& GetSettings();

// True for "http://" or "https://" followed by a host name or IPv4 address and an optional
// ":port", nothing else. A single trailing "/" is allowed and left to the caller to drop.
bool IsServiceUrl(const std::string& url);

// True for 1 to kMaxAccessTokenLength characters of the base64url alphabet and ".", the characters
// a token may hold; such a text cannot change the structure of a quoted YAML scalar or a URL.
bool IsAccessToken(const std::string& token);

// True for an https service URL, and for plain http only to a loopback host ("localhost" or
// 127.x.y.z): anything else would send a key in the clear.
bool CanCarrySecret(const std::string& url);
