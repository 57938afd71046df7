#pragma once
// What the procedural effects share: the scene body each instance draws
// through (one geometry piece, never moved, so its vertices are written in
// world places), the buffer creation flags, and the end of a held body that
// the world may have destroyed already.
#include "client/mv/graphics/scenebody.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>

class gfxBody;
class gfxBodyBase;
class gfxGeometryPiece;

namespace Morvane {

class WorldSceneManager;

namespace vfx {

// Write-only, system memory: each buffer of its own exact size.
constexpr uint32_t kBufferFlags = 10;
// The blend factors of the blob shadows: the frame times the texture.
constexpr int kBlendZero = 1;
constexpr int kBlendSourceColour = 3;

// A body of the one piece in a scene body of the culling kind, added to the
// world. The handle holds the record's reference; the creator's is the one
// Destroy drops.
utlRefHandle<SceneBody> MakeBody(WorldSceneManager* world, gfxGeometryPiece* piece, int kind);
// Destroyed unless the world did so already; the reference dropped.
void EndBody(utlRefHandle<SceneBody>& body);
// Whether the scene body draws that engine body (a destroyed one draws none).
bool Draws(const utlRefHandle<SceneBody>& body, const gfxBodyBase* engine);
// The piece's bounds as the box of min and max, the body's bounds brought
// up to date and the body container told it moved.
void Moved(SceneBody* body, gfxGeometryPiece* piece, const matVector3& min, const matVector3& max);
// The texture parameter "DiffuseTexture" of the piece's own instance.
void SetDiffuseTexture(gfxGeometryPiece* piece, const assId& texture);

}  // namespace vfx
}  // namespace Morvane
