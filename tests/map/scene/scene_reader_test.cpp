/*
 * Calls the reading steps of SceneReader one at a time, mostly from tables that pair a small YAML
 * text with the expected result. Filters and draw parameters are nested values, so the describe()
 * helpers first turn them into short texts that can be compared in one go. The document tests
 * cover references, cycles and size bounds, which work on the whole YAML tree; the rest cover
 * styles, layers and textures. Where a step needs a scene, it gets one with no text that is never
 * loaded and only collects textures.
 */
#include "map/engine/map_projection.h"
#include "map/engine/platform.h"
#include "map/engine/scene_camera.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/stops.h"
#include "map/engine/view.h"
#include "map/engine/yaml_util.h"
#include "map/scene/scene.h"
#include "map/scene/scene_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
// Strings are quoted so that the text '5' and the number 5 look different, and %g prints 5.0 as 5.
// A value that is neither prints as null.
std::string describeValue(const PropertyValue& value)
{
    if (value.is<double>())
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", value.get<double>());
        return text;
    }
    if (value.is<std::string>())
        return "'" + value.get<std::string>() + "'";
    return "null";
}

// An open bound is infinite and prints as inf or -inf, so the tables can show that it was never
// set.
std::string describeBound(float bound)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", bound);
    return text;
}

// A filter as a short text: the oracle of the filter table.
std::string describe(const FeatureFilter& filter)
{
    // Describes the children through describe() itself, so nesting of any depth works. The
    // brackets are written even for an empty list, which keeps "none()", a negation of nothing,
    // apart from the plain "none" of a filter without a test.
    auto list = [](const char* name, const std::vector<FeatureFilter>& filters) {
        std::string text = std::string(name) + "(";
        for (size_t i = 0; i < filters.size(); ++i)
            text += (i ? ", " : "") + describe(filters[i]);
        return text + ")";
    };
    const FeatureFilter::Data& data = filter.data;
    if (data.is<FeatureFilter::Existence>())
    {
        const auto& test = data.get<FeatureFilter::Existence>();
        return (test.exists ? "has " : "lacks ") + test.key;
    }
    if (data.is<FeatureFilter::Range>())
    {
        const auto& test = data.get<FeatureFilter::Range>();
        // The brackets show a half-open range, and the suffix tells an area given in px2 from one
        // without a unit.
        return test.key + " in [" + describeBound(test.min) + ", " + describeBound(test.max) + ")" +
               (test.pixelArea ? " px2" : "");
    }
    if (data.is<FeatureFilter::Equality>())
    {
        const auto& test = data.get<FeatureFilter::Equality>();
        // "(kw)" shows that the key was recognised as a keyword, as with $zoom, and not kept as an
        // ordinary property name.
        return test.key + (test.keyword != FilterKeyword::none ? "(kw)" : "") + " = " + describeValue(test.value);
    }
    if (data.is<FeatureFilter::EqualitySet>())
    {
        const auto& test = data.get<FeatureFilter::EqualitySet>();
        std::string text = test.key + " in {";
        for (size_t i = 0; i < test.values.size(); ++i)
            text += (i ? ", " : "") + describeValue(test.values[i]);
        return text + "}";
    }
    if (data.is<FeatureFilter::Any>())
        return list("any", data.get<FeatureFilter::Any>().filters);
    if (data.is<FeatureFilter::NoneOf>())
        return list("none", data.get<FeatureFilter::NoneOf>().filters);
    if (data.is<FeatureFilter::All>())
        return list("all", data.get<FeatureFilter::All>().filters);
    // The number is an index into the list of function texts that readFilter() fills.
    if (data.is<FeatureFilter::Function>())
        return "function " + std::to_string(data.get<FeatureFilter::Function>().function);
    return "none";
}

// A draw parameter as key number, value and where it comes from.
std::string describe(const DrawParam& param)
{
    // The enumerator's own number starts the text, so a new DrawParamKey placed before others
    // shifts the numbers in the tables below.
    std::string text = std::to_string(static_cast<int>(param.key)) + ":";
    const DrawParam::Value& value = param.value;
    char number[64];
    // The branches exclude each other, and "-" stands for a parameter without a plain value, such
    // as one that has only stops or a function.
    if (value.is<bool>())
        text += value.get<bool>() ? "true" : "false";
    else if (value.is<float>())
        std::snprintf(number, sizeof(number), "%g", value.get<float>()), text += number;
    else if (value.is<uint32_t>())
        text += std::to_string(value.get<uint32_t>()) + "u";
    else if (value.is<std::string>())
        text += "'" + value.get<std::string>() + "'";
    else if (value.is<glm::vec2>())
        std::snprintf(number, sizeof(number), "(%g, %g)", value.get<glm::vec2>().x, value.get<glm::vec2>().y),
            text += number;
    else if (value.is<WidthValue>())
        std::snprintf(number, sizeof(number), "%g%s", value.get<WidthValue>().value,
                      unitName(value.get<WidthValue>().unit)),
            text += number;
    else if (value.is<SizeValue>())
        text += "size";
    else
        text += "-";
    // Stops are shown by their number of frames, which may be 0 even though the parameter has
    // stops.
    if (param.stops)
        text += " stops " + std::to_string(param.stops->frames.size());
    // Indexes start at 0, so a negative one means that there is no function.
    if (param.function >= 0)
        text += " function " + std::to_string(param.function);
    return text;
}

