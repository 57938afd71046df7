#pragma once
// Fast processor morphing of a morphed piece into the three commonest
// destination layouts (the declaration factory's registered layouts 1
// position, 2 position + normal, 3 position + normal + texture coordinate),
// for targets kept in buffers of their own and for targets packed into the
// base vertices. The piece's dispatcher picks an entry by the destination's
// registered index; other layouts go to the piece's general routine.
#include <cstdint>
#include <vector>

class gfxMorphWeightArrayImpl;
class gfxVertexBuffer;
class gfxVertexBufferImpl;

// What a morph reads of the piece.
struct anmMorphSource {
    gfxVertexBufferImpl* base = nullptr;
    const gfxMorphWeightArrayImpl* weights = nullptr;
    // Target j - 1 goes with weight j (targets in buffers of their own).
    const std::vector<gfxVertexBuffer>* targets = nullptr;
    // Targets per base vertex (packed layout).
    int packedTargetCount = 0;
};

// At most this many targets with a non-zero weight take part in one morph.
constexpr int anmMaxMorphTargets = 100;

// Separate targets: every target with a weight other than exactly 0 (NaN
// too) adds weight × its position offset; normals add weight × the target
// normal to the base normal (taken whole while the base weight 1 - Σ w is
// positive) and are normalised. They always answer true.
bool MorphSeparatePosition(const anmMorphSource& source, gfxVertexBuffer& destination);
bool MorphSeparatePositionNormal(const anmMorphSource& source, gfxVertexBuffer& destination);
bool MorphSeparatePositionNormalTex(const anmMorphSource& source, gfxVertexBuffer& destination);

// Packed targets: every slot adds weights[its index] × its offset; normals
// take the base normal scaled by the base weight 1 - Σ w while that is
// positive. Without an active weight the base is copied as it is.
void MorphPackedPosition(const anmMorphSource& source, gfxVertexBuffer& destination);
void MorphPackedPositionNormal(const anmMorphSource& source, gfxVertexBuffer& destination);
void MorphPackedPositionNormalTex(const anmMorphSource& source, gfxVertexBuffer& destination);

using anmSeparateMorphRoutine = bool (*)(const anmMorphSource&, gfxVertexBuffer&);
using anmPackedMorphRoutine = void (*)(const anmMorphSource&, gfxVertexBuffer&);

// One entry per registered declaration index; 0 and 4 to 6 do nothing (the
// separate ones answer true).
constexpr int anmMorphTableSize = 7;
extern const anmSeparateMorphRoutine anmSeparateMorphTable[anmMorphTableSize];
extern const anmPackedMorphRoutine anmPackedMorphTable[anmMorphTableSize];

// The destination of a morph of n vertices of at least `step` bytes: a
// dynamic ring appends them, any other slice is locked from its first vertex;
// null when it cannot take them.
uint8_t* anmLockMorphDestination(gfxVertexBufferImpl* destination, uint32_t n, uint32_t step);

// Whether the tables serve a destination of this registered index.
inline bool anmIsFastMorphKind(int registeredIndex) { return registeredIndex >= 1 && registeredIndex <= 3; }
