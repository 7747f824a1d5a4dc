/*
 * Fills a Settings value from environment variables and guards what goes into it. A URL must pass
 * IsServiceUrl before it replaces its default. A service's key or token is then tested against the
 * URL that ended up in force, so both must be read before KeepSecretFor judges them. A rejected
 * value is logged by variable name, and the default URL or an empty secret is used instead.
 * GetSettings does this once and hands out the same object from then on.
 */
#include "core/settings.h"

#include "core/log.h"

#include <cctype>
#include <cstdlib>

namespace
{
bool IsHostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

void ReadUrl(const char* name, std::string& url, bool httpsOnly = false)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return;
    std::string text(value);
    if (!IsServiceUrl(text) || (httpsOnly && text.compare(0, 8, "https://") != 0))
    {
        // The value itself stays out of the log: a mistyped variable may hold a key.
        LOG_ERROR("Setting %s is not an %s scheme and host, using %s\n", name, httpsOnly ? "https" : "http or https",
                  url.c_str());
        return;
    }
    if (text.back() == '/')
        text.pop_back();
    url = text;
}

void ReadSecret(const char* name, std::string& secret)
{
    const char* value = std::getenv(name);
    if (value && *value)
        secret = value;
}

void KeepSecretFor(const char* urlName, const std::string& url, const char* secretName, std::string& secret)
{
    if (secret.empty() || CanCarrySecret(url))
        return;
    LOG_ERROR("Setting %s is plain http to a host that is not the loopback, so %s is not sent\n", urlName, secretName);
    secret.clear();
}

void KeepTokenText(const char* name, std::string& token)
{
    if (token.empty() || IsAccessToken(token))
        return;
    LOG_ERROR("Setting %s holds characters a token may not hold, so no token is sent\n", name);
    token.clear();
}

// Dotted IPv4 in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& host)
{
    if (host.compare(0, 4, "127.") != 0)
        return false;
    int parts = 0;
    size_t i = 0;
    // The bound is inclusive so that a trailing dot yields an empty last part: "127.0.0.1." is
    // refused. After the last part i is size + 1, which ends the loop.
    while (i <= host.size())
    {
        size_t end = host.find('.', i);
        if (end == std::string::npos)
            end = host.size();
        const std::string part = host.substr(i, end - i);
        // The length and digit tests must come before std::stoi, since they keep it from
        // overflowing or throwing.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

void ReadProgram(const char* name, std::string& program)
{
    const char* value = std::getenv(name);
    if (value && *value)
        program = value;
}
} // namespace

bool IsServiceUrl(const std::string& url)
{
    size_t hostStart = 0;
    if (url.compare(0, 7, "http://") == 0)
        hostStart = 7;
    else if (url.compare(0, 8, "https://") == 0)
        hostStart = 8;
    else
        return false;

    size_t end = url.size();
    if (end > hostStart && url[end - 1] == '/')
        --end;
    size_t i = hostStart;
    while (i < end && IsHostCharacter(url[i]))
        ++i;
    if (i == hostStart)
        return false;
    if (i == end)
        return true;
    if (url[i] != ':')
        return false;
    size_t portStart = ++i;
    while (i < end && std::isdigit(static_cast<unsigned char>(url[i])))
        ++i;
    return i == end && i > portStart && i - portStart <= 5;
}

bool IsAccessToken(const std::string& token)
{
    if (token.empty() || token.size() > kMaxAccessTokenLength)
        return false;
    for (char c : token)
    {
        // Plain ranges do not depend on the locale, as std::isalnum would.
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

bool CanCarrySecret(const std::string& url)
{
    if (!IsServiceUrl(url))
        return false;
    if (url.compare(0, 8, "https://") == 0)
        return true;
    std::string host = url.substr(7);
    host = host.substr(0, host.find_first_of(":/"));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "localhost" || IsLoopbackAddress(host);
}

Settings SettingsFromEnvironment()
{
    Settings settings;
    ReadUrl(kSettingVectorTileUrl, settings.vectorTileUrl);
    ReadSecret(kSettingVectorTileKey, settings.vectorTileKey);
    ReadUrl(kSettingStreetsUrl, settings.streetsUrl);
    ReadSecret(kSettingStreetsToken, settings.streetsToken);
    KeepSecretFor(kSettingVectorTileUrl, settings.vectorTileUrl, kSettingVectorTileKey, settings.vectorTileKey);
    KeepSecretFor(kSettingStreetsUrl, settings.streetsUrl, kSettingStreetsToken, settings.streetsToken);
    ReadUrl(kSettingBaseMapUrl, settings.baseMapUrl);
    ReadSecret(kSettingBaseMapToken, settings.baseMapToken);
    // The text check goes first: a token it clears is already empty for KeepSecretFor, so one bad
    // token gives one log line, not two.
    KeepTokenText(kSettingBaseMapToken, settings.baseMapToken);
    KeepSecretFor(kSettingBaseMapUrl, settings.baseMapUrl, kSettingBaseMapToken, settings.baseMapToken);
    ReadUrl(kSettingUpdateUrl, settings.updateUrl, true);
    ReadSecret(kSettingUpdatePublicKey, settings.updatePublicKey);
    ReadProgram(kSettingDialog, settings.dialogProgram);
    return settings;
}

const Settings& GetSettings()
{
    static const Settings settings = SettingsFromEnvironment();
    return settings;
}
