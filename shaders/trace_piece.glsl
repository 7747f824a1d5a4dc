
// The pixels one draw traces: the band's blocks of TRACE_PIECE_BLOCK pixels a side, numbered row
// by row from the band's corner (pieceOrigin, in the draw's window coordinates), whose number is
// pieceIndex modulo pieceCount.
uniform vec2 pieceOrigin;
uniform int pieceCount;
uniform int pieceIndex;
uniform int pieceBlocksPerRow;

bool InTracePiece()
{
    ivec2 block = ivec2(floor(gl_FragCoord.xy) - pieceOrigin) / TRACE_PIECE_BLOCK;
    return (block.y * pieceBlocksPerRow + block.x) % pieceCount == pieceIndex;
}
