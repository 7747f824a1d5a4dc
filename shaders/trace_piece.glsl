
// The pixels one draw traces of its tile: the blocks of TRACE_PIECE_BLOCK pixels a side,
// numbered row by row from the tile's corner, whose number is pieceIndex modulo pieceCount.
uniform int pieceCount;
uniform int pieceIndex;
uniform int pieceBlocksPerRow;

bool InTracePiece(vec2 tilePixel)
{
    ivec2 block = ivec2(tilePixel) / TRACE_PIECE_BLOCK;
    return (block.y * pieceBlocksPerRow + block.x) % pieceCount == pieceIndex;
}
