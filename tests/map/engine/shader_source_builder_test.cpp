#include "map/engine/shader_source_builder.h"

#include <gtest/gtest.h>

#include <string>

using MapEngine::ShaderSourceBuilder;

namespace
{
// The two headers differ in the depth delta, which is given to vertex shaders alone, and in the
// define that names the stage.
const std::string kVertexHeader = "#version 330\n"
                                  "precision highp float;\n"
                                  "#define MAPENGINE_EPSILON 0.00001\n"
                                  "#define MAPENGINE_WORLD_POSITION_WRAP 100000.\n"
                                  "#define MAPENGINE_IS_ES\n"
                                  "#define MAPENGINE_DEPTH_DELTA 0.00003052\n"
                                  "#define MAPENGINE_VERTEX_SHADER\n";
const std::string kFragmentHeader = "#version 330\n"
                                    "precision highp float;\n"
                                    "#define MAPENGINE_EPSILON 0.00001\n"
                                    "#define MAPENGINE_WORLD_POSITION_WRAP 100000.\n"
                                    "#define MAPENGINE_IS_ES\n"
                                    "#define MAPENGINE_FRAGMENT_SHADER\n";
} // namespace

// Every insertion line is followed by its blocks and the line's own newline.
TEST(ShaderSourceBuilderTest, InsertionLines)
{
    struct Case
    {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"A\n#pragma mapengine: x\nB\n", "A\n#pragma mapengine: x\nX\n\nB\n"},
        {"#pragma mapengine: x\n#pragma mapengine: x\n", "#pragma mapengine: x\nX\n\n#pragma mapengine: x\n\n"},
        {"#pragma mapengine:x\n", "#pragma mapengine:x\nX\n\n"},
        {"#pragma  mapengine: x\n", "#pragma  mapengine: x\nX\n\n"},
        {"#pragma once\n", "#pragma once\n\n"},
        {"#pragma \n", "#pragma \n\n"},
        {"#pragma mapengine: y\n", "#pragma mapengine: y\n\n"},
        {"#pragma mapengine: unknown\n", "#pragma mapengine: unknown\n\n"},
        {"A\n#pragma mapengine: x", "A\n#pragma mapengine: x\nX\n"},
    };
    ShaderSourceBuilder builder;
    builder.addBlock("x", "X", false);
    builder.addBlock("y", "", false);
    for (const Case& c : cases)
        EXPECT_EQ(builder.buildSource(c.source, false), kVertexHeader + c.expected) << c.source;
    EXPECT_EQ(builder.buildSource("B\n", true), kFragmentHeader + "B\n");
}

TEST(ShaderSourceBuilderTest, BlocksInRegistrationOrderWithDuplicatesAndContinuations)
{
    ShaderSourceBuilder builder;
    builder.addBlock("x", "one\n", false);
    builder.addBlock("x", "one\n", false);
    builder.addBlock("x", "two", true);
    builder.addBlock("x", "a \\\nb", false);
    builder.addBlock("x", "a \\\nb", false);
    // Five calls leave four blocks: the second "one" is dropped as a duplicate, while both blocks
    // with a line continuation are kept.
    ASSERT_EQ(builder.getBlocks().at("x").size(), 4u);
    // A backslash and the newline after it each become a space, so with the space already there
    // "a" and "b" end up three apart. A block that ends in a newline gets no second one.
    EXPECT_EQ(builder.buildSource("#pragma mapengine: x\n", false),
              kVertexHeader + "#pragma mapengine: x\none\ntwo\na   b\na   b\n\n");
}

TEST(ShaderSourceBuilderTest, ExtensionsText)
{
    ShaderSourceBuilder builder;
    builder.addExtension("OES_standard_derivatives");
    // The caller gives the name without GL_; the prefix is added for the guard and the extension
    // line but not for the define.
    EXPECT_EQ(builder.buildSource("#pragma mapengine: extensions\n", true),
              kFragmentHeader + "#pragma mapengine: extensions\n"
                                "#if defined(GL_ES) == 0 || defined(GL_OES_standard_derivatives)\n"
                                "    #extension GL_OES_standard_derivatives : enable\n"
                                "    #define MAPENGINE_EXTENSION_OES_standard_derivatives\n"
                                "#endif\n\n");
}

TEST(ShaderSourceBuilderTest, LongNamesAreCutAt127)
{
    ShaderSourceBuilder builder;
    const std::string name(127, 'n');
    builder.addBlock(name, "X", false);
    EXPECT_EQ(builder.buildSource("#pragma mapengine: " + name + "tail\n", false),
              kVertexHeader + "#pragma mapengine: " + name + "tail\nX\n\n");
}