std::string describe(const std::vector<DrawParam>& params)
{
    std::string text;
    for (size_t i = 0; i < params.size(); ++i)
        text += (i ? "; " : "") + describe(params[i]);
    return text;
}
} // namespace

TEST(SceneReaderDocument, UrlParamsGoBeforeTheQuery)
{
    struct Case
    {
        const char* url;
        const char* params;
        const char* expected;
    };
    // Parameters go right after the "?", ahead of an existing query: "t?x=1" with a: 1 becomes
    // "t?a=1&x=1". Without a query a "?" is added first, and before any "#". Each parameter ends
    // in "&", lists and maps are skipped, an empty map changes nothing, and values are put in as
    // written, without percent-encoding.
    const Case cases[] = {
        {"http://h/{z}/{x}/{y}.png", "{a: 1, b: 2}", "http://h/{z}/{x}/{y}.png?a=1&b=2&"},
        {"http://h/t?x=1", "{a: 1}", "http://h/t?a=1&x=1"},
        {"http://h/t#part", "{a: 1}", "http://h/t?a=1&#part"},
        {"http://h/t", "{a: [1], b: 2, c: {d: 3}}", "http://h/t?b=2&"},
        {"http://h/t?", "{}", "http://h/t?"},
        {"http://h/t", "{k: 'a b&c'}", "http://h/t?k=a b&c&"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SceneReader::applyUrlParams(c.url, YAML::Load(c.params)), c.expected) << c.url << " " << c.params;
}

TEST(SceneReaderDocument, Cameras)
{
    // 90 degrees in radians. The field of view is stored in radians while the tilt stays in
    // degrees.
    const float quarterTurn = 1.5707964f;
    struct Case
    {
        const char* text;
        CameraType type;
        float fieldOfView;
        float maxTilt;
        glm::vec2 vanishingPoint;
        glm::vec2 axis;
    };
    // 45 degrees in radians, the field of view of a camera for which nothing was read.
    const float defaultFov = 0.7853982f;
    const glm::vec2 noPoint{0.0f, 0.0f};
    const glm::vec2 up{0.0f, 1.0f};
    // A focal length wins over "fov": 2 gives 2 * atan(1 / 2), about 0.93. A bad second number is
    // 0 in a vanishing point but makes an axis keep its default as a whole. An unknown type still
    // lets the tilt be read, but without any type nothing is. Inactive cameras are skipped. Of
    // several active ones the last sets the type, while a tilt set earlier remains, and "camera"
    // takes precedence over "cameras".
    const Case cases[] = {
        {"camera: {type: perspective, fov: 90}", CameraType::perspective, quarterTurn, 90.0f, noPoint, up},
        {"camera: {type: perspective, fov: 90deg}", CameraType::perspective, quarterTurn, 90.0f, noPoint, up},
        // A field of view with no number keeps the default (0 would make the view degenerate).
        {"camera: {type: perspective, fov: abc}", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: perspective, focal_length: 2, fov: 10}", CameraType::perspective, 2.0f * std::atan(0.5f),
         90.0f, noPoint, up},
        {"camera: {type: perspective, vanishing_point: [10px, abc]}",
         CameraType::perspective,
         defaultFov,
         90.0f,
         {10.0f, 0.0f},
         up},
        {"camera: {type: perspective, vanishing_point: [10]}", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: isometric, axis: [1, 2]}", CameraType::isometric, defaultFov, 90.0f, noPoint, {1.0f, 2.0f}},
        {"camera: {type: isometric, axis: [3, x]}", CameraType::isometric, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: isometric, fov: 10}", CameraType::isometric, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: flat, max_tilt: 45px}", CameraType::flat, defaultFov, 45.0f, noPoint, up},
        // A tilt that is no number keeps the default and the scene reads on.
        {"camera: {type: flat, max_tilt: steep}", CameraType::flat, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: sideways, max_tilt: 10}", CameraType::perspective, defaultFov, 10.0f, noPoint, up},
        {"camera: {max_tilt: 30}", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: flat, active: false}", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"camera: {type: flat, active: maybe}", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"cameras: {a: {type: flat, max_tilt: 30}, b: {type: isometric, active: false}}", CameraType::flat, defaultFov,
         30.0f, noPoint, up},
        {"cameras: {a: {type: flat, max_tilt: 30}, b: {type: isometric}}", CameraType::isometric, defaultFov, 30.0f,
         noPoint, up},
        // A camera without a type ends the reading of cameras; what was set stays.
        {"cameras: {a: {type: flat, max_tilt: 20}, b: {max_tilt: 30}, c: {type: isometric}}", CameraType::flat,
         defaultFov, 20.0f, noPoint, up},
        {"camera: {type: flat}\ncameras: {a: {type: isometric}}", CameraType::flat, defaultFov, 90.0f, noPoint, up},
        {"cameras: [1, 2]", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
        {"camera: 5", CameraType::perspective, defaultFov, 90.0f, noPoint, up},
    };
    for (const Case& c : cases)
    {
        // A new camera for each row, so a value that was not read shows the default and not the
        // previous row's result.
        SceneCamera camera;
        SceneReader::readCameras(YAML::Load(c.text), camera);
        EXPECT_EQ(camera.type, c.type) << c.text;
        EXPECT_FLOAT_EQ(camera.fieldOfView, c.fieldOfView) << c.text;
        EXPECT_FLOAT_EQ(camera.maxTilt, c.maxTilt) << c.text;
        EXPECT_EQ(camera.vanishingPoint, c.vanishingPoint) << c.text;
        EXPECT_EQ(camera.obliqueAxis, c.axis) << c.text;
        // No row uses stops, so plain values must not create them.
        EXPECT_FALSE(camera.fieldOfViewStops) << c.text;
        EXPECT_FALSE(camera.maxTiltStops) << c.text;
    }
}

