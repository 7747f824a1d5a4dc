/*
 * Checks the text rules that limit where an update may write and where it may be fetched from.
 * Entry names must be plain relative paths; a manifest address is reduced to scheme, host and
 * port, and package addresses are then held to that origin. All of it works on strings, without
 * files or network.
 */
#include "ui/updater/update_origin.h"
#include "ui/updater/update_package.h"

#include <gtest/gtest.h>

TEST(UpdatePackage, EntryNamesThatStayInTheDirectory)
{
    // Dots are refused as a whole path component, not inside a name: "..data" and "a..b" pass.
    for (const char* good : {"quillmarsh", "data.bin", "share/icons/app.png", "..data", "a..b/c", ".hidden"})
        EXPECT_TRUE(IsSafeUpdateEntryName(good)) << good;
    // Empty components count as bad too, which covers a leading, doubled or trailing slash.
    // Backslashes are refused wherever they stand.
    for (const char* bad : {"", "/etc/passwd", "/", "..", "../x", "a/../../x", "a/..", "./x", "a/./b", "a//b", "a/",
                            "dir\\x", "..\\x", "C:\\x"})
        EXPECT_FALSE(IsSafeUpdateEntryName(bad)) << bad;
}

TEST(UpdatePackage, OriginOfTheUpdateServer)
{
    struct Case
    {
        const char* url;
        bool allowLoopbackHttp;
        const char* origin; // null: refused
    };
    const Case cases[] = {
        {"https://updates.example/releases/manifest.json", false, "https://updates.example"},
        {"https://updates.example:8443/releases/manifest.json", false, "https://updates.example:8443"},
        {"https://updates.example", false, "https://updates.example"},
        {"http://127.0.0.1:8080/releases/manifest.json", true, "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/releases/manifest.json", false, nullptr},
        {"http://updates.example/releases/manifest.json", true, nullptr},
        {"http://localhost:8080/releases/manifest.json", true, nullptr},
        {"http://127.0.0.10:8080/x", true, nullptr},
        {"ftp://updates.example/x", true, nullptr},
        {"file:///etc/passwd", true, nullptr},
        {"https://user@updates.example/x", false, nullptr},
        {"https://updates.example@evil.example/x", false, nullptr},
        {"https://updates.example?.evil.example/x", false, nullptr},
        {"https://updates.example#@evil.example/x", false, nullptr},
        {"https://updates.example:/x", false, nullptr},
        {"https://updates.example/a b", false, nullptr},
        {"https://updates.example/a\\b", false, nullptr},
        {"https://updates.example/a\nb", false, nullptr},
        {"https://updates.example/\x7f", false, nullptr},
        {"https:///x", false, nullptr},
        {"", true, nullptr},
    };
    for (const Case& c : cases)
    {
        // This marker shows that a refused address leaves the output untouched.
        std::string origin = "unchanged";
        bool accepted = GetUpdateOrigin(c.url, c.allowLoopbackHttp, origin);
        EXPECT_EQ(accepted, c.origin != nullptr) << c.url;
        EXPECT_EQ(origin, c.origin ? c.origin : "unchanged") << c.url;
    }

    const std::string origin = "https://updates.example";
    EXPECT_TRUE(IsOnUpdateOrigin("https://updates.example/releases/quillmarsh.zip", origin, false));
    // The first address begins with the whole origin text, so the character after it matters too.
    // Nothing is normalised: an explicit port 443 or an upper-case host is a different origin.
    for (const char* other : {"https://updates.example.evil/x.zip", "https://updates.example:443/x.zip",
                              "http://updates.example/x.zip", "https://evil.example/updates.example/x.zip",
                              "https://updates.example@evil.example/x.zip", "https://UPDATES.example/x.zip", ""})
        EXPECT_FALSE(IsOnUpdateOrigin(other, origin, true)) << other;
    // An empty origin matches no address, although every string begins with it.
    EXPECT_FALSE(IsOnUpdateOrigin("https://updates.example/x.zip", "", false));
}
