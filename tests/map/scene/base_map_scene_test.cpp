/*
 * Parses the texts made by BaseMapSceneText back as YAML, so the tests judge what a reader of the
 * scene would get. ExpectBaseMapScene holds the expected structure; ordinary and hostile inputs
 * both pass through it, with the address and token that should remain. Scalar quoting is also
 * tested alone, as a round trip through the parser.
 */
#include "map/scene/base_map_scene.h"
#include "support/capture.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace
{
const std::string kPath = "/styles/v1/mapbox/dark-v11/tiles/256/{z}/{x}/{y}@2x";
// The form of a real token: a prefix, then two base64url parts.
const std::string kToken = "pk." + std::string(62, 'A') + "." + std::string(11, '-') + std::string(11, '_');

std::vector<std::string> TopKeys(const YAML::Node& document)
{
    // yaml-cpp walks a map in document order, so comparing this list also checks the order of the
    // sections and catches an injected one.
    std::vector<std::string> keys;
    for (const auto& entry : document)
        keys.push_back(entry.first.as<std::string>());
    return keys;
}

// The whole structure of the text, and the two values that come from outside.
void ExpectBaseMapScene(const std::string& text, const std::string& url, const std::string& token)
{
    const YAML::Node document = YAML::Load(text);
    EXPECT_EQ(TopKeys(document), (std::vector<std::string>{"scene", "sources", "layers"}));
    EXPECT_EQ(document["scene"]["background"]["color"].as<std::string>(), "black");
    ASSERT_EQ(document["sources"].size(), 1u);
    const YAML::Node osm = document["sources"]["osm"];
    EXPECT_EQ(osm["type"].as<std::string>(), "Raster");
    EXPECT_EQ(osm["url"].as<std::string>(), url + kPath);
    ASSERT_EQ(osm["url_params"].size(), 1u);
    EXPECT_EQ(osm["url_params"]["access_token"].as<std::string>(), token);
    ASSERT_EQ(document["layers"].size(), 1u);
    const YAML::Node raster = document["layers"]["raster"];
    EXPECT_TRUE(raster["data"].IsMap());
    EXPECT_EQ(raster["data"]["source"].as<std::string>(), "osm");
    EXPECT_EQ(raster["draw"]["raster"]["order"].as<int>(), 1);
}
} // namespace

TEST(BaseMapScene, HoldsTheServiceAndTokenAsQuotedValues)
{
    const std::string text = BaseMapSceneText("https://api.mapbox.com", kToken);
    EXPECT_EQ(kToken.size(), 88u);
    ExpectBaseMapScene(text, "https://api.mapbox.com", kToken);
    // Parsing would give the same token without quotes; only this search of the raw text shows
    // they are there.
    EXPECT_NE(text.find("access_token: '" + kToken + "'"), std::string::npos);

    // The address loses its final slash, since the path brings its own.
    ExpectBaseMapScene(BaseMapSceneText("http://127.0.0.1:8080/", ""), "http://127.0.0.1:8080", "");
}

// Neither value can change the text's structure, and neither reaches the log.
TEST(BaseMapScene, HostileValuesCannotChangeTheStructure)
{
    // Address and token are judged separately: a bad address falls back to the default service
    // while pk.ok is kept. The bad values carry the word secret, so one search finds a leak into
    // the log.
    const struct
    {
        const char* url;
        const char* token;
        const char* expectedUrl;
        const char* expectedToken;
    } cases[] = {
        {"https://api.mapbox.com", "secret'\nlayers: {}\n#", "https://api.mapbox.com", ""},
        {"https://api.mapbox.com", "secret: { x: 1 }", "https://api.mapbox.com", ""},
        {"https://api.mapbox.com", "secret&access_token=other", "https://api.mapbox.com", ""},
        {"https://h.example/'\nsecret: x", "pk.ok", "https://api.mapbox.com", "pk.ok"},
        {"https://h.example/{z}?secret=1", "pk.ok", "https://api.mapbox.com", "pk.ok"},
        {"", "", "https://api.mapbox.com", ""},
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        const std::string text = BaseMapSceneText(c.url, c.token);
        ExpectBaseMapScene(text, c.expectedUrl, c.expectedToken);
        EXPECT_EQ(capture.Text().find("secret"), std::string::npos) << c.url << " " << c.token;
    }
}

TEST(BaseMapScene, QuotedScalarsReadBackUnchanged)
{
    // Unquoted, several of these would change meaning: the empty one reads as null, { source: osm
    // } as a map.
    for (const char* value :
         {"", "plain", "it's", "''", "a: b", "# not a comment", "{ source: osm }", "- item", "\"x\""})
        EXPECT_EQ(YAML::Load("key: " + QuoteYamlScalar(value))["key"].as<std::string>(), value) << value;
}
