#include "core/settings.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Each test starts from an environment without any of the variables (the test main sets some) and
// leaves none behind.
class SettingsEnvironment : public ::testing::Test
{
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear()
    {
        for (const char* name :
             {kSettingVectorTileUrl, kSettingVectorTileKey, kSettingStreetsUrl, kSettingStreetsToken,
              kSettingBaseMapUrl, kSettingBaseMapToken, kSettingUpdateUrl, kSettingUpdatePublicKey, kSettingDialog})
            unsetenv(name);
    }
};
} // namespace

TEST_F(SettingsEnvironment, DefaultsWhenUnsetOrEmpty)
{
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.vectorTileUrl, "https://tile.nextzen.org");
    EXPECT_EQ(settings.vectorTileKey, "");
    EXPECT_EQ(settings.streetsUrl, "https://api.mapbox.com");
    EXPECT_EQ(settings.streetsToken, "");
    EXPECT_EQ(settings.baseMapUrl, "https://api.mapbox.com");
    EXPECT_EQ(settings.baseMapToken, "");
    EXPECT_EQ(settings.dialogProgram, "");

    setenv(kSettingVectorTileUrl, "", 1);
    setenv(kSettingStreetsToken, "", 1);
    settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.vectorTileUrl, "https://tile.nextzen.org");
    EXPECT_EQ(settings.streetsToken, "");
}

TEST_F(SettingsEnvironment, ReadsEveryVariable)
{
    setenv(kSettingVectorTileUrl, "http://127.0.0.1:8123/", 1);
    setenv(kSettingVectorTileKey, "vector-key", 1);
    setenv(kSettingStreetsUrl, "https://streets.example", 1);
    setenv(kSettingStreetsToken, "pk.token", 1);
    setenv(kSettingBaseMapUrl, "https://basemap.example:8443/", 1);
    setenv(kSettingBaseMapToken, "pk.eyJ1-base_map.Token09", 1);
    setenv(kSettingDialog, "/opt/dialogs/stand in", 1);
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.vectorTileUrl, "http://127.0.0.1:8123");
    EXPECT_EQ(settings.vectorTileKey, "vector-key");
    EXPECT_EQ(settings.streetsUrl, "https://streets.example");
    EXPECT_EQ(settings.streetsToken, "pk.token");
    EXPECT_EQ(settings.baseMapUrl, "https://basemap.example:8443");
    EXPECT_EQ(settings.baseMapToken, "pk.eyJ1-base_map.Token09");
    EXPECT_EQ(settings.dialogProgram, "/opt/dialogs/stand in");
}

TEST_F(SettingsEnvironment, BadUrlFallsBackAndLogsNoValue)
{
    const char* secretish = "https://user:s3cret@host.example";
    setenv(kSettingStreetsUrl, secretish, 1);
    setenv(kSettingStreetsToken, "pk.private-token", 1);
    LogCapture capture;
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.streetsUrl, "https://api.mapbox.com");
    EXPECT_EQ(settings.streetsToken, "pk.private-token");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_NE(capture.Text().find(kSettingStreetsUrl), std::string::npos);
    EXPECT_EQ(capture.Text().find("s3cret"), std::string::npos);
    EXPECT_EQ(capture.Text().find("pk.private-token"), std::string::npos);
}

TEST_F(SettingsEnvironment, UpdateServerIsHttpsOnly)
{
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.updateUrl, "");
    EXPECT_EQ(settings.updatePublicKey, "");
    EXPECT_FALSE(settings.updateAllowLoopbackHttp);

    setenv(kSettingUpdateUrl, "https://updates.example:8443/", 1);
    setenv(kSettingUpdatePublicKey, "0t0myT64lT3hKzU2W8mhqj4EsUzMjNN2L1IBxJhIxnM=", 1);
    settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.updateUrl, "https://updates.example:8443");
    EXPECT_EQ(settings.updatePublicKey, "0t0myT64lT3hKzU2W8mhqj4EsUzMjNN2L1IBxJhIxnM=");

    // Plain http is refused even to the loopback; only tests allow that, through the field.
    for (const char* refused : {"http://127.0.0.1:8080", "http://updates.example", "https://updates.example/releases"})
    {
        setenv(kSettingUpdateUrl, refused, 1);
        LogCapture capture;
        settings = SettingsFromEnvironment();
        EXPECT_EQ(settings.updateUrl, "") << refused;
        EXPECT_FALSE(settings.updateAllowLoopbackHttp) << refused;
        ASSERT_EQ(capture.entries.size(), 1u) << refused;
        EXPECT_NE(capture.Text().find(kSettingUpdateUrl), std::string::npos) << refused;
        EXPECT_EQ(capture.Text().find(refused), std::string::npos) << refused;
    }
}