TEST(SceneReaderDocument, CameraStopsAndStartPosition)
{
    SceneCamera camera;
    // The position carries a zoom of 15 and the separate key says 12; the separate key wins, as
    // the start position below shows.
    SceneReader::readCameras(YAML::Load("camera: {type: perspective, fov: [[10, 90], [16, 45]], "
                                        "max_tilt: [[2, 30], [4, 60]], position: [-74, 40.7, 15], zoom: 12}"),
                             camera);
    ASSERT_TRUE(camera.fieldOfViewStops);
    // Each stop is converted from degrees to radians when it is read, like a plain field of view.
    EXPECT_FLOAT_EQ(camera.fieldOfViewStops->evalFloat(10.0f), 1.5707964f);
    EXPECT_FLOAT_EQ(camera.fieldOfViewStops->evalFloat(16.0f), 0.7853982f);
    ASSERT_TRUE(camera.maxTiltStops);
    // Zoom 3 lies halfway between the stops at 2 and 4, so the tilt is halfway between 30 and 60.
    EXPECT_FLOAT_EQ(camera.maxTiltStops->evalFloat(3.0f), 45.0f);
    const glm::dvec2 meters = MapProjection::lngLatToMeters(-74.0, 40.7);
    EXPECT_EQ(camera.startPosition, glm::dvec3(meters.x, meters.y, 12.0));

    SceneCamera focal;
    // Stops of a focal length become stops of a field of view. The position holds no number, which
    // leaves longitude, latitude and zoom at 0.
    SceneReader::readCameras(YAML::Load("camera: {type: perspective, focal_length: [[0, 1], [10, 2]], position: [x]}"),
                             focal);
    ASSERT_TRUE(focal.fieldOfViewStops);
    EXPECT_FLOAT_EQ(focal.fieldOfViewStops->evalFloat(0.0f), focalLengthToFieldOfView(1.0f));
    // The comparison is exact, so the expected point is computed by the same projection instead of
    // being written as zeros.
    const glm::dvec2 origin = MapProjection::lngLatToMeters(0.0, 0.0);
    EXPECT_EQ(focal.startPosition, glm::dvec3(origin.x, origin.y, 0.0));
}

TEST(SceneReaderDocument, GlobalReferences)
{
    struct Case
    {
        const char* text;
        const char* path;
        const char* expected; // the node at the path, written back as YAML
    };
    // In a path "." steps into a map and "#" into a list, counted from 0, so global.a#1 in [1, 2]
    // is 2. A reference that leads nowhere, because the name is unknown, empty, or "global" is no
    // map, stays as the text it was. In the last row "global" comes first, so a is already 4 by
    // the time x asks for it.
    const Case cases[] = {
        {"global: {a: {b: 5}}\nx: global.a.b", "x", "5"},
        {"global: {a: [1, 2]}\nx: global.a#1", "x", "2"},
        {"global: {a: [1, 2]}\nx: global.a", "x", "[1, 2]"},
        {"global: {style: {color: red}}\nlayers: {l: {draw: global.style}}", "layers.l.draw.color", "red"},
        {"global: {a: 1}\nlist: [3, global.a]", "list#1", "1"},
        {"global: {a: 1}\nx: global.", "x", "global."},
        {"global: {a: 1}\nx: global.missing", "x", "global.missing"},
        {"global: 7\nx: global.a", "x", "global.a"},
        {"x: global.a", "x", "global.a"},
        {"global: {a: global.b, b: 4}\nx: global.a", "x", "4"},
    };
    for (const Case& c : cases)
    {
        // Not const: readGlobals() replaces the references inside this tree.
        YAML::Node config = YAML::Load(c.text);
        SceneReader::readGlobals(config);
        YAML::Node node;
        ASSERT_TRUE(YamlNodePath{c.path}.get(config, node)) << c.text;
        YAML::Emitter out;
        // Flow style keeps a list on one line, so it can be compared with "[1, 2]".
        out << YAML::Flow << node;
        EXPECT_EQ(std::string(out.c_str()), c.expected) << c.text;
    }
    // Inserted by reference: the same node, not a copy.
    YAML::Node config = YAML::Load("global: {a: {b: 1}}\nx: global.a");
    SceneReader::readGlobals(config);
    // Reads through a const reference, because yaml-cpp's non-const operator[] may add to the tree
    // for a key that is not there.
    const YAML::Node& document = config;
    // is() compares identity and not content. Sharing matters to later steps: the same node can be
    // reached by several paths, which is why the document bounds count what a reader would visit.
    EXPECT_TRUE(document["x"].is(document["global"]["a"]));

    YAML::Node scalar = YAML::Load("just text");
    // A scalar root cannot be indexed, so this step throws; a full load of such a text catches it
    // and returns false.
    EXPECT_THROW(SceneReader::readGlobals(scalar), YAML::BadSubscript);
}

