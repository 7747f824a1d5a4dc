#pragma once

#include <string>

// Where the updater may fetch from. An origin is "https://" and a host with an optional port, as
// the update server setting holds it; plain "http://" only to 127.0.0.1 and only when allowed.

// The origin of a URL whose every byte is printable ASCII other than space and backslash and
// whose host is followed by nothing or by a "/" path; false otherwise.
bool GetUpdateOrigin(const std::string& url, bool allowLoopbackHttp, std::string& origin);

// True when the URL has that exact origin (scheme, host and port spelled alike).
bool IsOnUpdateOrigin(const std::string& url, const std::string& origin, bool allowLoopbackHttp);
