#pragma once
// Helpers the level-of-detail handlers share: piece lists by index and the
// checks of their chunks.
#include <cstdint>
#include <vector>

class gfxGeometryPiece;
class stoChunkReader;
class stoChunkReaderScope;

// The piece at index of list; null for -1, an index outside or no list.
gfxGeometryPiece* gfxLODPieceAt(const std::vector<gfxGeometryPiece*>* list, int32_t index);
// The first position of piece in list, -1 when absent.
int32_t gfxLODIndexOf(const std::vector<gfxGeometryPiece*>* list, const gfxGeometryPiece* piece);
// A stored count the rest of the chunk can hold at minBytes per entry.
bool gfxLODCountFits(stoChunkReader& reader, uint32_t count, int64_t minBytes);
// 0, or -1 with the invalid tag or version report naming the class.
int gfxLODCheckHeader(const stoChunkReaderScope& scope, uint32_t tag, const char* className);