// After resolution a reference may still hold the text of another one (resolved in document
// order); only a chain of such texts that comes back to itself is a cycle.
TEST(SceneReaderDocument, ScalarReferenceCycles)
{
    struct Case
    {
        const char* text;
        bool cycle;
    };
    // In the third row a leads to b, b to c and c back to b, which is a cycle although a is not
    // part of it. In the fourth, global.a.b goes through a to c and meets its own text again in
    // c.b. The false rows end somewhere: at the value 4, at an unknown name, or at a step that
    // cannot be taken.
    const Case cases[] = {
        {"global: {a: global.a}", true},
        {"global: {a: global.b, b: global.a}\nx: 1", true},
        {"x: [global.a]\nglobal: {a: global.b, b: global.c, c: global.b}", true},
        {"global: {a: global.c, c: {b: global.a.b}}", true},
        {"x: global.a\nglobal: {a: global.b, b: 4}", false},
        {"global: {a: global.b, b: 4}\nx: global.a\ny: global.a", false},
        {"global: {a: global.missing, b: global.a.c}", false},
        {"global: {a: 'global.a#x', b: {c: 1}}\nx: global.b.c.d", false},
        {"global: 7\nx: global.x", false},
        {"x: global.x", false},
    };
    for (const Case& c : cases)
    {
        YAML::Node config = YAML::Load(c.text);
        // Rows with a path through a scalar make resolution raise, as in a load; the check must not.
        try
        {
            // Changes the tree in place, so after an exception the checks below see it partly
            // resolved.
            SceneReader::readGlobals(config);
        }
        catch (const std::exception&)
        {
        }
        // An assertion, so the search for cycles runs only on a tree that is known to be within
        // bounds.
        ASSERT_TRUE(SceneReader::documentWithinBounds(config)) << c.text;
        EXPECT_EQ(SceneReader::hasReferenceCycle(config), c.cycle) << c.text;
    }
}

