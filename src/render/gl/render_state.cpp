/*
 * Turns the renderer's own enumerations into GL constants and sends state changes to the GL
 * through a cache, so that a repeated setting costs no GL call while caching is on. A setter hands
 * its values to Update, which compares them with the recorded ones, records them and tells whether
 * the GL call must follow. Deletion notices and Reset withdraw what the cache believes, and the
 * next setter then reaches the GL again. Code that binds or switches state without going through
 * this class leaves the records wrong until a Reset. The conversions go through tables indexed by
 * enumeration value, a switch or a plain choice.
 */
#include "render/gl/render_state.h"

#include <cstddef>
#include <cstdlib>

// The result is a mask of bits rather than a single constant, so the combined values join bits
// with OR and one glClear can empty several buffers together.
GLbitfield ClearBufferToGl(EClearBuffer buffer)
{
    switch (buffer)
    {
    case EClearBuffer::Color:
        return GL_COLOR_BUFFER_BIT;
    case EClearBuffer::Depth:
        return GL_DEPTH_BUFFER_BIT;
    case EClearBuffer::Stencil:
        return GL_STENCIL_BUFFER_BIT;
    case EClearBuffer::ColorDepth:
        return GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    case EClearBuffer::ColorStencil:
        return GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    case EClearBuffer::DepthStencil:
        return GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    case EClearBuffer::ColorDepthStencil:
        return GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    // Reached only by a value cast from outside the enumeration, since every named case returns
    // above.
    return GL_COLOR_BUFFER_BIT;
}

namespace
{
// Looks an enumeration value up in a table indexed by it, or gives the fallback.
template <typename E, std::size_t N>
GLenum FromTable(E value, const GLenum (&table)[N], GLenum fallback)
{
    // A table's entries must stand in the order of the enumeration's values, as the value is the
    // index. For EStencilOp with its 8 entries, Invert (7) gives GL_INVERT, while 8 or -1 gives
    // the fallback GL_KEEP. A value added to an enumeration without a table entry would silently
    // become the fallback.
    auto index = static_cast<int32_t>(value);
    if (index < 0 || static_cast<std::size_t>(index) >= N)
        return fallback;
    return table[index];
}
} // namespace

GLenum TextureTargetToGl(ETextureTarget target)
{
    static const GLenum table[] = {GL_TEXTURE_1D,       GL_TEXTURE_2D,       GL_TEXTURE_3D,    GL_TEXTURE_1D_ARRAY,
                                   GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BUFFER};
    return FromTable(target, table, GL_TEXTURE_2D);
}

GLenum StencilOpToGl(EStencilOp op)
{
    static const GLenum table[] = {GL_KEEP,      GL_ZERO, GL_REPLACE,   GL_INCR,
                                   GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    return FromTable(op, table, GL_KEEP);
}

GLenum StencilFuncToGl(EStencilFunc func)
{
    // The order is that of EStencilFunc, not that of the GL's own numbers, where GL_EQUAL comes
    // before GL_LEQUAL; adding the value to GL_NEVER would therefore pick wrong functions.
    static const GLenum table[] = {GL_NEVER,  GL_LESS,  GL_LEQUAL,   GL_GREATER,
                                   GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    return FromTable(func, table, GL_ALWAYS);
}

GLenum CullFaceToGl(ECullFace face)
{
    static const GLenum table[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
    return FromTable(face, table, GL_BACK);
}

GLenum FaceOrientationToGl(EFaceOrientation orientation)
{
    // Anything other than Clockwise counts as counter-clockwise, which is also the GL's initial
    // front face.
    return orientation == EFaceOrientation::Clockwise ? GL_CW : GL_CCW;
}

GLenum BlendFunctionToGl(EBlendFunction function)
{
    // Fifteen entries for the values 0 to 14: OneMinusSrcAlpha (7), for example, finds
    // GL_ONE_MINUS_SRC_ALPHA at index 7.
    static const GLenum table[] = {GL_ZERO,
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
    return FromTable(function, table, GL_ZERO);
}

GLenum BlendEquationToGl(EBlendEquation equation)
{
    static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return FromTable(equation, table, GL_FUNC_ADD);
}

void RenderState::Reset()
{
    // Checked directly because nothing below passes through Update, which makes the check for the
    // setters.
    CheckContext();
    // Only the flags are cleared: the old values stay in place but no longer count, so the next
    // call of each setter reaches the GL whatever it asks for.
    blending.valid = false;
    culling.valid = false;
    depthMask.valid = false;
    depthTest.valid = false;
    stencilTest.valid = false;
    scissorTest.valid = false;
    blendEquation.valid = false;
    blendFunc.valid = false;
    vertexArray.valid = false;
    stencilMask.valid = false;
    stencilFunc.valid = false;
    stencilOp.valid = false;
    scissor.valid = false;
    colorMask.valid = false;
    frontFace.valid = false;
    cullFace.valid = false;
    arrayBuffer.valid = false;
    elementArrayBuffer.valid = false;
    program.valid = false;
    clearColor.valid = false;
    activeTexture.valid = false;
    viewport.valid = false;
    framebuffer.valid = false;
    // Units have no valid flag; 0 stands for nothing known to be bound, so the next non-zero
    // texture is bound anew.
    for (GLuint& unit : textureUnits)
        unit = 0;
    // The depth function has no cached state of its own; every frame starts from GL_LESS.
    GL_CHECK(glDepthFunc(GL_LESS));
}

// Setters record their values while caching is off too, so switching it on starts from the states
// set last through this class.
void RenderState::SetCaching(bool enabled) { caching = enabled; }

void RenderState::ExpectContext(const void* expected, ContextCheck check)
{
    context = expected;
    isCurrent = check;
}

void RenderState::CheckContext() const
{
#ifdef QM_CHECK_GL_CONTEXT
    // Without a check function every context passes. The test is compiled in only with
    // QM_CHECK_GL_CONTEXT; otherwise the body is empty.
    if (!isCurrent || isCurrent(context))
        return;
    LOG_ERROR("A GL call of one context's state ran while another context was current\n");
    std::abort();
#endif
}

void RenderState::SetSwitch(Cached<bool>& state, GLenum capability, bool enable)
{
    // Shared by the five glEnable switches; each passes its own record, so the capability must
    // always go with the same one.
    if (!Update(state, enable))
        return;
    if (enable)
        GL_CHECK(glEnable(capability));
    else
        GL_CHECK(glDisable(capability));
}

void RenderState::SetBlending(bool enable) { SetSwitch(blending, GL_BLEND, enable); }
void RenderState::SetCulling(bool enable) { SetSwitch(culling, GL_CULL_FACE, enable); }
void RenderState::SetDepthTest(bool enable) { SetSwitch(depthTest, GL_DEPTH_TEST, enable); }
void RenderState::SetStencilTest(bool enable) { SetSwitch(stencilTest, GL_STENCIL_TEST, enable); }
void RenderState::SetScissorTest(bool enable) { SetSwitch(scissorTest, GL_SCISSOR_TEST, enable); }

void RenderState::DepthMask(bool enable)
{
    if (Update(depthMask, enable))
        GL_CHECK(glDepthMask(enable ? GL_TRUE : GL_FALSE));
}

void RenderState::BlendEquation(EBlendEquation equation)
{
    if (Update(blendEquation, equation))
        GL_CHECK(glBlendEquation(BlendEquationToGl(equation)));
}

void RenderState::BlendFunc(EBlendFunction sfactor, EBlendFunction dfactor)
{
    // Both factors form one record: a change of either sends both, as glBlendFunc takes them
    // together.
    if (Update(blendFunc, BlendFuncState{sfactor, dfactor}))
        GL_CHECK(glBlendFunc(BlendFunctionToGl(sfactor), BlendFunctionToGl(dfactor)));
}

void RenderState::BindVertexArray(GLuint name)
{
    if (Update(vertexArray, name))
        GL_CHECK(glBindVertexArray(name));
}

void RenderState::StencilMask(uint32_t mask)
{
    if (Update(stencilMask, mask))
        GL_CHECK(glStencilMask(mask));
}

void RenderState::StencilFunc(EStencilFunc func, int32_t ref, uint32_t mask)
{
    // Function, reference and mask are compared as one: the same function with a new reference
    // value is still sent.
    if (Update(stencilFunc, StencilFuncState{func, ref, mask}))
        GL_CHECK(glStencilFunc(StencilFuncToGl(func), ref, mask));
}

void RenderState::StencilOp(EStencilOp stencilFail, EStencilOp depthFail, EStencilOp pass)
{
    if (Update(stencilOp, StencilOpState{stencilFail, depthFail, pass}))
        GL_CHECK(glStencilOp(StencilOpToGl(stencilFail), StencilOpToGl(depthFail), StencilOpToGl(pass)));
}

void RenderState::Scissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (Update(scissor, Rect{x, y, width, height}))
        GL_CHECK(glScissor(x, y, width, height));
}

void RenderState::ColorMask(bool r, bool g, bool b, bool a)
{
    if (Update(colorMask, ColorMaskState{r, g, b, a}))
        GL_CHECK(glColorMask(r ? GL_TRUE : GL_FALSE, g ? GL_TRUE : GL_FALSE, b ? GL_TRUE : GL_FALSE,
                             a ? GL_TRUE : GL_FALSE));
}

void RenderState::FrontFace(EFaceOrientation orientation)
{
    if (Update(frontFace, orientation))
        GL_CHECK(glFrontFace(FaceOrientationToGl(orientation)));
}

void RenderState::CullFace(ECullFace face)
{
    if (Update(cullFace, face))
        GL_CHECK(glCullFace(CullFaceToGl(face)));
}

void RenderState::BindArrayBuffer(GLuint buffer)
{
    if (Update(arrayBuffer, buffer))
        GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, buffer));
}

void RenderState::BindElementArrayBuffer(GLuint buffer)
{
    if (Update(elementArrayBuffer, buffer))
        GL_CHECK(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer));
}

void RenderState::UseProgram(GLuint name)
{
    if (Update(program, name))
        GL_CHECK(glUseProgram(name));
}

void RenderState::ClearColor(float r, float g, float b, float a)
{
    if (Update(clearColor, Color{r, g, b, a}))
        GL_CHECK(glClearColor(r, g, b, a));
}

void RenderState::ActiveTexture(int32_t unit)
{
    if (Update(activeTexture, unit))
        GL_CHECK(glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit)));
}

