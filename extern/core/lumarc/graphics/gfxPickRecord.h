#pragma once
// The one record a ray pick fills on its way from the view through the
// environment, bodies and pieces down to a triangle. Each stage narrows the
// nearest distance and writes what it knows of the hit.
#include <cstdint>

#include "ostrel2/math/matVector3.h"

class gfxBodyBase;
class gfxPieceBase;

enum : uint32_t {
    gfxPickNearer = 1u,     // keep only hits nearer than distance, and lower it
    gfxPickHitPoint = 2u,   // compute the hit point
    gfxPickHitNormal = 4u,  // compute the hit normal
};

struct gfxPickRecord {
    uint32_t flags = 0;
    matVector3 origin{0.0f, 0.0f, 0.0f};
    // Any length: distances count in multiples of it.
    matVector3 direction{0.0f, 0.0f, 0.0f};
    float distance = 0.0f;
    matVector3 hitPoint{0.0f, 0.0f, 0.0f};
    matVector3 hitNormal{0.0f, 0.0f, 0.0f};
    gfxBodyBase* hitBody = nullptr;
    gfxPieceBase* hitPiece = nullptr;
    uint32_t triangle = 0;
    // The hit is corner 0 + u (corner 1 - corner 0) + v (corner 2 - corner 0).
    float u = 0.0f;
    float v = 0.0f;
    // Carried for the caller; nothing here reads them (never pointers).
    uint32_t extra[3] = {0, 0, 0};
};

// A body's ray question: mode 0 tests the bounding sphere, 1 the box. With
// a record the hit distance and point are written into it.
struct gfxRayQuery {
    const matVector3* origin = nullptr;
    const matVector3* direction = nullptr;
    int32_t mode = 0;
    gfxPickRecord* record = nullptr;
};
