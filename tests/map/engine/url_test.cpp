/*
 * Checks how a URL text is split into parts and flags, how two URLs compare, and what becomes of a
 * text longer than the stored offsets can reach. The splitting is driven by a table: one loop
 * builds a Url from each row and compares its accessors with that row, so a new form of URL needs
 * only a new row.
 */
#include "map/engine/url.h"

#include <gtest/gtest.h>

using MapEngine::Url;

namespace
{
// One text to parse, then the flags and parts expected from it. A part that the text lacks is
// expected as an empty string.
struct UrlCase
{
    const char* text;
    uint32_t flags;
    const char* scheme;
    const char* location;
    const char* path;
    const char* parameters;
    const char* query;
    const char* fragment;
    const char* mediaType;
    const char* data;
};
} // namespace

TEST(Url, PartsAndFlags)
{
    // Flags add up: an http or https text carries the general scheme bit as well as its own.
    const uint32_t http = Url::HasScheme | Url::HasHttpScheme;
    const UrlCase cases[] = {
        {"https://tiles.example.org/a/b.png;v=2?key=k&x=1#top", http, "https", "tiles.example.org", "/a/b.png", "v=2",
         "key=k&x=1", "top", "", ""},
        {"http://host:8080", http, "http", "host:8080", "", "", "", "", "", ""},
        {"data:image/png;base64,iVBOR", Url::HasScheme | Url::IsDataUrl | Url::IsBase64Data, "data", "", "", "", "", "",
         "image/png", "iVBOR"},
        {"data:text/plain,hello#x", Url::HasScheme | Url::IsDataUrl, "data", "", "", "", "", "x", "text/plain",
         "hello"},
        {"file:///tmp/a.yaml", Url::HasScheme | Url::HasFileScheme, "file", "", "/tmp/a.yaml", "", "", "", "", ""},
        // No ":" right after scheme characters: all of it before "?" is the path.
        {"tiles/{z}/{x}.png?k=1", 0, "", "", "tiles/{z}/{x}.png", "", "k=1", "", "", ""},
        {"/a b:c", 0, "", "", "/a b:c", "", "", "", "", ""},
        // Case-sensitive scheme names.
        {"HTTP://HOST/x", Url::HasScheme, "HTTP", "HOST", "/x", "", "", "", "", ""},
        {"", 0, "", "", "", "", "", "", "", ""},
        {"#only", 0, "", "", "", "", "", "only", "", ""},
    };
    for (const UrlCase& c : cases)
    {
        Url url{std::string(c.text)};
        EXPECT_EQ(url.string(), c.text);
        EXPECT_EQ(url.flags(), c.flags) << c.text;
        EXPECT_EQ(url.scheme(), c.scheme) << c.text;
        EXPECT_EQ(url.location(), c.location) << c.text;
        EXPECT_EQ(url.path(), c.path) << c.text;
        EXPECT_EQ(url.parameters(), c.parameters) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
        EXPECT_EQ(url.fragment(), c.fragment) << c.text;
        EXPECT_EQ(url.mediaType(), c.mediaType) << c.text;
        EXPECT_EQ(url.data(), c.data) << c.text;
    }
}

TEST(Url, CopiesAndComparesByText)
{
    Url a{std::string("https://h/p?q")};
    Url b(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.query(), "q");
    // The texts differ just in their last letter, inside the query.
    EXPECT_NE(a, Url{std::string("https://h/p?r")});
}

// Offsets are 16 bits: parts beyond them are cut, never wrapped into the wrong place.
TEST(Url, LongTextsKeepTheirTextAndStayInBounds)
{
    // The path starts at offset 12 and is 70001 characters long, so its end at 70013 does not fit
    // into 16 bits. The full text must still come back whole.
    std::string text = "https://host/" + std::string(70000, 'a') + "?key=1";
    Url url(text);
    EXPECT_EQ(url.string(), text);
    EXPECT_EQ(url.location(), "host");
    EXPECT_LE(url.path().size(), 65535u);
    EXPECT_EQ(url.path().substr(0, 2), "/a");
}
