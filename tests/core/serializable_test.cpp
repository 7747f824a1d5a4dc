#include "core/serializable.h"
#include "support/capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
class Inner : public Serializable
{
public:
    SERIALIZABLE_FIELD(int, value, "value", 7);
    SERIALIZABLE_FIELD(std::string, label, "label", "in");
};

class TestDesc : public Serializable
{
public:
    SERIALIZABLE_FIELD(int, i, "i", 5);
    SERIALIZABLE_FIELD(bool, b, "b", false);
    SERIALIZABLE_FIELD(float, f, "f", 1.5f);
    SERIALIZABLE_FIELD(std::string, s, "s", "text");
    SERIALIZABLE_FIELD(glm::vec2, v2, "v2", 1.0f, 2.0f);
    SERIALIZABLE_FIELD(glm::vec3, v3, "v3", 1.0f, 2.0f, 3.0f);
    SERIALIZABLE_FIELD(std::vector<std::string>, list, "list", "a", "b");
    SERIALIZABLE_FIELD(StringListMap, map, "map");
    SERIALIZABLE_FIELD(Inner, inner, "inner");
    SERIALIZABLE_FIELD(std::vector<Inner>, inners, "inners");
};

std::string Json(const Serializable& desc)
{
    std::string text;
    EXPECT_TRUE(desc.ToJsonString(text));
    return text;
}

struct KindCase
{
    const char* json;
    std::function<bool(const TestDesc&)> holds;
};
} // namespace

TEST(Serializable, WritesCompactTextInKeyByteOrder)
{
    TestDesc desc;
    desc.map["z"] = {"1"};
    desc.map["B"] = {};
    desc.inners.resize(1);
    EXPECT_EQ(Json(desc), R"({"b":false,"f":1.5,"i":5,"inner":{"label":"in","value":7},)"
                          R"("inners":[{"label":"in","value":7}],"list":["a","b"],"map":{"B":[],"z":["1"]},)"
                          R"("s":"text","v2":[1.0,2.0],"v3":[1.0,2.0,3.0]})");
}

