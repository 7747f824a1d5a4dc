#include "core/http.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class HttpGetLimits : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()); }

    HttpTestServer server;
};
} // namespace

// The limit counts decoded bytes: exactly the limit arrives, one byte more fails the call, plain or
// compressed, and the caller's bytes stay as they were.
TEST_F(HttpGetLimits, BodyLimitCountsDecodedBytes)
{
    const size_t limit = 1000;
    server.Route("/plain-fits", HttpTestResponse::Ok(std::string(limit, 'a')));
    server.Route("/plain-over", HttpTestResponse::Ok(std::string(limit + 1, 'a')));
    server.Route("/gzip-fits", HttpTestResponse::GzipZeros(limit));
    server.Route("/gzip-over", HttpTestResponse::GzipZeros(limit + 1));
    for (const auto& [path, fits] : {std::pair<const char*, bool>{"/plain-fits", true},
                                     {"/plain-over", false},
                                     {"/gzip-fits", true},
                                     {"/gzip-over", false}})
    {
        std::vector<uint8_t> body = Bytes("kept");
        EXPECT_EQ(HttpGet(server.Url(path), body, limit), fits) << path;
        EXPECT_EQ(body.size(), fits ? limit : 4u) << path;
    }
}

namespace
{
// 256 MiB of zeros in about 260 KB of gzip: past both limits, and past the whole memory bound.
constexpr size_t kBombBytes = size_t{256} << 20;
} // namespace

// A small compressed answer that inflates far past the limits fails with one line that names the
// URL without its key; the bytes are not kept.
TEST_F(HttpGetLimits, GzipBombFailsAtTheLimit)
{
    server.Route("/bomb.mvt", HttpTestResponse::GzipZeros(kBombBytes));
    for (size_t limit : {kHttpTileBodyLimit, kHttpPackageBodyLimit})
    {
        LogCapture capture;
        std::vector<uint8_t> body = Bytes("kept");
        EXPECT_FALSE(HttpGet(server.Url("/bomb.mvt?api_key=secret"), body, limit));
        EXPECT_EQ(body, Bytes("kept"));
        ASSERT_EQ(capture.entries.size(), 1u);
        EXPECT_NE(capture.Text().find("larger than " + std::to_string(limit) + " bytes"), std::string::npos);
        EXPECT_NE(capture.Text().find("/bomb.mvt?"), std::string::npos);
        EXPECT_EQ(capture.Text().find("secret"), std::string::npos);
    }
    EXPECT_LT(kHttpTileBodyLimit, kHttpPackageBodyLimit);
}

// Both limits of a bomb, each on a handle of its own, measured in a process of its own.
TEST(HttpGetPeakMemory, GzipBombStaysBounded)
{
    if (IsPeakMemoryChild())
    {
        HttpTestServer server;
        ASSERT_TRUE(server.IsRunning());
        server.Route("/bomb", HttpTestResponse::GzipZeros(kBombBytes));
        std::vector<uint8_t> body;
        EXPECT_FALSE(HttpGet(server.Url("/bomb"), body, kHttpTileBodyLimit));
        EXPECT_FALSE(HttpGet(server.Url("/bomb"), body, kHttpPackageBodyLimit));
        return;
    }
    const long kib = PeakResidentKibOfThisTest();
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kPeakMemoryLimitKib);
}

// The write callback stops the transfer instead of throwing through libcurl: here the append
// asks for more than a vector can hold.
TEST(CurlWriteCallback, FailedAppendStopsTheTransfer)
{
    char data[1] = {'x'};
    HttpBodySink sink;
    sink.limit = SIZE_MAX;
    const size_t huge = static_cast<size_t>(PTRDIFF_MAX) + 1;
    EXPECT_EQ(CurlWriteCallback(data, 1, huge, &sink), 0u);
    EXPECT_TRUE(sink.failed);
    EXPECT_TRUE(sink.bytes.empty());

    HttpBodySink overflow;
    overflow.limit = SIZE_MAX;
    EXPECT_EQ(CurlWriteCallback(data, SIZE_MAX / 2 + 1, 2, &overflow), 0u);
    EXPECT_TRUE(overflow.tooLarge);
    EXPECT_EQ(CurlWriteCallback(data, 1, 1, nullptr), 0u);
}

