#pragma once

#include "render/gl/gl.h"

#include <cstdint>

enum class EClearBuffer : int32_t
{
    Color = 0,
    Depth = 1,
    Stencil = 2,
    ColorDepth = 3,
    ColorStencil = 4,
    DepthStencil = 5,
    ColorDepthStencil = 6,
};

enum class ETextureTarget : int32_t
{
    Texture1D = 0,
    Texture2D = 1,
    Texture3D = 2,
    Texture1DArray = 3,
    Texture2DArray = 4,
    TextureCubeMap = 5,
    TextureBuffer = 6,
};

enum class EStencilOp : int32_t
{
    Keep = 0,
    Zero = 1,
    Replace = 2,
    Incr = 3,
    IncrWrap = 4,
    Decr = 5,
    DecrWrap = 6,
    Invert = 7,
};

enum class EStencilFunc : int32_t
{
    Never = 0,
    Less = 1,
    LessEqual = 2,
    Greater = 3,
    GreaterEqual = 4,
    Equal = 5,
    NotEqual = 6,
    Always = 7,
};

enum class ECullFace : int32_t
{
    Front = 0,
    Back = 1,
    FrontAndBack = 2,
};

enum class EFaceOrientation : int32_t
{
    Clockwise = 0,
    CounterClockwise = 1,
};

enum class EBlendFunction : int32_t
{
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    DstColor = 4,
    OneMinusDstColor = 5,
    SrcAlpha = 6,
    OneMinusSrcAlpha = 7,
    DstAlpha = 8,
    OneMinusDstAlpha = 9,
    ConstantColor = 10,
    OneMinusConstantColor = 11,
    ConstantAlpha = 12,
    OneMinusConstantAlpha = 13,
    SrcAlphaSaturate = 14,
};

enum class EBlendEquation : int32_t
{
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
    Min = 3,
    Max = 4,
};

// Values outside an enumeration convert to its fallback constant.
GLbitfield ClearBufferToGl(EClearBuffer buffer);
GLenum TextureTargetToGl(ETextureTarget target);
GLenum StencilOpToGl(EStencilOp op);
GLenum StencilFuncToGl(EStencilFunc func);
GLenum CullFaceToGl(ECullFace face);
GLenum FaceOrientationToGl(EFaceOrientation orientation);
GLenum BlendFunctionToGl(EBlendFunction function);
GLenum BlendEquationToGl(EBlendEquation equation);

// The renderer's cache of GL state, for one context. With caching on, a setter whose values are
// already in force makes no GL call. Code that changes GL state behind its back (the UI renderer,
// the map engine) is accounted for by a Reset at the start of each frame.
class RenderState
{
public:
    static constexpr int kTextureUnitCount = 16;

    // Forgets every cached state and sets the depth function; the caching switch is kept.
    void Reset();
    void SetCaching(bool enabled);
    // The cache is of that context, which isCurrent tells is current (null for either: any). In
    // debug and test builds a call that sets or reads state while another context is current ends
    // the program: it would change the other context behind its cache, which no GL error shows.
    using ContextCheck = bool (*)(const void* context);
    void ExpectContext(const void* context, ContextCheck isCurrent);

    void SetBlending(bool enable);
    void SetCulling(bool enable);
    void DepthMask(bool enable);
    void SetDepthTest(bool enable);
    void SetStencilTest(bool enable);
    void SetScissorTest(bool enable);
    void BlendEquation(EBlendEquation equation);
    void BlendFunc(EBlendFunction sfactor, EBlendFunction dfactor);
    void BindVertexArray(GLuint vertexArray);
    void StencilMask(uint32_t mask);
    void StencilFunc(EStencilFunc func, int32_t ref, uint32_t mask);
    void StencilOp(EStencilOp stencilFail, EStencilOp depthFail, EStencilOp pass);
    void Scissor(int32_t x, int32_t y, int32_t width, int32_t height);
    void ColorMask(bool r, bool g, bool b, bool a);
    void FrontFace(EFaceOrientation orientation);
    void CullFace(ECullFace face);
    void BindArrayBuffer(GLuint buffer);
    void BindElementArrayBuffer(GLuint buffer);
    void UseProgram(GLuint program);
    void ClearColor(float r, float g, float b, float a);
    void ActiveTexture(int32_t unit);
    // A unit outside 0 to kTextureUnitCount - 1 is refused and logged.
    void BindTexture(ETextureTarget target, int32_t unit, GLuint texture);
    void Viewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void BindFramebuffer(GLuint framebuffer);
    // Never cached.
    void Clear(EClearBuffer buffer);

    // Deletion notices, so that a new object given a recycled name is bound again.
    // target is GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER, the binding the buffer was used on.
    void OnBufferDeleted(GLenum target, GLuint buffer);
    void OnProgramDeleted(GLuint program);
    void OnVertexArrayDeleted(GLuint vertexArray);
    void OnFramebufferDeleted(GLuint framebuffer);
    void OnTextureDeleted(ETextureTarget target, GLuint texture);

private:
    template <typename T>
    struct Cached
    {
        T value{};
        bool valid = false;
    };

    struct BlendFuncState
    {
        EBlendFunction sfactor, dfactor;
        bool operator==(const BlendFuncState& o) const { return sfactor == o.sfactor && dfactor == o.dfactor; }
    };
    struct StencilFuncState
    {
        EStencilFunc func;
        int32_t ref;
        uint32_t mask;
        bool operator==(const StencilFuncState& o) const { return func == o.func && ref == o.ref && mask == o.mask; }
    };
    struct StencilOpState
    {
        EStencilOp stencilFail, depthFail, pass;
        bool operator==(const StencilOpState& o) const
        {
            return stencilFail == o.stencilFail && depthFail == o.depthFail && pass == o.pass;
        }
    };
    struct Rect
    {
        int32_t x, y, width, height;
        bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };
    struct ColorMaskState
    {
        bool r, g, b, a;
        bool operator==(const ColorMaskState& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };
    // Floats compare as floats: a NaN component never matches.
    struct Color
    {
        float r, g, b, a;
        bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };

    // True when the call must be issued; records the value either way.
    template <typename T>
    bool Update(Cached<T>& state, const T& value)
    {
        CheckContext();
        if (caching && state.valid && state.value == value)
            return false;
        state.value = value;
        state.valid = true;
        return true;
    }
    void SetSwitch(Cached<bool>& state, GLenum capability, bool enable);
    // Does nothing unless the library is built with QM_CHECK_GL_CONTEXT.
    void CheckContext() const;

    Cached<bool> blending;
    Cached<bool> culling;
    Cached<bool> depthMask;
    Cached<bool> depthTest;
    Cached<bool> stencilTest;
    Cached<bool> scissorTest;
    Cached<EBlendEquation> blendEquation;
    Cached<BlendFuncState> blendFunc;
    Cached<GLuint> vertexArray;
    Cached<uint32_t> stencilMask;
    Cached<StencilFuncState> stencilFunc;
    Cached<StencilOpState> stencilOp;
    Cached<Rect> scissor;
    Cached<ColorMaskState> colorMask;
    Cached<EFaceOrientation> frontFace;
    Cached<ECullFace> cullFace;
    Cached<GLuint> arrayBuffer;
    Cached<GLuint> elementArrayBuffer;
    Cached<GLuint> program;
    Cached<Color> clearColor;
    Cached<int32_t> activeTexture;
    Cached<Rect> viewport;
    Cached<GLuint> framebuffer;

    GLuint textureUnits[kTextureUnitCount] = {};
    bool caching = false;
    const void* context = nullptr;
    ContextCheck isCurrent = nullptr;
};