TEST(Serializable, ValueKindRules)
{
    const KindCase cases[] = {
        // Integers: only integer literals within the signed 32-bit range.
        {R"({"i":14})", [](const TestDesc& d) { return d.i == 14; }},
        {R"({"i":-2147483648})", [](const TestDesc& d) { return d.i == -2147483648; }},
        {R"({"i":14.0})", [](const TestDesc& d) { return d.i == 5; }},
        {R"({"i":1.4e1})", [](const TestDesc& d) { return d.i == 5; }},
        {R"({"i":2147483648})", [](const TestDesc& d) { return d.i == 5; }},
        {R"({"i":"14"})", [](const TestDesc& d) { return d.i == 5; }},
        // Floats: only numbers with a fraction or exponent, and only within the float range.
        {R"({"f":60.0})", [](const TestDesc& d) { return d.f == 60.0f; }},
        {R"({"f":6e1})", [](const TestDesc& d) { return d.f == 60.0f; }},
        {R"({"f":60})", [](const TestDesc& d) { return d.f == 1.5f; }},
        {R"({"f":1e300})", [](const TestDesc& d) { return d.f == 1.5f; }},
        {R"({"f":-1e39})", [](const TestDesc& d) { return d.f == 1.5f; }},
        {R"({"f":true})", [](const TestDesc& d) { return d.f == 1.5f; }},
        // Booleans.
        {R"({"b":true})", [](const TestDesc& d) { return d.b; }},
        {R"({"b":1})", [](const TestDesc& d) { return !d.b; }},
        // Strings end at an escaped zero character.
        {R"({"s":"ab\u0000cd"})", [](const TestDesc& d) { return d.s == "ab"; }},
        {R"({"s":3})", [](const TestDesc& d) { return d.s == "text"; }},
        // Vectors: exactly two or three numbers of any form.
        {R"({"v2":[8,4]})", [](const TestDesc& d) { return d.v2 == glm::vec2(8, 4); }},
        {R"({"v2":[8,4,1]})", [](const TestDesc& d) { return d.v2 == glm::vec2(1, 2); }},
        {R"({"v2":8.0})", [](const TestDesc& d) { return d.v2 == glm::vec2(1, 2); }},
        {R"({"v2":[8,"x"]})", [](const TestDesc& d) { return d.v2 == glm::vec2(1, 2); }},
        {R"({"v3":[0.5,1,2e0]})", [](const TestDesc& d) { return d.v3 == glm::vec3(0.5f, 1, 2); }},
        {R"({"v3":[1,2]})", [](const TestDesc& d) { return d.v3 == glm::vec3(1, 2, 3); }},
        // Their numbers follow the float rule: one beyond the float range spoils the whole value.
        {R"({"v2":[8,1e39]})", [](const TestDesc& d) { return d.v2 == glm::vec2(1, 2); }},
        {R"({"v3":[-3.5e38,0,0]})", [](const TestDesc& d) { return d.v3 == glm::vec3(1, 2, 3); }},
        {R"({"v3":[3.4e38,-3.4e38,1e-50]})", [](const TestDesc& d) { return d.v3 == glm::vec3(3.4e38f, -3.4e38f, 0); }},
        // A field may be given one level deeper, under its own key.
        {R"({"i":{"i":9}})", [](const TestDesc& d) { return d.i == 9; }},
        {R"({"v2":{"other":[3,3]}})", [](const TestDesc& d) { return d.v2 == glm::vec2(1, 2); }},
        // String lists resize; non-string entries keep their text.
        {R"({"list":["x",1,"z"]})",
         [](const TestDesc& d) {
             return d.list == std::vector<std::string>{"x", "b", "z"};
         }},
        {R"({"list":[]})", [](const TestDesc& d) { return d.list.empty(); }},
        {R"({"list":{"nope":[]}})", [](const TestDesc& d) { return d.list.size() == 2; }},
        // String maps merge: new keys gain lists, other keys stay.
        {R"({"map":{"k":["v"],"n":5}})",
         [](const TestDesc& d) {
             return d.map.size() == 2 && d.map.at("k") == std::vector<std::string>{"v"} && d.map.at("n").empty();
         }},
        // Nested descriptions and lists of them.
        {R"({"inner":{"value":3}})", [](const TestDesc& d) { return d.inner.value == 3 && d.inner.label == "in"; }},
        {R"({"inner":[{"value":3},4,{"value":8}]})", [](const TestDesc& d) { return d.inner.value == 8; }},
        {R"({"inners":[{},{"label":"x"}]})",
         [](const TestDesc& d) { return d.inners.size() == 2 && d.inners[0].value == 7 && d.inners[1].label == "x"; }},
        // Keys that name no field are ignored; a key given twice counts from its first place.
        {R"({"unknown":1,"i":1,"i":2})", [](const TestDesc& d) { return d.i == 1; }},
    };
    for (const KindCase& c : cases)
    {
        TestDesc desc;
        ASSERT_TRUE(desc.LoadFromString(c.json)) << c.json;
        EXPECT_TRUE(c.holds(desc)) << c.json << " gave " << Json(desc);
    }
}

namespace
{
// A JSON list of count copies of the element text.
std::string JsonList(size_t count, const std::string& element)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + element;
    return text + "]";
}

std::string JsonMap(size_t keys, size_t listLength)
{
    std::string text = "{";
    for (size_t i = 0; i < keys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + JsonList(listLength, "\"v\"");
    return text + "}";
}
} // namespace