TEST(SceneReaderDocument, DocumentBounds)
{
    EXPECT_TRUE(SceneReader::documentWithinBounds(YAML::Load("a: [1, 2, {b: c}]")));

    std::string deep = "x";
    // Wraps the scalar in one more list than the allowed depth.
    for (int i = 0; i < SceneReader::kMaxDocumentDepth + 1; ++i)
        deep = "[" + deep + "]";
    EXPECT_FALSE(SceneReader::documentWithinBounds(YAML::Load(deep)));

    // Aliases share nodes: twenty doublings are a million nodes to a reader.
    std::string laughs = "a0: &a0 [x, x]\n";
    for (int i = 1; i <= 20; ++i)
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                  std::to_string(i - 1) + "]\n";
    EXPECT_FALSE(SceneReader::documentWithinBounds(YAML::Load(laughs)));

    YAML::Node cycle = YAML::Load("global: {a: {b: global.a}}");
    // Resolving the reference puts a inside itself: a.b is then a again, and the tree has no end.
    // The bounds check has to stop on it instead of following it.
    SceneReader::readGlobals(cycle);
    EXPECT_FALSE(SceneReader::documentWithinBounds(cycle));

    // Few nodes, but texts a reader copies at every place it reaches them: one long text behind
    // many aliases, and one long key above every sublayer name built from the key path.
    const std::string longText(100000, 'x');
    // The text is reached through 1001 aliases, so copying it each time would take about 100
    // million characters.
    std::string manyCopies = "a: &a " + longText + "\nb: [";
    for (int i = 0; i < 1000; ++i)
        manyCopies += "*a, ";
    manyCopies += "*a]";
    // Each level holds the previous one twice, so l12 reaches l0 2^12 = 4096 times. Every one of
    // those names would begin with the long key, about 410 million characters in all.
    std::string longPrefix = "l0: &l0 {draw: {r: {}}}\n";
    for (int i = 1; i <= 12; ++i)
        longPrefix += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {a: *l" + std::to_string(i - 1) +
                      ", b: *l" + std::to_string(i - 1) + "}\n";
    // The key is written with "?" because YAML limits a key without it to 1024 characters.
    longPrefix += "layers:\n    ? " + longText + "\n    : *l12\n";
    for (const std::string& text : {manyCopies, longPrefix})
    {
        const YAML::Node document = YAML::Load(text);
        EXPECT_FALSE(SceneReader::documentWithinBounds(document)) << text.substr(0, 40);
    }
}

TEST(SceneReaderDocument, SceneBlockAnimated)
{
    // The start value 2 survives only when the key is absent. Anything that reads as true gives 0,
    // and every other value, even a list or an unknown word, gives 1.
    const std::pair<const char*, int32_t> cases[] = {
        {"{}", 2},
        {"{animated: true}", 0},
        {"{animated: yes}", 0},
        {"{animated: false}", 1},
        {"{animated: sometimes}", 1},
        {"{animated: [1]}", 1},
        {"{background: {color: black}}", 2},
    };
    for (auto [text, expected] : cases)
    {
        uint32_t background = 0;
        Stops stops;
        // Set again for each row; readSceneBlock() writes it only when the key is there.
        int32_t animated = 2;
        SceneReader::readSceneBlock(YAML::Load(text), background, stops, animated);
        EXPECT_EQ(animated, expected) << text;
        EXPECT_EQ(background, 0u) << text;
        EXPECT_TRUE(stops.frames.empty()) << text;
    }
}

TEST(SceneReaderStyles, DefinesAndUniforms)
{
    struct Case
    {
        const char* shaders;
        std::vector<std::string> defines;
        std::vector<std::string> uniforms;
    };
    // The "#undef" comes first so that a name defined earlier can get a new value. True gives a
    // define without a value and false only the "#undef". Two to four numbers make a vector, while
    // any other count makes a float array, so [7] is u_one[1] and not a plain float. Texts make
    // samplers. A list with numbers and texts mixed, or a map, gives no uniform, but 1e300 still
    // declares a float.
    const Case cases[] = {
        {"defines: {FOO: 2}", {"#undef FOO", "#define FOO 2"}, {}},
        {"defines: {'BAR(x)': x*x}", {"#undef BAR", "#define BAR(x) x*x"}, {}},
        {"defines: {ON: true, OFF: false}", {"#undef ON", "#define ON", "#undef OFF"}, {}},
        {"uniforms: {u_scale: 2}", {}, {"uniform float u_scale;"}},
        {"uniforms: {u_flag: true}", {}, {"uniform bool u_flag;"}},
        {"uniforms: {u_tex: 'http://127.0.0.1:1/t.png'}", {}, {"uniform sampler2D u_tex;"}},
        {"uniforms: {u_v2: [1, 2], u_v3: [1, 2, 3], u_v4: [1, 2, 3, 4]}",
         {},
         {"uniform vec2 u_v2;", "uniform vec3 u_v3;", "uniform vec4 u_v4;"}},
        {"uniforms: {u_pair: [a, b]}", {}, {"uniform sampler2D u_pair[2];"}},
        {"uniforms: {u_five: [1, 2, 3, 4, 5], u_none: [], u_one: [7]}",
         {},
         {"uniform float u_five[5];", "uniform float u_none[0];", "uniform float u_one[1];"}},
        {"uniforms: {u_bad: [1, x, 3, 4, 5], u_map: {a: 1}, u_big: 1e300}", {}, {"uniform float u_big;"}},
    };
    Platform platform;
    for (const Case& c : cases)
    {
        // No text is needed: the scene only receives textures that the uniforms name.
        Scene scene(platform, nullptr);
        const YAML::Node node = YAML::Load(std::string("{s: {base: polygons, shaders: {") + c.shaders + "}}}");
        std::vector<std::unique_ptr<Style>> styles = SceneReader::readStyles(node, scene);
        // The two built-in styles come first, so the written style is at index 2.
        ASSERT_EQ(styles.size(), 3u) << c.shaders;
        const auto& blocks = styles[2]->getShaderSource()->getBlocks();
        // A block that was never added reads as an empty list, which lets a row expect {} for it.
        auto blockOf = [&](const char* name) {
            auto found = blocks.find(name);
            return found == blocks.end() ? std::vector<std::string>() : found->second;
        };
        EXPECT_EQ(blockOf("defines"), c.defines) << c.shaders;
        EXPECT_EQ(blockOf("uniforms"), c.uniforms) << c.shaders;
        // A uniform that was skipped must be absent from the values too, not only from the shader
        // text.
        EXPECT_EQ(styles[2]->getStyleUniforms().size(), c.uniforms.size()) << c.shaders;
    }
}

TEST(SceneReaderStyles, UniformTexturesAndBlocks)
{
    Platform platform;
    Scene scene(platform, nullptr);
    // Registered before the styles are read, so the uniforms find "named" instead of taking it as
    // a URL.
    scene.addTexture("named", Url("http://127.0.0.1:1/named.png"), TextureSettings());
    const YAML::Node node = YAML::Load(R"({s: {base: raster, shaders: {
        uniforms: {u_a: named, u_b: 'http://127.0.0.1:1/b.png', u_c: [named, named]},
        blocks_mixed: {color: [one, one, two], filter: three},
        extensions_mixed: [OES_standard_derivatives]}}})");
    std::vector<std::unique_ptr<Style>> styles = SceneReader::readStyles(node, scene);
    ASSERT_EQ(styles.size(), 3u);
    const std::vector<StyleUniform>& uniforms = styles[2]->getStyleUniforms();
    ASSERT_EQ(uniforms.size(), 3u);
    EXPECT_EQ(std::get<std::shared_ptr<Texture>>(uniforms[0].value), scene.getTextures().at("named"));
    // A name no texture has is taken as a URL and registered under it.
    EXPECT_EQ(std::get<std::shared_ptr<Texture>>(uniforms[1].value),
              scene.getTextures().at("http://127.0.0.1:1/b.png"));
    EXPECT_EQ(std::get<std::vector<std::shared_ptr<Texture>>>(uniforms[2].value).size(), 2u);
    // "named" is used three times but stays one texture, and the URL adds the second. Each has one
    // download task.
    EXPECT_EQ(scene.getTextures().size(), 2u);
    EXPECT_EQ(scene.textureTaskCount(), 2u);

    const auto& blocks = styles[2]->getShaderSource()->getBlocks();
    // A line that repeats is kept once, and below a single text counts as a list of one.
    EXPECT_EQ(blocks.at("color"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(blocks.at("filter"), (std::vector<std::string>{"three"}));
    EXPECT_EQ(blocks.at("extensions").size(), 1u);
}

TEST(SceneReaderStyles, StyleList)
{
    Platform platform;
    Scene scene(platform, nullptr);
    const YAML::Node node = YAML::Load(R"({
        polygons: {base: polygons},
        lines: {base: polygons},
        raster: {base: raster, blend: Overlay},
        glass: {base: polygons, blend: translucent, blend_order: 3, animated: true, texcoords: yes, raster: normal},
        nobase: {blend: add},
        wrong: {base: lines},
        flat: 7,
        ruled: {base: polygons, draw: {order: 4, color: red}}})");
    std::vector<std::unique_ptr<Style>> styles = SceneReader::readStyles(node, scene);
    std::vector<std::string> names;
    for (const auto& style : styles)
        names.push_back(style->getName());
    // "polygons" and "lines" are not accepted as names for new styles, but "raster" is, so it
    // appears twice: built-in at index 1, written at index 2. Entries without a base, with a base
    // that is no style kind, or that are no map are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"polygons", "raster", "raster", "glass", "ruled"}));
    EXPECT_TRUE(styles[1]->hasRasters());
    // Mode names are case-sensitive, so "Overlay" is unknown and the style stays opaque.
    EXPECT_EQ(styles[2]->getBlendMode(), BlendMode::opaque);
    EXPECT_EQ(styles[3]->getBlendMode(), BlendMode::translucent);
    EXPECT_EQ(styles[3]->getBlendOrder(), 3);
    EXPECT_TRUE(styles[3]->isAnimated());
    EXPECT_TRUE(styles[3]->hasTexcoords());
    EXPECT_EQ(styles[3]->getRasterMode(), RasterMode::normal);
    // The default rule takes the style's own name and has the id 0.
    const DrawRuleEntry* rule = styles[4]->getDefaultDrawRule();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, "ruled");
    EXPECT_EQ(rule->id, 0);
    // 14 is the key number of "order" and 6 that of "color", in the order in which they were
    // written.
    EXPECT_EQ(describe(rule->params), "14:4u; 6:0u");

    // Without a styles block the two built-in styles are still there.
    EXPECT_EQ(SceneReader::readStyles(YAML::Node(), scene).size(), 2u);
}