TEST(Settings, ServiceUrlForm)
{
    for (const char* good :
         {"https://tile.nextzen.org", "http://127.0.0.1:8080", "https://a-b.example/", "http://localhost"})
        EXPECT_TRUE(IsServiceUrl(good)) << good;
    for (const char* bad :
         {"", "ftp://host", "https://", "https://host/path", "https://host?x=1", "https://host:", "https://host:123456",
          "https://us@host", "https://host:80x", "file:///etc/passwd", "https://host name", "HTTPS://host"})
        EXPECT_FALSE(IsServiceUrl(bad)) << bad;
}

// Keys travel only over https or to the loopback; a key for another plain-http host is dropped
// with one line that names the variables, never the key.
TEST_F(SettingsEnvironment, KeysOnlyOverHttpsOrToTheLoopback)
{
    setenv(kSettingVectorTileUrl, "http://tiles.example:8080", 1);
    setenv(kSettingVectorTileKey, "vector-secret", 1);
    setenv(kSettingStreetsUrl, "http://127.0.0.1:9000", 1);
    setenv(kSettingStreetsToken, "streets-secret", 1);
    LogCapture capture;
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.vectorTileUrl, "http://tiles.example:8080");
    EXPECT_EQ(settings.vectorTileKey, "");
    EXPECT_EQ(settings.streetsToken, "streets-secret");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_NE(capture.Text().find(kSettingVectorTileUrl), std::string::npos);
    EXPECT_NE(capture.Text().find(kSettingVectorTileKey), std::string::npos);
    EXPECT_EQ(capture.Text().find("secret"), std::string::npos);

    // Without a key nothing is said: a keyless server over http is fine.
    unsetenv(kSettingVectorTileKey);
    capture.entries.clear();
    settings = SettingsFromEnvironment();
    EXPECT_TRUE(capture.entries.empty());
}

TEST(Settings, WhichUrlsCarrySecrets)
{
    for (const char* yes : {"https://tile.nextzen.org", "https://10.0.0.1:8443", "http://127.0.0.1",
                            "http://127.0.0.1:8080", "http://127.255.3.4/", "http://localhost:80", "http://LocalHost"})
        EXPECT_TRUE(CanCarrySecret(yes)) << yes;
    for (const char* no : {"http://tile.nextzen.org", "http://10.0.0.1", "http://128.0.0.1", "http://127.0.0.1.example",
                           "http://127.0.0", "http://127.0.0.256", "http://127.0.0.1.", "http://localhost.example",
                           "http://mylocalhost", "ftp://127.0.0.1", ""})
        EXPECT_FALSE(CanCarrySecret(no)) << no;
}

// The base-map token lands in a scene text: only the characters of a token pass, and a token that
// holds others is dropped with one line that names the variable and shows nothing of the value.
TEST_F(SettingsEnvironment, BaseMapTokenHoldsOnlyTokenCharacters)
{
    const std::string longest(kMaxAccessTokenLength, 'k');
    for (const std::string& good : {std::string("pk.abc-DEF_123"), std::string("x"), longest})
        EXPECT_TRUE(IsAccessToken(good)) << good;
    for (const std::string& bad :
         {std::string(""), longest + "k", std::string("pk'x"), std::string("pk x"), std::string("pk\nlayers: {}"),
          std::string("a#b"), std::string("a&b=c"), std::string("a/b"), std::string("t\xc3\xa9")})
        EXPECT_FALSE(IsAccessToken(bad)) << bad;

    setenv(kSettingBaseMapToken, "secretpart'\n  evil: 1", 1);
    LogCapture capture;
    Settings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.baseMapToken, "");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_NE(capture.Text().find(kSettingBaseMapToken), std::string::npos);
    EXPECT_EQ(capture.Text().find("secretpart"), std::string::npos);

    // Plain http to another host cannot carry it either.
    setenv(kSettingBaseMapUrl, "http://basemap.example", 1);
    setenv(kSettingBaseMapToken, "pk.secretpart", 1);
    capture.entries.clear();
    settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.baseMapToken, "");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.Text().find("secretpart"), std::string::npos);
}
