#pragma once

#include <cstdint>

namespace MapEngine
{

// The two packed vertex formats of the polygon styles.
struct PolygonVertex
{
    int16_t position[4];
    int8_t normal[4];
    uint8_t color[4];
    uint16_t texcoord[2];
};

struct PolygonVertexNoUVs
{
    int16_t position[4];
    int8_t normal[4];
    uint8_t color[4];
};

static_assert(sizeof(PolygonVertex) == 20, "PolygonVertex is packed in 20 bytes");
static_assert(sizeof(PolygonVertexNoUVs) == 16, "PolygonVertexNoUVs is packed in 16 bytes");

} // namespace MapEngine