TEST(SceneReaderLayers, Filters)
{
    // A quoted '5' still reads as a number; only the !!str tag keeps it a text. A list of one
    // becomes a plain equality, but an empty list stays a set. Both area bounds must use the same
    // unit, or the filter is dropped, and a group with an empty child is dropped as well. Children
    // need not keep the written order: {a: 1, b: 2} gives b first. "any" needs a list, and a bare
    // list means "any".
    const std::pair<const char*, const char*> cases[] = {
        {"{kind: 5}", "kind = 5"},
        {"{kind: !!str 5}", "kind = '5'"},
        {"{kind: '5'}", "kind = 5"},
        {"{kind: park}", "kind = 'park'"},
        {"{kind: ~}", "kind = ''"},
        {"{name: true}", "has name"},
        {"{name: no}", "lacks name"},
        {"{kind: [park, 3]}", "kind in {'park', 3}"},
        {"{kind: [park]}", "kind = 'park'"},
        {"{kind: []}", "kind in {}"},
        {"{$zoom: 12}", "$zoom(kw) = 12"},
        {"{area: {min: 10, max: 20}}", "area in [10, 20)"},
        {"{area: {min: 10}}", "area in [10, inf)"},
        {"{area: {max: 20px2}}", "area in [-inf, 20) px2"},
        {"{area: {min: 1px2, max: 2px2}}", "area in [1, 2) px2"},
        {"{area: {min: 10px2, max: 20}}", "none"},
        {"{area: {min: px2}}", "none"},
        {"{area: {min: ten}}", "none"},
        {"{area: {low: 1}}", "area in [-inf, inf)"},
        {"{a: 1, b: 2}", "all(b = 2, a = 1)"},
        {"{a: 1, not: {b: 2}}", "all(a = 1, none(b = 2))"},
        {"{none: [{a: 1}, {b: 2}]}", "none(b = 2, a = 1)"},
        {"{none: [{a: 1}, {}]}", "none"},
        {"{not: []}", "none()"},
        {"{any: [{a: 1}, {$zoom: 3}]}", "any($zoom(kw) = 3, a = 1)"},
        {"{any: {a: 1}}", "none"},
        {"{all: [{a: 1}, 'function(){}']}", "all(a = 1, function 0)"},
        {"[{a: 1}, {b: true}]", "any(a = 1, has b)"},
        {"function() { return true; }", "function 0"},
        {"plain", "none"},
        {"{}", "none"},
    };
    for (auto [text, expected] : cases)
    {
        // A new list for each row, so the first function always gets the index 0.
        std::vector<std::string> functions;
        EXPECT_EQ(describe(SceneReader::readFilter(YAML::Load(text), functions)), expected) << text;
    }
    // Function texts are kept once each.
    std::vector<std::string> functions = {"function a"};
    // "function a" is already in the list and is found there, so only b is appended.
    SceneReader::readFilter(YAML::Load("{any: [function b, function a]}"), functions);
    EXPECT_EQ(functions, (std::vector<std::string>{"function a", "function b"}));
}