void RenderState::BindTexture(ETextureTarget target, int32_t unit, GLuint texture)
{
    // The check comes first because the unit indexes textureUnits below; 15 is the last unit
    // accepted.
    if (unit < 0 || unit >= kTextureUnitCount)
    {
        LOG_ERROR("Texture unit %d is outside 0 to %d, texture %u not bound\n", unit, kTextureUnitCount - 1, texture);
        return;
    }
    // glBindTexture acts on the active unit, so the unit is selected first. That happens even when
    // the texture is already bound there, so a caller that goes on to change or read the texture
    // finds its unit active.
    ActiveTexture(unit);
    if (caching && textureUnits[unit] == texture)
        return;
    textureUnits[unit] = texture;
    GL_CHECK(glBindTexture(TextureTargetToGl(target), texture));
}

void RenderState::Viewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (Update(viewport, Rect{x, y, width, height}))
        GL_CHECK(glViewport(x, y, width, height));
}

void RenderState::BindFramebuffer(GLuint name)
{
    if (Update(framebuffer, name))
        GL_CHECK(glBindFramebuffer(GL_FRAMEBUFFER, name));
}

void RenderState::Clear(EClearBuffer buffer)
{
    // A clear has nothing to cache, so the context is checked here instead of in Update. The
    // scissor test, the write masks and the clear colour in force at this point decide what
    // glClear writes.
    CheckContext();
    GL_CHECK(glClear(ClearBufferToGl(buffer)));
}

