/*
 * Supplies what drawing polygons takes: the GLSL texts, the vertex layout and the builder that
 * packs a tile's polygons. The texcoords flag steers all three create methods, adding the
 * attribute, the shader define and the larger vertex type, so it must not change between their
 * calls. The vertex shader undoes the packing and hands position, colour and normal to the
 * fragment shader, which applies textures and lighting.
 */
#include "map/engine/polygon_style.h"

#include "map/engine/polygon_style_builder.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/vertex_layout.h"

namespace MapEngine
{

namespace
{
const char kVertexText[] = R"(
#pragma mapengine: defines

uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_proj;
uniform mat3 u_normal_matrix;
uniform vec4 u_tile_origin;
uniform vec3 u_map_position;
uniform vec2 u_resolution;
uniform float u_time;
uniform float u_meters_per_pixel;
uniform float u_device_pixel_ratio;
uniform float u_proxy_depth;

#pragma mapengine: uniforms

in vec4 a_position;
in vec4 a_color;
in vec3 a_normal;

#ifdef MAPENGINE_USE_TEX_COORDS
in vec2 a_texcoord;
out vec2 v_texcoord;
#endif

out vec4 v_world_position;
out vec4 v_position;
out vec4 v_color;
out vec3 v_normal;

#ifdef MAPENGINE_LIGHTING_VERTEX
out vec4 v_lighting;
#endif

#define UNPACK_POSITION(x) (x / 8192.0)

vec4 modelPosition()
{
    return vec4(UNPACK_POSITION(a_position.xyz) * exp2(u_tile_origin.z - u_tile_origin.w), 1.0);
}

vec4 worldPosition()
{
    return v_world_position;
}

vec3 worldNormal()
{
    return a_normal;
}

vec4 modelPositionBaseZoom()
{
    return vec4(UNPACK_POSITION(a_position.xyz), 1.0);
}

#pragma mapengine: material
#pragma mapengine: lighting
#pragma mapengine: global
#pragma mapengine: raster

#ifdef MAPENGINE_MODEL_POSITION_BASE_ZOOM_VARYING
out vec4 v_modelpos_base_zoom;
#endif

void main()
{
    vec4 position = vec4(UNPACK_POSITION(a_position.xyz), 1.0);

    #pragma mapengine: setup

    v_color = a_color;

#ifdef MAPENGINE_USE_TEX_COORDS
    v_texcoord = a_texcoord;
#endif

#ifdef MAPENGINE_MODEL_POSITION_BASE_ZOOM_VARYING
    v_modelpos_base_zoom = modelPositionBaseZoom();
#endif

    v_normal = normalize(u_normal_matrix * a_normal);

    position = u_model * position;
    vec4 local_origin = vec4(u_map_position.xy, 0.0, 0.0);
#ifdef MAPENGINE_WORLD_POSITION_WRAP
    local_origin = mod(local_origin, MAPENGINE_WORLD_POSITION_WRAP);
#endif
    v_world_position = position + local_origin;

    #pragma mapengine: position

    v_position = u_view * position;

#ifdef MAPENGINE_LIGHTING_VERTEX
    vec3 normal = v_normal;

    #pragma mapengine: normal

    v_lighting = calculateLighting(v_position.xyz, normal, vec4(1.0));
#endif

    gl_Position = u_proj * v_position;
    gl_Position.z += MAPENGINE_DEPTH_DELTA * gl_Position.w * u_proxy_depth;

#ifdef MAPENGINE_DEPTH_DELTA
    // A higher draw order is drawn nearer.
    gl_Position.z -= a_position.w * MAPENGINE_DEPTH_DELTA * gl_Position.w;
#endif
}
)";

// The order matters: textures settle colour and normal before lighting reads them, and the filter
// block sees the lit colour. The normal block runs in one stage only, here unless
// MAPENGINE_LIGHTING_VERTEX moves it to the vertex shader. A normal texture stores -1..1 as 0..1,
// so 0.5 turns into 0.5 * 2.0 - 1.0 = 0. worldNormal applies the inverse matrix because v_normal
// has already been through u_normal_matrix.
const char kFragmentText[] = R"(
#pragma mapengine: defines

uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_proj;
uniform mat3 u_normal_matrix;
uniform mat3 u_inverse_normal_matrix;
uniform vec4 u_tile_origin;
uniform vec3 u_map_position;
uniform vec2 u_resolution;
uniform float u_time;
uniform float u_meters_per_pixel;
uniform float u_device_pixel_ratio;

#pragma mapengine: uniforms

in vec4 v_world_position;
in vec4 v_position;
in vec4 v_color;
in vec3 v_normal;

#ifdef MAPENGINE_USE_TEX_COORDS
in vec2 v_texcoord;
#endif

#ifdef MAPENGINE_LIGHTING_VERTEX
in vec4 v_lighting;
#endif

vec4 worldPosition()
{
    return v_world_position;
}

vec3 worldNormal()
{
    return normalize(u_inverse_normal_matrix * v_normal);
}

#pragma mapengine: material
#pragma mapengine: lighting
#pragma mapengine: global
#pragma mapengine: raster

#ifdef MAPENGINE_MODEL_POSITION_BASE_ZOOM_VARYING
in vec4 v_modelpos_base_zoom;
#endif

out vec4 out_color;

void main()
{
    #pragma mapengine: setup

    vec4 color = v_color;
    vec3 normal = v_normal;

#ifdef MAPENGINE_RASTER_TEXTURE_COLOR
    color *= sampleRaster(0);
#endif

#ifdef MAPENGINE_RASTER_TEXTURE_NORMAL
    normal = normalize(sampleRaster(0).rgb * 2.0 - 1.0);
#endif

#ifdef MAPENGINE_MATERIAL_NORMAL_TEXTURE
    calculateNormal(normal);
#endif

#ifndef MAPENGINE_LIGHTING_VERTEX
    #pragma mapengine: normal
#endif

    #pragma mapengine: color

#if defined(MAPENGINE_LIGHTING_FRAGMENT)
    color = calculateLighting(v_position.xyz, normal, color);
#elif defined(MAPENGINE_LIGHTING_VERTEX)
    color *= v_lighting;
#endif

    #pragma mapengine: filter

    out_color = color;
}
)";

} // namespace