TEST(SceneReaderLayers, DrawRuleParams)
{
    // 2.5 rounds to the order 3, and an unreadable order keeps its key but has no value. Two width
    // stops become three frames, while stops for "order" give no parameter at all. Nested maps are
    // flattened, so "outline" yields the keys 17 and 23. Times are in seconds, 250ms being 0.25,
    // and the "hide" without a map is skipped. A key such as "colour" comes out as number 12
    // without a value.
    const std::pair<const char*, const char*> cases[] = {
        {"{order: 2.5}", "14:3u"},
        {"{order: abc}", "14:-"},
        {"{width: 5px}", "38:5px"},
        {"{width: [[10, 1], [14, 2]]}", "38:- stops 3"},
        {"{order: [[10, 1], [14, 2]]}", ""},
        {"{color: [[10, red], [14, blue]]}", "6:- stops 0"},
        {"{outline: {color: red, width: 2px}}", "17:0u; 23:2px"},
        {"{offset: [2px, 3px]}", "13:(2, 3)"},
        {"{visible: ~}", "37:-"},
        {"{colour: red}", "12:-"},
        {"{width: 'function() {}'}", "38:- function 0"},
        {"{texture: sand}", "32:'sand'"},
        {"{transition: {show: {time: 250ms}, hide: 3}}", "36:0.25"},
        {"{text: {transition: {show: {time: 2s}}}}", "12:-"},
        {"{size: [[10, 20px], [12, [10px, 30px]]]}", "30:- stops 0"},
        {"{placement_min_length_ratio: [[1, 0.5]]}", "25:- stops 1"},
    };
    for (auto [text, expected] : cases)
    {
        // Adding to a std::list moves none of its elements, so a pointer to one set of stops stays
        // valid while more are read.
        std::list<Stops> stops;
        std::vector<std::string> functions;
        std::vector<DrawParam> params;
        SceneReader::readDrawRuleParams(YAML::Load(text), "", stops, functions, params);
        EXPECT_EQ(describe(params), expected) << text;
    }
    // An empty sequence is a structural error, which skips the layer that holds it.
    std::list<Stops> stops;
    std::vector<std::string> functions;
    std::vector<DrawParam> params;
    EXPECT_THROW(SceneReader::readDrawRuleParams(YAML::Load("{width: []}"), "", stops, functions, params),
                 YAML::RepresentationException);
}

