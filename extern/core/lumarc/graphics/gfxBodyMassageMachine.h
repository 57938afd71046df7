#pragma once
// Converts the older body layout ('BMAS' with its node masters, legacy
// pieces and shadow pieces) into a mesh body on the fly. Reading only:
// bodies are always written back as 'GBOD'. Each conversion keeps what it
// collects to itself, so bodies may be converted on several threads at once.
#include <cstdint>

class gfxBody;
class gfxGeometryPiece;
class stoChunkReader;

namespace gfxBodyMassageMachine {
// The 'BMAS' chunk into `body`: the ORed status of every read (0 or more),
// -1 on failure.
int ReadLegacyBodyMaster(stoChunkReader& reader, gfxBody& body);
// One legacy 'GPCE' (versions 1 to 7) into `piece`.
int ReadLegacyPiece(stoChunkReader& reader, gfxGeometryPiece& piece);
// One 'SHDV' shadow piece into `piece`.
int ReadLegacyShadow(stoChunkReader& reader, gfxGeometryPiece& piece);
}  // namespace gfxBodyMassageMachine