PolygonStyle::PolygonStyle(std::string name, BlendMode blendMode, GLenum drawMode)
    : Style(std::move(name), blendMode, drawMode)
{
}

const char* PolygonStyle::vertexText() { return kVertexText; }
const char* PolygonStyle::fragmentText() { return kFragmentText; }

void PolygonStyle::createVertexLayout()
{
    // Order, types and sizes must match the vertex structs: 8 + 4 + 4 = 16 bytes, and 4 more with
    // texture coordinates. Positions are not normalized, which is why the shader divides them
    // itself; a normalized colour byte of 255 arrives as 1.0.
    std::vector<VertexAttrib> attributes = {
        {"a_position", 4, GL_SHORT, GL_FALSE},
        {"a_normal", 4, GL_BYTE, GL_TRUE},
        {"a_color", 4, GL_UNSIGNED_BYTE, GL_TRUE},
    };
    if (texcoords)
        attributes.push_back({"a_texcoord", 2, GL_UNSIGNED_SHORT, GL_TRUE});
    vertexLayout = std::make_shared<VertexLayout>(std::move(attributes));
}

void PolygonStyle::createShaderSource()
{
    // The fragment text goes first, the vertex text second; both are plain strings, so a swap
    // would still compile.
    shaderSource->setSources(kFragmentText, kVertexText);
    if (texcoords)
        shaderSource->addBlock("defines", "#define MAPENGINE_USE_TEX_COORDS\n", true);
}

std::unique_ptr<StyleBuilder> PolygonStyle::createBuilder() const
{
    // The vertex type has to agree with the layout from createVertexLayout, or the vertex stride
    // would be wrong: 20 bytes here, 16 below.
    if (texcoords)
        return std::make_unique<PolygonStyleBuilder<PolygonVertex>>(*this);
    return std::make_unique<PolygonStyleBuilder<PolygonVertexNoUVs>>(*this);
}

} // namespace MapEngine