void RenderState::OnBufferDeleted(GLenum target, GLuint buffer)
{
    // A buffer used on another target has no record here, so its deletion changes nothing.
    Cached<GLuint>* binding = target == GL_ARRAY_BUFFER           ? &arrayBuffer
                              : target == GL_ELEMENT_ARRAY_BUFFER ? &elementArrayBuffer
                                                                  : nullptr;
    // The GL may hand a deleted name out again. If the record stayed valid, binding a new buffer
    // that got the same name would be skipped although the GL no longer has it bound.
    if (binding && binding->value == buffer)
        binding->valid = false;
}

void RenderState::OnProgramDeleted(GLuint name)
{
    if (program.value == name)
        program.valid = false;
}

void RenderState::OnVertexArrayDeleted(GLuint name)
{
    if (vertexArray.value == name)
        vertexArray.valid = false;
}

void RenderState::OnFramebufferDeleted(GLuint name)
{
    if (framebuffer.value == name)
        framebuffer.valid = false;
}

void RenderState::OnTextureDeleted(ETextureTarget, GLuint texture)
{
    // One texture can be bound on several units, so all are searched. Setting 0 agrees with the
    // GL, which puts the bindings of a deleted texture back to 0 in the current context.
    for (GLuint& unit : textureUnits)
    {
        if (unit == texture)
            unit = 0;
    }
}