// A text cut off at its end says so, wherever the cut fell; other errors keep the parser's words.
TEST(Serializable, ACutTextSaysItEndsEarly)
{
    struct Case
    {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"{\"list\": [", "The text ends early (at byte 10)"},
        {"{\"list\": [\"s\"", "The text ends early (at byte 13)"},
        {"{\"list\": [\"s", "The text ends early (at byte 12)"},
        {"{\"list\": [] \n", "The text ends early (at byte 13)"},
        {"{\"list\": x}", "Invalid value. (at byte 9)"},
        {"", "The document is empty. (at byte 0)"},
        {"  ", "The document is empty. (at byte 2)"},
    };
    for (const Case& c : cases)
    {
        TestDesc desc;
        LogCapture capture;
        std::string reason;
        EXPECT_FALSE(desc.LoadFromString(c.text.c_str(), &reason)) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

// Every kind of list loads up to the limit; one past it fails the whole load aloud, naming the
// list, and leaves the description as it was: nothing reopens as less than was saved.
TEST(Serializable, ListsPastTheLimitFailTheLoadAndAreNeverWritten)
{
    const size_t limit = kSerializableMaxListLength;
    struct Case
    {
        std::string text;
        const char* named; // in the reason; null when the text loads
    };
    const Case cases[] = {
        {"{\"list\":" + JsonList(limit, "\"s\"") + ",\"inners\":" + JsonList(limit, "{}") +
             ",\"map\":" + JsonMap(limit, 1) + "}",
         nullptr},
        {"{\"list\":" + JsonList(limit + 1, "\"s\"") + "}", "\"list\" holds 16385 entries"},
        {"{\"inners\":" + JsonList(100000, "{}") + "}", "\"inners\" holds 100000 entries"},
        {"{\"inner\":{\"deeper\":[" + JsonList(limit + 1, "1") + "]}}", "\"inner.deeper[0]\" holds 16385"},
        {"{\"map\":" + JsonMap(limit + 1, 1) + "}", "\"map\" holds 16385 keys"},
        {"{\"map\":" + JsonMap(2, limit + 1) + "}", "\"map.k0\" holds 16385 entries"},
        // Within each list's limit, but not in all.
        {"{\"list\":" + JsonList(limit, "\"s\"") + ",\"inners\":" + JsonList(limit, "{}") +
             ",\"a\":" + JsonList(limit, "[]") + ",\"b\":" + JsonList(limit, "\"t\"") + ",\"c\":[{}]}",
         "more than 65536 entries in all"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.named ? c.named : "loads");
        TestDesc desc;
        desc.map["kept"] = {"x"};
        const std::string before = Json(desc);
        LogCapture capture;
        std::string reason;
        const bool loaded = desc.LoadFromString(c.text.c_str(), &reason);
        EXPECT_EQ(loaded, c.named == nullptr) << reason;
        if (!c.named)
        {
            EXPECT_EQ(desc.list.size(), limit);
            EXPECT_EQ(desc.inners.size(), limit);
            EXPECT_EQ(desc.map.size(), limit + 1);
            continue;
        }
        EXPECT_NE(reason.find(c.named), std::string::npos) << reason;
        EXPECT_EQ(Json(desc), before) << "nothing read";
        ASSERT_EQ(capture.entries.size(), 1u);
        EXPECT_NE(capture.entries[0].text.find(reason), std::string::npos) << capture.entries[0].text;
    }

    // What the loaders would refuse is never written.
    TestDesc desc;
    desc.inners.resize(limit + 1);
    std::string text = "kept";
    std::string reason;
    EXPECT_FALSE(desc.ToJsonString(text, &reason));
    EXPECT_EQ(text, "kept");
    EXPECT_NE(reason.find("\"inners\" holds 16385 entries"), std::string::npos) << reason;
    desc.inners.resize(limit);
    EXPECT_TRUE(desc.ToJsonString(text));
}

TEST(Serializable, DescriptionListResizeKeepsElementsInPlace)
{
    TestDesc desc;
    desc.inners.resize(3);
    desc.inners[0].value = 1;
    desc.inners[1].value = 2;
    ASSERT_TRUE(desc.LoadFromString(R"({"inners":[{}]})"));
    ASSERT_EQ(desc.inners.size(), 1u);
    EXPECT_EQ(desc.inners[0].value, 1);

    ASSERT_TRUE(desc.LoadFromString(R"({"inners":[{"value":4},5]})"));
    ASSERT_EQ(desc.inners.size(), 2u);
    EXPECT_EQ(desc.inners[0].value, 4);
    EXPECT_EQ(desc.inners[1].value, 7);

    ASSERT_TRUE(desc.LoadFromString(R"({"inners":[]})"));
    EXPECT_TRUE(desc.inners.empty());
    ASSERT_TRUE(desc.LoadFromString(R"({"inners":{"x":1}})"));
    EXPECT_TRUE(desc.inners.empty());
}

TEST(Serializable, LoadFailuresLogAndLeaveDescriptionUnchanged)
{
    TempDir dir;
    struct Case
    {
        std::string input;
        bool isFile;
        std::vector<std::string> lines;
    };
    const std::string missing = dir.File("missing.json");
    const std::string empty = dir.Write("empty.json", "");
    const std::string broken = dir.Write("broken.json", "{\"i\":");
    const std::string array = dir.Write("array.json", "[]");
    const Case cases[] = {
        {"", false, {"Parsing  failed with error code: The document is empty.\n", "Document dump:\n\n"}},
        {"{}{}",
         false,
         {"Parsing {}{} failed with error code: The document root must not be followed by other values.\n",
          "Document dump:\n{}{}\n"}},
        {"[1]", false, {}},
        {"12", false, {}},
        {"\"s\"", false, {}},
        {missing, true, {"Failed to open file at path " + missing + "\n"}},
        {empty, true, {"Failed to read file at path " + empty + "\n"}},
        {broken,
         true,
         {"Parsing " + broken + " failed with error code: Invalid value.\n", "Document dump:\n{\"i\":\n"}},
        {array, true, {}},
    };
    for (const Case& c : cases)
    {
        TestDesc desc;
        desc.i = 42;
        std::string before = Json(desc);
        LogCapture capture;
        bool loaded = c.isFile ? desc.LoadFromFile(c.input.c_str()) : desc.LoadFromString(c.input.c_str());
        EXPECT_FALSE(loaded) << c.input;
        EXPECT_EQ(Json(desc), before) << c.input;
        ASSERT_EQ(capture.entries.size(), c.lines.size()) << c.input;
        for (size_t i = 0; i < c.lines.size(); ++i)
        {
            EXPECT_EQ(capture.entries[i].text, c.lines[i]);
            EXPECT_EQ(capture.entries[i].level, static_cast<int>(ELogLevel::Error));
            EXPECT_NE(capture.entries[i].path.find("src/core/serializable"), std::string::npos);
        }
    }
}

TEST(Serializable, DeepNestingIsAParseErrorNotACrash)
{
    std::string deep(200000, '[');
    TestDesc desc;
    LogCapture capture;
    EXPECT_FALSE(desc.LoadFromString(deep.c_str()));

    // Parsed, then refused by its count of nested lists, without recursion.
    std::string closed = "{\"inners\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string reason;
    EXPECT_FALSE(desc.LoadFromString(closed.c_str(), &reason));
    EXPECT_NE(reason.find("entries in all"), std::string::npos) << reason;
    closed = "{\"inners\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
    EXPECT_TRUE(desc.LoadFromString(closed.c_str()));
    EXPECT_TRUE(desc.inners.size() <= 1u);
}

TEST(Serializable, NonFiniteFloatFailsSaveAndKeepsFile)
{
    TempDir dir;
    std::string path = dir.Write("scene.json", "previous");
    TestDesc desc;
    desc.f = std::numeric_limits<float>::infinity();
    std::string text = "kept";
    EXPECT_FALSE(desc.ToJsonString(text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(desc.SaveToFile(path.c_str()));
    EXPECT_EQ(TempDir::Read(path), "previous");

    desc.f = std::nanf("");
    EXPECT_FALSE(desc == desc);
    EXPECT_FALSE(desc.SaveToFile(path.c_str()));
}

TEST(Serializable, SaveLoadRoundTripIsExact)
{
    TempDir dir;
    TestDesc desc;
    desc.f = 0.1f;
    desc.v3 = glm::vec3(1e-7f, 3.4e38f, -0.3f);
    desc.s = "quote \" and \\ and \n";
    desc.inners.resize(2);
    desc.inners[1].label = "second";
    desc.map["m"] = {"x", "y"};
    std::string path = dir.File("out.json");
    ASSERT_TRUE(desc.SaveToFile(path.c_str()));

    TestDesc loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    EXPECT_TRUE(loaded == desc);
    EXPECT_EQ(loaded.Hash(), desc.Hash());
    EXPECT_EQ(loaded.v3, desc.v3);
    EXPECT_EQ(TempDir::Read(path), Json(desc));
}

TEST(Serializable, CopiesAreIndependent)
{
    auto* source = new TestDesc;
    source->inners.resize(1);
    TestDesc copy(*source);
    // Growing past capacity relocates elements; each must keep bindings to itself.
    for (int i = 0; i < 40; ++i)
        copy.inners.emplace_back();
    copy.inners[0].value = 99;
    copy.i = 1;
    std::string sourceText = Json(*source);
    delete source;

    TempDir dir;
    std::string path = dir.File("copy.json");
    ASSERT_TRUE(copy.SaveToFile(path.c_str()));
    TestDesc loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    EXPECT_EQ(loaded.inners.size(), 41u);
    EXPECT_EQ(loaded.inners[0].value, 99);
    EXPECT_EQ(loaded.i, 1);
    EXPECT_NE(sourceText, Json(copy));

    TestDesc assigned;
    assigned = copy;
    assigned = assigned;
    assigned.inners[0].value = 5;
    EXPECT_EQ(copy.inners[0].value, 99);
    EXPECT_EQ(assigned.inners[0].value, 5);
    EXPECT_TRUE(assigned != copy);
}

TEST(Serializable, EqualityAgainstEmptyDescription)
{
    Serializable empty;
    TestDesc desc;
    EXPECT_TRUE(empty == desc);
    EXPECT_FALSE(desc == empty);

    TestDesc other;
    other.v2.x = -0.0f;
    TestDesc zero;
    zero.v2.x = 0.0f;
    EXPECT_TRUE(other == zero);
}