TEST(SceneReaderLayers, LayerTrees)
{
    const YAML::Node node = YAML::Load(R"({
        roads: {
            data: {source: base, layer: [streets, 5, [x], paths]},
            filter: {kind: road},
            draw: {lines: {order: 1}},
            minor: {draw: {lines: {order: 2}}, priority: 1},
            major: {exclusive: true, data: {source: ignored}, tunnels: {enabled: false}},
        },
        water: {visible: false},
        hidden: {enabled: false, visible: true},
        shown: {enabled: true, visible: false},
        broken: {draw: {lines: {width: []}}},
        listed: [1, 2],
        lone: {data: {source: base}, draw: {polygons: {color: blue}, lines: {order: 3}}}})");
    std::vector<std::string> functions;
    std::list<Stops> stops;
    std::vector<std::string> names;
    const std::vector<DataLayer> layers = SceneReader::readLayers(node, functions, stops, names);
    std::vector<std::string> layerNames;
    // Name, source and visibility go into one text, so a single comparison checks which layers
    // remain, in what order and in what state.
    for (const DataLayer& layer : layers)
        layerNames.push_back(layer.name() + "@" + layer.source() + (layer.visible() ? "" : " hidden"));
    // "broken" and "listed" are left out without disturbing their neighbours. For "hidden" and
    // "shown" the "enabled" key decides and "visible" is ignored.
    EXPECT_EQ(layerNames,
              (std::vector<std::string>{"roads@base", "water@ hidden", "hidden@ hidden", "shown@", "lone@base"}));

    const DataLayer& roads = layers[0];
    // Scalars are taken as names, even the number 5; the nested list is skipped.
    EXPECT_EQ(roads.collections(), (std::vector<std::string>{"streets", "5", "paths"}));
    // A layer that names no collection uses its own name.
    EXPECT_EQ(layers[1].collections(), (std::vector<std::string>{"water"}));
    EXPECT_EQ(describe(roads.filter()), "kind = 'road'");
    ASSERT_EQ(roads.rules().size(), 1u);
    EXPECT_EQ(roads.rules()[0].name, "lines");
    ASSERT_EQ(roads.sublayers().size(), 2u);
    // A sublayer's name is the path of keys joined by colons. The exclusive one comes first
    // although it is written second and "minor" has the smaller priority number.
    EXPECT_EQ(roads.sublayers()[0].name(), "roads:major");
    EXPECT_TRUE(roads.sublayers()[0].exclusive());
    // Only "tunnels" is a sublayer here: "exclusive" and "data" are settings of the layer and do
    // not open a new one.
    ASSERT_EQ(roads.sublayers()[0].sublayers().size(), 1u);
    EXPECT_EQ(roads.sublayers()[0].sublayers()[0].name(), "roads:major:tunnels");
    EXPECT_FALSE(roads.sublayers()[0].sublayers()[0].visible());
    EXPECT_EQ(roads.sublayers()[1].name(), "roads:minor");
    EXPECT_EQ(roads.sublayers()[1].priority(), 1);
    // Without a priority a layer gets the largest number.
    EXPECT_EQ(roads.sublayers()[0].priority(), INT_MAX);

    // Rule ids index the names, shared across layers.
    EXPECT_EQ(names, (std::vector<std::string>{"lines", "polygons"}));
    EXPECT_EQ(layers[4].rules()[0].id, 1);
    EXPECT_EQ(layers[4].rules()[1].id, 0);
}

TEST(SceneReaderTextures, EntriesAndSettings)
{
    struct Case
    {
        const char* entry;
        bool registered;
        GLint minFilter;
        GLint magFilter;
        bool mipmaps;
        float density;
    };
    // Mipmaps change only the filter for shrinking; enlarging stays linear. The density is stored
    // as its reciprocal, so 2 gives 0.5 and 0 gives infinity, while a text keeps 1. "Nearest" with
    // a capital or inside a list is not recognised. The last four rows have no usable URL; their
    // remaining values are never read.
    const Case cases[] = {
        {"{url: 'http://h/a.png'}", true, GL_LINEAR, GL_LINEAR, false, 1.0f},
        {"{url: 'http://h/a.png', filtering: mipmap, density: 2}", true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true,
         0.5f},
        {"{url: 'http://h/a.png', filtering: nearest}", true, GL_NEAREST, GL_NEAREST, false, 1.0f},
        {"{url: 'http://h/a.png', filtering: Nearest, density: thick}", true, GL_LINEAR, GL_LINEAR, false, 1.0f},
        {"{url: 'http://h/a.png', filtering: [nearest], density: 0}", true, GL_LINEAR, GL_LINEAR, false, INFINITY},
        {"{url: ''}", false, 0, 0, false, 0.0f},
        {"{url: [a]}", false, 0, 0, false, 0.0f},
        {"{filtering: nearest}", false, 0, 0, false, 0.0f},
        {"'http://h/a.png'", false, 0, 0, false, 0.0f},
    };
    Platform platform;
    for (const Case& c : cases)
    {
        Scene scene(platform, nullptr);
        SceneReader::readTextures(YAML::Load(std::string("{t: ") + c.entry + "}"), scene);
        // An assertion, because at() below would throw for a name that is not registered.
        ASSERT_EQ(scene.getTextures().count("t"), c.registered ? 1u : 0u) << c.entry;
        // Registering a texture starts exactly one download task, and a rejected entry starts
        // none.
        EXPECT_EQ(scene.textureTaskCount(), c.registered ? 1u : 0u) << c.entry;
        if (!c.registered)
            continue;
        const TextureSettings& settings = scene.getTextures().at("t")->getSettings();
        EXPECT_EQ(settings.minFilter, c.minFilter) << c.entry;
        EXPECT_EQ(settings.magFilter, c.magFilter) << c.entry;
        EXPECT_EQ(settings.mipmaps, c.mipmaps) << c.entry;
        // An exact comparison works here, since 1, 0.5 and infinity are all represented exactly in
        // a float.
        EXPECT_EQ(settings.density, c.density) << c.entry;
        // Not in the table because it is the same for every registered texture, whatever its
        // filtering.
        EXPECT_EQ(settings.wrapS, GL_CLAMP_TO_EDGE) << c.entry;
    }
}