// Log lines show where a transfer went as libcurl reads the URL, never a key in the query or the
// user and password libcurl would send; of a text libcurl refuses, nothing shaped like user info.
TEST(UrlForLog, DropsQueryFragmentAndUserInfo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a.png", "http://h/a.png"},
        {"http://h/a.png?api_key=k&x=1", "http://h/a.png?"},
        {"http://h/a.png?", "http://h/a.png?"},
        {"https://user:PASSWORD@h:8080/a.png", "https://h:8080/a.png"},
        {"https://user:PASSWORD@h", "https://h/"},
        {"https://PASSWORD@h?key=k", "https://h/?"},
        {"https://user:PASS%40WORD@h/x", "https://h/x"},
        {"http://h/a@b.png#PASSWORD", "http://h/a@b.png"},
        {"http://h/a.png#frag?key=k", "http://h/a.png"},
        {"http://h/x?u=a:PASSWORD@c", "http://h/x?"},
        {"http://h:8080/a@b.png", "http://h:8080/a@b.png"},
        {"http://[::1]:8080/a@b.png", "http://[::1]:8080/a@b.png"},
        {"HTTPS://user:PASSWORD@h/x", "https://h/x"},
        // No scheme: libcurl takes http.
        {"h/a.png", "http://h/a.png"},
        {"user:PASSWORD@tiles.example/x", "http://tiles.example/x"},
        {"user:12@h", "http://h/"},
        // A scheme libcurl reads but would not fetch still loses its user.
        {"user:/PASSWORD@host/x", "user://host/x"},
        // One slash after the scheme is enough for libcurl.
        {"http:/user:PASSWORD@host/x", "http://host/x"},
        {"https:///user:PASSWORD@host/x", "https://host/x"},
        // libcurl reads "user" as the host here (an empty port, or port 12), the rest as the path: it
        // sends no password, and the log shows what it asks for.
        {"https://user:/secret@host/x", "https://user/secret@host/x"},
        {"user:12/34@h", "http://user:12/34@h"},
        // Refused by libcurl (a port that is no number, a "@" or space in the password, no host):
        // whatever stands before the host like user info goes.
        {"https://user:PASS/WORD@h/x", "https://h/x"},
        {"https://user:PASS?WORD@h/x?key=k", "https://?"},
        {"https://user:PASS#WORD@h/x", "https://"},
        {"https://user:PASS/WO/RD@h/x", "https://h/x"},
        {"https://user:PA/SS@WO@RD@host/x", "https://host/x"},
        {"https://user:PA/SS@WORD@host/x@y.png", "https://y.png"},
        {"http:/user:PA/SS@host/x", "http:/host/x"},
        {"user:PA/SS@host/x", "host/x"},
        {"https://user:PA@SS@host/x", "https://host/x"},
        {"https://us@er:PASS@host/x", "https://host/x"},
        {"https://user:PA SS@host/x", "https://host/x"},
        {"//user:PASSWORD@h/x", "//h/x"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(UrlForLog(url), shown) << url;
}

// Of a text libcurl refuses, no reading is sure: whatever stands where user info, a query or a
// fragment might, goes. The table holds the readings to keep; the property, generated texts with a
// password, a query value and a fragment: of those libcurl refuses none may reach a log line, of
// the others none of what libcurl reads as such.
TEST(UrlForLog, RefusedTextsShowNoSecretWhateverTheyHold)
{
    const std::pair<const char*, const char*> cases[] = {
        // An "@" in the query is no end of user info.
        {"http://host:8O8O/x?email=a@b.example&api_key=KEY", "http://?"},
        {"http://host:8O8O/x?api_key=KEY", "http://host:8O8O/x?"},
        {"http://host:8O8O/x#KEY", "http://host:8O8O/x"},
        // User info runs to the last "@", whatever the port looks like.
        {"https://us@er:se/cret@host/a b", "https://host/a b"},
        {"https://user:/secret@host/a b", "https://host/a b"},
        {"//user:/secret@host/x y", "//host/x y"},
        {"https://user:0secret@host/a b", "https://host/a b"},
        {"http://host:080/a b?key=KEY", "http://host:080/a b?"},
        {"http://host:0/a b", "http://host:0/a b"},
        // Any scheme, one to three slashes after it.
        {"1http://us@er:secret@host/x", "1http://host/x"},
        {"svn+ssh://user:PA SS@host/x", "svn+ssh://host/x"},
        {"h2.x-y:///u:PA SS@host/x", "h2.x-y:///host/x"},
        {"https:////user:PA SS@host/x", "host/x"},
        {"http: //user:PA SS@host/x", "host/x"},
        // Login options, which libcurl reads for some schemes, go with the user.
        {"imap://user;AUTH=SECRET:pw@h/x", "imap://h/x"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(UrlForLog(url), shown) << url;

    const char* const schemes[] = {"",         "http://",    "https://", "http:/",  "https:///",  "//",
                                   "1http://", "svn+ssh://", "a.b-c:/",  "HTTP://", "https:////", "x:"};
    const char* const users[] = {"", "user", "us@er", "u%40s", "us:er", "u/s"};
    const char* const separators[] = {"", "/", "@", ":", "?", "#", " ", "/@", "@/", "%40", "//", "?@", "#/", "@:"};
    const char* const hosts[] = {"host", "h.example", "[::1]", "127.0.0.1", ""};
    const char* const ports[] = {"", ":8080", ":8O8O", ":080", ":", ":0x1", ":0"};
    const char* const paths[] = {"", "/x", "/a b", "/x@y.png", "/a/b", "/@", "/a:b"};
    const char* const queries[] = {"", "?q=lambda", "?e=a@b.example&k=lambda", "?k=lambda&e=a@b", "?"};
    const char* const fragments[] = {"", "#omega", "#o@mega", "#/omega"};
    std::mt19937 random(65);
    const auto pick = [&random](const auto& options) {
        return std::string(options[random() % (sizeof(options) / sizeof(options[0]))]);
    };
    int refused = 0;
    for (int i = 0; i < 100000; ++i)
    {
        std::string url = pick(schemes);
        if (random() % 4 != 0)
            url += pick(users) + ":kappa" + pick(separators) + "zeta@";
        url += pick(hosts) + pick(ports) + pick(paths);
        std::string query = pick(queries);
        const size_t value = query.find("lambda");
        if (value != std::string::npos)
            query.replace(value, 6, "lambda" + pick(separators) + "sigma");
        url += query + pick(fragments);
        const std::string shown = UrlForLog(url);
        // What libcurl reads as a password, a query or a fragment, or of a text it refuses, what
        // was written as one.
        std::vector<std::string> secrets;
        CURLU* parsed = curl_url();
        if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK)
        {
            for (CURLUPart part : {CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT})
            {
                char* text = nullptr;
                if (curl_url_get(parsed, part, &text, 0) == CURLUE_OK && text && *text)
                    secrets.push_back(text);
                curl_free(text);
            }
        }
        else
        {
            secrets = {"kappa", "zeta", "lambda", "sigma", "omega", "mega"};
            ++refused;
        }
        curl_url_cleanup(parsed);
        for (const std::string& secret : secrets)
            ASSERT_EQ(shown.find(secret), std::string::npos) << url << " shown as " << shown;
    }
    // Both readings are reached.
    EXPECT_GT(refused, 10000);
    EXPECT_LT(refused, 90000);
}
