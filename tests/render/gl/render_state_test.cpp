/*
 * Checks that RenderState drops calls which would set a GL value already in force, using a fake GL
 * that records calls in `gl.calls`. The conversions from enumerations to GL constants come first,
 * with values inside and outside their ranges. The later tests drive the fixture's `state` and
 * count or compare what reached the fake, clearing the record first where set-up calls would blur
 * the result. The deletion tests announce that a name is gone and then bind it again, because GL
 * may hand a deleted name to a new object and a stale record would swallow that bind.
 */
#include "render/gl/render_state.h"
#include "support/capture.h"
#include "support/gl_fake/fake_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Turns a plain integer into an enumeration value, so that a table can be walked by index and
// values without an enumerator, such as -1, can be passed in.
template <typename E>
E Value(int value)
{
    return static_cast<E>(value);
}

using RenderStateTest = FakeGlTest;
} // namespace

TEST(RenderStateTables, EnumerationsConvertToGlWithFallbacks)
{
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::Color), GLbitfield(GL_COLOR_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::Depth), GLbitfield(GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::Stencil), GLbitfield(GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::ColorDepth), GLbitfield(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::ColorStencil), GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::DepthStencil), GLbitfield(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(EClearBuffer::ColorDepthStencil),
              GLbitfield(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    // Values on either side of the range give the colour bit alone, so a lookup has to test the
    // lower bound as well as the upper one.
    EXPECT_EQ(ClearBufferToGl(Value<EClearBuffer>(7)), GLbitfield(GL_COLOR_BUFFER_BIT));
    EXPECT_EQ(ClearBufferToGl(Value<EClearBuffer>(-1)), GLbitfield(GL_COLOR_BUFFER_BIT));

    const GLenum targets[] = {GL_TEXTURE_1D,       GL_TEXTURE_2D,       GL_TEXTURE_3D,    GL_TEXTURE_1D_ARRAY,
                              GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BUFFER};
    // Going by index pins the numeric value of each enumerator as well as its conversion: 1 must
    // be the 2D target and 5 the cube map. An enumerator inserted in the middle shifts the later
    // ones and fails here, with the index in the message.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(TextureTargetToGl(Value<ETextureTarget>(i)), targets[i]) << i;
    EXPECT_EQ(TextureTargetToGl(Value<ETextureTarget>(7)), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(TextureTargetToGl(Value<ETextureTarget>(-1)), GLenum(GL_TEXTURE_2D));

    // The wrapping operations stand next to their clamping partners here, while their GL constants
    // lie far from the others, so the conversion cannot be an offset from GL_KEEP.
    const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(StencilOpToGl(Value<EStencilOp>(i)), ops[i]) << i;
    // GL_KEEP as the fallback leaves the stencil buffer's contents as they are.
    EXPECT_EQ(StencilOpToGl(Value<EStencilOp>(8)), GLenum(GL_KEEP));

    // Not the numeric order of the GL constants.
    const GLenum funcs[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(StencilFuncToGl(Value<EStencilFunc>(i)), funcs[i]) << i;
    // The fallback is the function that lets each fragment pass. The cache test below relies on
    // it, where 42 converts to GL_ALWAYS.
    EXPECT_EQ(StencilFuncToGl(Value<EStencilFunc>(8)), GLenum(GL_ALWAYS));
    EXPECT_EQ(StencilFuncToGl(Value<EStencilFunc>(-3)), GLenum(GL_ALWAYS));

    EXPECT_EQ(CullFaceToGl(ECullFace::Front), GLenum(GL_FRONT));
    EXPECT_EQ(CullFaceToGl(ECullFace::Back), GLenum(GL_BACK));
    EXPECT_EQ(CullFaceToGl(ECullFace::FrontAndBack), GLenum(GL_FRONT_AND_BACK));
    // The fallbacks for the culled face here and for the winding below, GL_BACK and GL_CCW, are
    // GL's own initial values.
    EXPECT_EQ(CullFaceToGl(Value<ECullFace>(3)), GLenum(GL_BACK));

    EXPECT_EQ(FaceOrientationToGl(EFaceOrientation::Clockwise), GLenum(GL_CW));
    EXPECT_EQ(FaceOrientationToGl(EFaceOrientation::CounterClockwise), GLenum(GL_CCW));
    EXPECT_EQ(FaceOrientationToGl(Value<EFaceOrientation>(-1)), GLenum(GL_CCW));

    // Source and destination factors share this one table, so its order fixes the numbers for both
    // arguments of BlendFunc.
    const GLenum factors[] = {GL_ZERO,
                              GL_ONE,
                              GL_SRC_COLOR,
                              GL_ONE_MINUS_SRC_COLOR,
                              GL_DST_COLOR,
                              GL_ONE_MINUS_DST_COLOR,
                              GL_SRC_ALPHA,
                              GL_ONE_MINUS_SRC_ALPHA,
                              GL_DST_ALPHA,
                              GL_ONE_MINUS_DST_ALPHA,
                              GL_CONSTANT_COLOR,
                              GL_ONE_MINUS_CONSTANT_COLOR,
                              GL_CONSTANT_ALPHA,
                              GL_ONE_MINUS_CONSTANT_ALPHA,
                              GL_SRC_ALPHA_SATURATE};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(BlendFunctionToGl(Value<EBlendFunction>(i)), factors[i]) << i;
    // An unknown factor becomes GL_ZERO, which multiplies its side of the blend away.
    EXPECT_EQ(BlendFunctionToGl(Value<EBlendFunction>(15)), GLenum(GL_ZERO));

    const GLenum equations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BlendEquationToGl(Value<EBlendEquation>(i)), equations[i]) << i;
    EXPECT_EQ(BlendEquationToGl(Value<EBlendEquation>(5)), GLenum(GL_FUNC_ADD));
}

TEST_F(RenderStateTest, EverySetterSkipsTheValueInForceAndIssuesAChange)
{
    // One setter with two different values. Starting from a reset state, `first` and `second` must
    // each cause exactly one GL call, because the loop below works with fixed totals.
    struct Case
    {
        // Only a label for failure messages. It is not compared with the recorded calls, so it
        // need not be a GL name.
        const char* call;
        std::function<void(RenderState&)> first;
        std::function<void(RenderState&)> second;
        // The call that `second` must produce, matched by name and by arguments.
        GlCall secondCall;
    };
    const double cw = GL_CW;
    // Where a setter takes several arguments, the second value differs in just one of them: the
    // scissor height goes from 64 to 32, the stencil function's mask from 0xFF to 0x7F. A
    // comparison that left that argument out would skip the second call and fail. The blue of 0.5
    // is exact in binary, so it compares equal whether held as float or double.
    const Case cases[] = {
        {"glEnable/glDisable",
         [](RenderState& s) { s.SetBlending(true); },
         [](RenderState& s) { s.SetBlending(false); },
         {"glDisable", {GL_BLEND}}},
        {"culling",
         [](RenderState& s) { s.SetCulling(false); },
         [](RenderState& s) { s.SetCulling(true); },
         {"glEnable", {GL_CULL_FACE}}},
        {"glDepthMask",
         [](RenderState& s) { s.DepthMask(true); },
         [](RenderState& s) { s.DepthMask(false); },
         {"glDepthMask", {GL_FALSE}}},
        {"depth test",
         [](RenderState& s) { s.SetDepthTest(true); },
         [](RenderState& s) { s.SetDepthTest(false); },
         {"glDisable", {GL_DEPTH_TEST}}},
        {"stencil test",
         [](RenderState& s) { s.SetStencilTest(false); },
         [](RenderState& s) { s.SetStencilTest(true); },
         {"glEnable", {GL_STENCIL_TEST}}},
        {"scissor test",
         [](RenderState& s) { s.SetScissorTest(false); },
         [](RenderState& s) { s.SetScissorTest(true); },
         {"glEnable", {GL_SCISSOR_TEST}}},
        {"glBlendEquation",
         [](RenderState& s) { s.BlendEquation(EBlendEquation::Add); },
         [](RenderState& s) { s.BlendEquation(EBlendEquation::Max); },
         {"glBlendEquation", {GL_MAX}}},
        // Only the destination factor changes.
        {"glBlendFunc",
         [](RenderState& s) { s.BlendFunc(EBlendFunction::One, EBlendFunction::One); },
         [](RenderState& s) { s.BlendFunc(EBlendFunction::One, EBlendFunction::Zero); },
         {"glBlendFunc", {GL_ONE, GL_ZERO}}},
        {"glBindVertexArray",
         [](RenderState& s) { s.BindVertexArray(4); },
         [](RenderState& s) { s.BindVertexArray(5); },
         {"glBindVertexArray", {5}}},
        {"glStencilMask",
         [](RenderState& s) { s.StencilMask(0xFF); },
         [](RenderState& s) { s.StencilMask(0x0F); },
         {"glStencilMask", {0x0F}}},
        {"glStencilFunc",
         [](RenderState& s) { s.StencilFunc(EStencilFunc::Equal, 1, 0xFF); },
         [](RenderState& s) { s.StencilFunc(EStencilFunc::Equal, 1, 0x7F); },
         {"glStencilFunc", {GL_EQUAL, 1, 0x7F}}},
        {"glStencilOp",
         [](RenderState& s) { s.StencilOp(EStencilOp::Keep, EStencilOp::Keep, EStencilOp::Replace); },
         [](RenderState& s) { s.StencilOp(EStencilOp::Keep, EStencilOp::Zero, EStencilOp::Replace); },
         {"glStencilOp", {GL_KEEP, GL_ZERO, GL_REPLACE}}},
        {"glScissor",
         [](RenderState& s) { s.Scissor(0, 0, 64, 64); },
         [](RenderState& s) { s.Scissor(0, 0, 64, 32); },
         {"glScissor", {0, 0, 64, 32}}},
        {"glColorMask",
         [](RenderState& s) { s.ColorMask(true, true, true, true); },
         [](RenderState& s) { s.ColorMask(true, true, true, false); },
         {"glColorMask", {1, 1, 1, 0}}},
        {"glFrontFace",
         [](RenderState& s) { s.FrontFace(EFaceOrientation::CounterClockwise); },
         [](RenderState& s) { s.FrontFace(EFaceOrientation::Clockwise); },
         {"glFrontFace", {cw}}},
        {"glCullFace",
         [](RenderState& s) { s.CullFace(ECullFace::Back); },
         [](RenderState& s) { s.CullFace(ECullFace::Front); },
         {"glCullFace", {GL_FRONT}}},
        {"array buffer",
         [](RenderState& s) { s.BindArrayBuffer(2); },
         [](RenderState& s) { s.BindArrayBuffer(3); },
         {"glBindBuffer", {GL_ARRAY_BUFFER, 3}}},
        {"element buffer",
         [](RenderState& s) { s.BindElementArrayBuffer(2); },
         [](RenderState& s) { s.BindElementArrayBuffer(0); },
         {"glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 0}}},
        {"glUseProgram",
         [](RenderState& s) { s.UseProgram(7); },
         [](RenderState& s) { s.UseProgram(8); },
         {"glUseProgram", {8}}},
        {"glClearColor",
         [](RenderState& s) { s.ClearColor(0, 0, 0, 1); },
         [](RenderState& s) { s.ClearColor(0, 0, 0.5f, 1); },
         {"glClearColor", {0, 0, 0.5, 1}}},
        {"glActiveTexture",
         [](RenderState& s) { s.ActiveTexture(1); },
         [](RenderState& s) { s.ActiveTexture(2); },
         {"glActiveTexture", {GL_TEXTURE0 + 2}}},
        {"glViewport",
         [](RenderState& s) { s.Viewport(0, 0, 64, 64); },
         [](RenderState& s) { s.Viewport(1, 0, 64, 64); },
         {"glViewport", {1, 0, 64, 64}}},
        {"glBindFramebuffer",
         [](RenderState& s) { s.BindFramebuffer(3); },
         [](RenderState& s) { s.BindFramebuffer(0); },
         {"glBindFramebuffer", {GL_FRAMEBUFFER, 0}}},
        // Two values that convert to the same GL constant are still different values.
        {"same constant",
         [](RenderState& s) { s.StencilFunc(EStencilFunc::Always, 0, 1); },
         [](RenderState& s) { s.StencilFunc(Value<EStencilFunc>(42), 0, 1); },
         {"glStencilFunc", {GL_ALWAYS, 0, 1}}},
    };
    for (const Case& c : cases)
    {
        // Each case starts with nothing recorded. Otherwise a value left by an earlier case could
        // match `first` and its call would be skipped.
        state.Reset();
        // Reset itself sends glDepthFunc, which would put the counts below off by one.
        gl.ClearCalls();
        c.first(state);
        ASSERT_EQ(gl.calls.size(), 1u) << c.call;
        c.first(state);
        EXPECT_EQ(gl.calls.size(), 1u) << c.call << ": the value in force is set again";
        c.second(state);
        // An assertion that stops the test, since the next line reads `calls[1]`.
        ASSERT_EQ(gl.calls.size(), 2u) << c.call;
        EXPECT_EQ(gl.calls[1], c.secondCall) << c.call;

        // Without caching every call reaches GL, and the values are still recorded.
        state.SetCaching(false);
        // The value is already in force, so with caching on this would be skipped. Here it goes
        // out and the total rises from 2 to 3.
        c.second(state);
        EXPECT_EQ(gl.calls.size(), 3u) << c.call;
        // Switching caching back on keeps the record, so repeating the same value is skipped and
        // the total stays at 3.
        state.SetCaching(true);
        c.second(state);
        EXPECT_EQ(gl.calls.size(), 3u) << c.call << ": a value recorded with caching off counts";
    }
}

TEST_F(RenderStateTest, CachingOffIssuesEveryCall)
{
    state.SetCaching(false);
    state.SetBlending(false);
    state.SetBlending(false);
    // The second call repeats the first and still reaches GL. With caching on, the count would be
    // 1.
    EXPECT_EQ(gl.Count("glDisable"), 2u);
}

TEST_F(RenderStateTest, ResetForgetsEveryStateAndSetsTheDepthFunction)
{
    // Puts two values in force, so that repeating them after the Reset shows whether they were
    // forgotten.
    state.UseProgram(5);
    state.Viewport(0, 0, 8, 8);
    gl.ClearCalls();
    state.Reset();
    // The whole list is compared: the depth function is the one thing Reset sends to GL. The other
    // states are merely forgotten and go out when they are next set.
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glDepthFunc", {GL_LESS}}}));
    // The same values as before the Reset. Had the record survived, both calls would be skipped
    // and the counts would be 0.
    state.UseProgram(5);
    state.Viewport(0, 0, 8, 8);
    EXPECT_EQ(gl.Count("glUseProgram"), 1u);
    EXPECT_EQ(gl.Count("glViewport"), 1u);
}

TEST_F(RenderStateTest, ClearColourComparesAsFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so a recorded NaN cannot match and the repeated colour is sent
    // again. A comparison of the bits would have skipped it.
    state.ClearColor(nan, 0, 0, 1);
    state.ClearColor(nan, 0, 0, 1);
    EXPECT_EQ(gl.Count("glClearColor"), 2u) << "a NaN never matches";

    gl.ClearCalls();
    state.ClearColor(0.0f, 0, 0, 1);
    // The two zeros have different bits but are equal as floats, so this call is skipped. The
    // uniform cache in Shader decides the other way.
    state.ClearColor(-0.0f, 0, 0, 1);
    EXPECT_EQ(gl.Count("glClearColor"), 1u) << "-0 equals 0 as a float";
}

TEST_F(RenderStateTest, ClearIsNeverSkipped)
{
    // Clearing is an action and not a state: whatever was drawn since the last clear has to go, so
    // an equal call cannot be dropped.
    for (int i = 0; i < 3; ++i)
        state.Clear(EClearBuffer::DepthStencil);
    EXPECT_EQ(gl.Named("glClear"), std::vector<GlCall>(3, {"glClear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}}));
}

TEST_F(RenderStateTest, BindTextureSkipsTheActiveUnitAndTheBoundName)
{
    // Makes unit 3 the active one and binds name 9 there, so that the repeated bind has neither a
    // unit to switch nor a name to change.
    state.ActiveTexture(3);
    state.BindTexture(ETextureTarget::Texture2D, 3, 9);
    gl.ClearCalls();
    state.BindTexture(ETextureTarget::Texture2D, 3, 9);
    EXPECT_TRUE(gl.calls.empty());

    // Moves the active unit away. What is recorded for unit 3 has to survive this, as bindings
    // belong to the units.
    state.ActiveTexture(0);
    gl.ClearCalls();
    state.BindTexture(ETextureTarget::Texture2D, 3, 9);
    // Only the unit is switched, since it still holds name 9. A caller can therefore count on the
    // requested unit being active afterwards, even when the bind itself is skipped.
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glActiveTexture", {GL_TEXTURE0 + 3}}}));

    gl.ClearCalls();
    // Unit 3 is still active and the name is new, so this time the bind goes out alone.
    state.BindTexture(ETextureTarget::TextureCubeMap, 3, 10);
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glBindTexture", {GL_TEXTURE_CUBE_MAP, 10}}}));
}

TEST_F(RenderStateTest, AfterResetBindingNothingOnlyActivatesTheUnit)
{
    // The record for a unit starts out as name 0, so binding 0 matches it and no glBindTexture is
    // sent. The unit still has to be made active.
    state.BindTexture(ETextureTarget::Texture2D, 2, 0);
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glActiveTexture", {GL_TEXTURE0 + 2}}}));
}

TEST_F(RenderStateTest, TextureUnitOutsideTheTableIsRefusedAndLogged)
{
    LogCapture log;
    // The table holds 16 units, numbered 0 to 15, so the count itself is the first index past the
    // end. It and -1 test both bounds.
    state.BindTexture(ETextureTarget::Texture2D, RenderState::kTextureUnitCount, 4);
    state.BindTexture(ETextureTarget::Texture2D, -1, 4);
    // The refusal comes before any GL call, so not even the active unit is changed.
    EXPECT_TRUE(gl.calls.empty());
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].text.find("Texture unit 16"), std::string::npos);

    // The table is intact: unit 15 still binds and caches.
    state.BindTexture(ETextureTarget::Texture2D, 15, 4);
    state.BindTexture(ETextureTarget::Texture2D, 15, 4);
    EXPECT_EQ(gl.Count("glBindTexture"), 1u);
}

TEST_F(RenderStateTest, TextureDeletionClearsEveryUnitHoldingTheName)
{
    // Name 6 sits on two units and name 7 on a third, which must keep its record.
    state.BindTexture(ETextureTarget::Texture2D, 0, 6);
    state.BindTexture(ETextureTarget::Texture2D, 4, 6);
    state.BindTexture(ETextureTarget::Texture2D, 5, 7);
    // The notice names the cube map target although both units hold 6 as a 2D texture. They are
    // cleared all the same, so the match goes by name alone.
    state.OnTextureDeleted(ETextureTarget::TextureCubeMap, 6);
    gl.ClearCalls();

    // A new texture that received name 6 is bound again on both units; unit 5 is untouched.
    state.BindTexture(ETextureTarget::Texture2D, 0, 6);
    state.BindTexture(ETextureTarget::Texture2D, 4, 6);
    state.BindTexture(ETextureTarget::Texture2D, 5, 7);
    // Only the binds are compared, as switching between the units adds glActiveTexture calls of
    // its own. Name 7 is missing from the list because unit 5 kept its record.
    EXPECT_EQ(gl.Named("glBindTexture"),
              (std::vector<GlCall>{{"glBindTexture", {GL_TEXTURE_2D, 6}}, {"glBindTexture", {GL_TEXTURE_2D, 6}}}));
}

TEST_F(RenderStateTest, DeletionNoticesInvalidateOnlyTheMatchingName)
{
    // Pairs a bind with the deletion notice that belongs to it, both taking the name as a
    // parameter, so one loop can try a matching and a different name.
    struct Case
    {
        const char* what;
        std::function<void(RenderState&, GLuint)> bind;
        std::function<void(RenderState&, GLuint)> deleted;
    };
    const Case cases[] = {
        {"program", [](RenderState& s, GLuint n) { s.UseProgram(n); },
         [](RenderState& s, GLuint n) { s.OnProgramDeleted(n); }},
        {"vertex array", [](RenderState& s, GLuint n) { s.BindVertexArray(n); },
         [](RenderState& s, GLuint n) { s.OnVertexArrayDeleted(n); }},
        {"framebuffer", [](RenderState& s, GLuint n) { s.BindFramebuffer(n); },
         [](RenderState& s, GLuint n) { s.OnFramebufferDeleted(n); }},
        {"array buffer", [](RenderState& s, GLuint n) { s.BindArrayBuffer(n); },
         [](RenderState& s, GLuint n) { s.OnBufferDeleted(GL_ARRAY_BUFFER, n); }},
        {"element buffer", [](RenderState& s, GLuint n) { s.BindElementArrayBuffer(n); },
         [](RenderState& s, GLuint n) { s.OnBufferDeleted(GL_ELEMENT_ARRAY_BUFFER, n); }},
    };
    for (const Case& c : cases)
    {
        state.Reset();
        c.bind(state, 3);
        gl.ClearCalls();
        // Name 4 is not the one bound, so the record of 3 must stay and the next bind is skipped.
        c.deleted(state, 4);
        c.bind(state, 3);
        EXPECT_TRUE(gl.calls.empty()) << c.what << ": another name was deleted";
        // Now the bound name is gone. Without this notice the bind that follows would be skipped
        // and a new object with name 3 would not be bound.
        c.deleted(state, 3);
        c.bind(state, 3);
        EXPECT_EQ(gl.calls.size(), 1u) << c.what << ": a recycled name is bound again";
    }

    // A buffer deleted from one binding leaves the other binding alone.
    state.BindArrayBuffer(9);
    state.BindElementArrayBuffer(9);
    state.OnBufferDeleted(GL_ARRAY_BUFFER, 9);
    gl.ClearCalls();
    state.BindElementArrayBuffer(9);
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(RenderStateTest, RefusedCallKeepsTheRequestedValue)
{
    LogCapture log;
    // Lined up for the fake to report as a GL error, as a real GL does for a negative viewport
    // size.
    gl.pendingErrors = {GL_INVALID_VALUE};
    state.Viewport(0, 0, -1, -1);
    // The record holds what was asked for even though GL refused it, so the repeat is skipped. A
    // bad value that is set again and again thus costs one call and one log line, not one of each
    // per attempt.
    state.Viewport(0, 0, -1, -1);
    EXPECT_EQ(gl.Count("glViewport"), 1u);
    EXPECT_EQ(log.entries.size(), 1u);
}
